// A command line taken apart with the C library's getopt_long, for both
// programs: long options (a value after "=" or as the next word, unique
// abbreviations accepted), short options, "--" ending the options, and the
// other words (operands) in their order, wherever they stand.
#ifndef MORV_DOS_BASE_COMMAND_LINE_H_
#define MORV_DOS_BASE_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "dos/base/status.h"

namespace morv {

// One option a program takes: its long name (without "--"), its short
// letter (0 for none), what its value is (nullptr: it takes none; else the
// words of "--name needs " + Value when it is missing), and the id it is
// reported with.
struct OptionSpec {
  const char* Name;
  char Short;
  const char* Value;
  int Id;
};

// One option met on the command line, in order.
struct OptionFound {
  int Id;
  std::string Value;  // "" for an option without a value
};

struct ParsedCommandLine {
  std::vector<OptionFound> Options;
  std::vector<std::string> Operands;
};

// Parses args (without the program name) against specs. InvalidArgument
// naming the word for an unknown or ambiguous option, for an option without
// its value and for a value given to an option that takes none; the
// options before the refused word are then in *parsed. The args are
// copied: the caller's vector is never reordered.
Status ParseCommandLine(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                        ParsedCommandLine* parsed);

}  // namespace morv

#endif  // MORV_DOS_BASE_COMMAND_LINE_H_
