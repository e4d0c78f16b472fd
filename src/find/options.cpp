#include "find/options.h"

namespace morv {
namespace {

// Walks the arguments; each option sets its part of the options.
class OptionParser {
 public:
  OptionParser(const std::vector<std::string>& args, FindOptions* options)
      : args_(args), o_(*options) {}

  Status Run() {
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& a = args_[i_];
      if (only_arguments_ || a.empty() || a[0] != '-' || a == "-") {
        o_.Arguments.push_back(a);
        continue;
      }
      if (a == "--help" || a == "-h" || a == "--version" || a == "-V") {
        o_.Action = a == "--help" || a == "-h" ? FindOptions::kHelp : FindOptions::kVersion;
        return Status::OK();
      }
      MORV_RETURN_IF_ERROR(Option(a));
    }
    return CheckCombination();
  }

 private:
  // The value of an option: after "=", or the next argument.
  bool Value(const std::string& a, std::string& into) {
    const std::size_t eq = a.find('=');
    if (eq != std::string::npos) {
      into = a.substr(eq + 1);
      return true;
    }
    if (i_ + 1 >= args_.size()) return false;
    into = args_[++i_];
    return true;
  }

  Status Option(const std::string& a) {
    const std::string name = a.substr(0, a.find('='));
    if (a == "--") {
      only_arguments_ = true;
    } else if (name == "--catalogue" || name == "--catalog") {
      // An empty directory would silently mean "the one of MORV.CFG".
      if (!Value(a, o_.CatalogueArg) || o_.CatalogueArg.empty())
        return Status::InvalidArgument("--catalogue needs a directory");
    } else if (a == "--crc") {
      o_.Kind = FindOptions::kCrc;
    } else if (a == "--file") {
      o_.Kind = FindOptions::kFile;
    } else if (a == "--members") {
      o_.Members = true;
    } else if (a == "--host-paths") {
      o_.HostPaths = true;
    } else if (a == "--json") {
      o_.Json = true;
    } else if (a == "-l" || a == "--paths-only") {
      o_.PathsOnly = true;
    } else if (a == "-0") {
      o_.NulEnds = true;
    } else if (a == "--case") {
      o_.MatchCase = true;
    } else if (a == "--dupes") {
      o_.Action = FindOptions::kDupes;
      ++actions_;
    } else if (name == "--name" || name == "--contained") {
      return Valued(a, name);
    } else if (a == "--check" || a == "--stats") {
      o_.Action = a == "--check" ? FindOptions::kCheck : FindOptions::kStats;
      ++actions_;
    } else if (name == "--export") {
      return Export(a);
    } else {
      return Status::InvalidArgument("unknown option " + a + " (see --help)");
    }
    return Status::OK();
  }

  // --name PATTERN and --contained FILE.
  Status Valued(const std::string& a, const std::string& name) {
    const bool pattern = name == "--name";
    std::string& into = pattern ? o_.NamePattern : o_.ContainedFile;
    if (!Value(a, into) || into.empty())
      return Status::InvalidArgument(name + (pattern ? " needs a pattern" : " needs a file"));
    o_.Action = pattern ? FindOptions::kName : FindOptions::kContained;
    ++actions_;
    return Status::OK();
  }

  Status Export(const std::string& a) {
    static const char kFormats[] = "csv, jsonl, sfv, dat or sqlite FILE";
    if (!Value(a, o_.ExportFormat))
      return Status::InvalidArgument(std::string("--export needs a format: ") + kFormats);
    const std::string& f = o_.ExportFormat;
    if (f != "csv" && f != "jsonl" && f != "sfv" && f != "dat" && f != "sqlite")
      return Status::InvalidArgument("--export: unknown format \"" + f + "\" (" + kFormats +
                                     ")");
    if (f == "sqlite") {
      if (i_ + 1 >= args_.size() || args_[i_ + 1].empty())
        return Status::InvalidArgument("--export sqlite needs the database FILE to write");
      o_.ExportFile = args_[++i_];
    }
    o_.Action = FindOptions::kExport;
    ++actions_;
    return Status::OK();
  }

  Status CheckCombination() const {
    if (actions_ > 1)
      return Status::InvalidArgument(
          "--check, --stats, --export, --name, --dupes and --contained exclude each other");
    if (o_.Action != FindOptions::kLookup && !o_.Arguments.empty())
      return Status::InvalidArgument(
          "--check, --stats, --export, --name, --dupes and --contained take no CRC or file "
          "arguments");
    if (o_.Action == FindOptions::kLookup && o_.Arguments.empty())
      return Status::InvalidArgument("nothing to look up: give a CRC, a file or - (see --help)");
    if (o_.PathsOnly && (o_.Json || (o_.Action != FindOptions::kLookup &&
                                     o_.Action != FindOptions::kName)))
      return Status::InvalidArgument("-l goes with lookups and --name only, not with --json");
    return Status::OK();
  }

  const std::vector<std::string>& args_;
  FindOptions& o_;
  std::size_t i_ = 0;
  bool only_arguments_ = false;
  int actions_ = 0;
};

}  // namespace

Status ParseFindOptions(const std::vector<std::string>& args, FindOptions* options) {
  *options = FindOptions();
  return OptionParser(args, options).Run();
}

bool IsCrcText(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

}  // namespace morv
