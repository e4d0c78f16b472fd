#include "dos/base/command_line.h"

#include <getopt.h>

#include <cstring>

namespace morv {

namespace {

// getopt_long reports a word that is not an option with this value (the
// "-" at the start of the short options asks for operands in order).
constexpr int kOperand = 1;
// ':' at the start of the short options: a missing value comes back as ':'.
constexpr int kMissingValue = ':';
constexpr int kUnknown = '?';
// The ids of long options are offset past every character value, so that
// a long option and a short letter never share a value.
constexpr int kLongBase = 0x100;

std::string ShortOptions(const std::vector<OptionSpec>& specs) {
  std::string s = "-:";
  for (const OptionSpec& o : specs) {
    if (o.Short == 0) continue;
    s += o.Short;
    if (o.Value != nullptr) s += ':';
  }
  return s;
}

// Two names of one option (the same id) get the same value, so that an
// abbreviation of both ("--catal" of "catalogue" and "catalog") is not
// ambiguous: the value of the first spec of that id.
std::vector<option> LongOptions(const std::vector<OptionSpec>& specs) {
  std::vector<option> longs;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    std::size_t first = 0;
    while (specs[first].Id != specs[i].Id) ++first;
    longs.push_back({specs[i].Name, specs[i].Value != nullptr ? required_argument : no_argument,
                     nullptr, kLongBase + static_cast<int>(first)});
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  return longs;
}

// The word getopt_long refused: the one before optind, or, for a short
// letter inside a group ("-hx"), the letter.
std::string RefusedWord(char* const* argv, int index, int letter) {
  if (letter != 0) return std::string("-") + static_cast<char>(letter);
  return argv[index];
}

// What the option whose value is missing wants (optopt: its short letter,
// or for a long option its id).
std::string NeededValue(const std::vector<OptionSpec>& specs, int opt) {
  for (std::size_t i = 0; i < specs.size(); ++i)
    if (opt == kLongBase + static_cast<int>(i) || (opt < kLongBase && opt == specs[i].Short))
      return specs[i].Value;
  return "a value";
}

// The long options that a refused "--word" abbreviates, when more than one
// of different meaning: ", "-joined, or "" when the word is simply unknown.
std::string Abbreviated(const std::vector<OptionSpec>& specs, const std::string& word) {
  if (word.rfind("--", 0) != 0) return {};
  const std::string stem =
      word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
  std::string names;
  for (const OptionSpec& o : specs)
    if (std::strncmp(o.Name, stem.c_str(), stem.size()) == 0)
      names.append(names.empty() ? "--" : ", --").append(o.Name);
  return names.find(',') == std::string::npos ? std::string() : names;
}

// What getopt_long's result c means: an operand or an option taken into
// *parsed, or the refusal of the word it stopped at.
Status TakeResult(int c, char* const* argv, const std::vector<OptionSpec>& specs,
                  ParsedCommandLine* parsed) {
  if (c == kOperand) {
    parsed->Operands.emplace_back(optarg);
  } else if (c >= kLongBase) {
    const OptionSpec& o = specs[static_cast<std::size_t>(c - kLongBase)];
    parsed->Options.push_back({o.Id, o.Value != nullptr && optarg ? optarg : ""});
  } else if (c == kMissingValue) {
    return Status::InvalidArgument(RefusedWord(argv, optind - 1, 0) + " needs " +
                                   NeededValue(specs, optopt));
  } else if (c == kUnknown && optopt >= kLongBase) {
    const OptionSpec& o = specs[static_cast<std::size_t>(optopt - kLongBase)];
    return Status::InvalidArgument(std::string("--") + o.Name + " takes no value");
  } else if (c == kUnknown) {
    const std::string word = RefusedWord(argv, optind - 1, optopt);
    const std::string meant = optopt == 0 ? Abbreviated(specs, word) : std::string();
    if (!meant.empty())
      return Status::InvalidArgument("ambiguous option " + word + " (" + meant + ")");
    return Status::InvalidArgument("unknown option " + word);
  } else {
    for (const OptionSpec& o : specs)
      if (o.Short == c)
        parsed->Options.push_back({o.Id, o.Value != nullptr && optarg ? optarg : ""});
  }
  return Status::OK();
}

}  // namespace

Status ParseCommandLine(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                        ParsedCommandLine* parsed) {
  *parsed = ParsedCommandLine();
  std::vector<std::string> words{"program"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string shorts = ShortOptions(specs);
  const std::vector<option> longs = LongOptions(specs);
  // getopt_long keeps its place in the C library's globals: optind = 0
  // starts it afresh, opterr = 0 keeps its own messages off stderr.
  optind = 0;
  opterr = 0;
  const int argc = static_cast<int>(words.size());
  for (int c = 0;
       (c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1;)
    MORV_RETURN_IF_ERROR(TakeResult(c, argv.data(), specs, parsed));
  // Words after "--" are operands.
  for (int i = optind; i < argc; ++i) parsed->Operands.emplace_back(argv[i]);
  return Status::OK();
}

}  // namespace morv
