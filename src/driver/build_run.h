// One whole build run, from the title screen to the exit status: start-up,
// opening, the run loop and the ending its status (or the end of the
// directory list) chooses.
#ifndef MORV_DRIVER_BUILD_RUN_H_
#define MORV_DRIVER_BUILD_RUN_H_

#include <string>
#include <string_view>

namespace morv {

// The command-line text after the program name: the arguments joined by
// single blanks.
std::string CommandTail(int argc, const char* const* argv);
// Runs the build; returns the exit status: 0 for the end of the list, an
// F10 abort, an index error report and a missing configuration; 128 +
// signal for an interruption; 2 for a fatal file error.
int BuildRun(std::string_view command_tail);
// For "--help", "-h" and "--version" alone: the text to print instead of a
// run (none of them can be the option word "T"); empty for anything else.
std::string UsageText(std::string_view command_tail);

}  // namespace morv

#endif  // MORV_DRIVER_BUILD_RUN_H_
