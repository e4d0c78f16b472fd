#include "find/options.h"

#include "dos/base/command_line.h"

namespace morv {
namespace {

enum OptionId {
  kConfig, kCatalogue, kCrc, kFile, kMembers, kHostPaths, kJson, kCheck, kStats, kExport,
  kHelpOption, kVersionOption
};

const std::vector<OptionSpec>& FindOptionSpecs() {
  static const std::vector<OptionSpec> specs = {
      {"config", 0, "a file", kConfig},
      {"catalogue", 0, "a directory", kCatalogue},
      {"catalog", 0, "a directory", kCatalogue},
      {"crc", 0, nullptr, kCrc},
      {"file", 0, nullptr, kFile},
      {"members", 0, nullptr, kMembers},
      {"host-paths", 0, nullptr, kHostPaths},
      {"json", 0, nullptr, kJson},
      {"check", 0, nullptr, kCheck},
      {"stats", 0, nullptr, kStats},
      {"export", 0, "a format: csv or jsonl", kExport},
      {"help", 'h', nullptr, kHelpOption},
      {"version", 'V', nullptr, kVersionOption},
  };
  return specs;
}

// Takes the options met, in order; each sets its part of the options.
class OptionParser {
 public:
  explicit OptionParser(FindOptions* options) : o_(*options) {}

  Status Run(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    // The options before a refused word still count: "--help" before it
    // wins, as it would have stopped the reading there.
    const Status read = ParseCommandLine(args, FindOptionSpecs(), &parsed);
    for (const OptionFound& f : parsed.Options) {
      if (f.Id == kHelpOption || f.Id == kVersionOption) {
        o_.Action = f.Id == kHelpOption ? FindOptions::kHelp : FindOptions::kVersion;
        return Status::OK();
      }
      MORV_RETURN_IF_ERROR(Option(f));
    }
    if (!read.ok()) return Status::InvalidArgument(read.message() + " (see --help)");
    o_.Arguments = std::move(parsed.Operands);
    return CheckCombination();
  }

 private:
  Status Option(const OptionFound& f) {
    switch (f.Id) {
      case kConfig:
        o_.ConfigArg = f.Value;
        if (o_.ConfigArg.empty()) return Status::InvalidArgument("--config needs a file");
        break;
      case kCatalogue:
        // An empty directory would silently mean "the one of MORV.CFG".
        o_.CatalogueArg = f.Value;
        if (o_.CatalogueArg.empty())
          return Status::InvalidArgument("--catalogue needs a directory");
        break;
      case kCrc: o_.Kind = FindOptions::kCrc; break;
      case kFile: o_.Kind = FindOptions::kFile; break;
      case kMembers: o_.Members = true; break;
      case kHostPaths: o_.HostPaths = true; break;
      case kJson: o_.Json = true; break;
      case kCheck:
      case kStats:
        o_.Action = f.Id == kCheck ? FindOptions::kCheck : FindOptions::kStats;
        ++actions_;
        break;
      case kExport: return Export(f.Value);
      default: break;
    }
    return Status::OK();
  }

  Status Export(const std::string& format) {
    o_.ExportFormat = format;
    if (o_.ExportFormat != "csv" && o_.ExportFormat != "jsonl")
      return Status::InvalidArgument("--export: unknown format \"" + o_.ExportFormat +
                                     "\" (csv or jsonl)");
    o_.Action = FindOptions::kExport;
    ++actions_;
    return Status::OK();
  }

  Status CheckCombination() const {
    if (actions_ > 1)
      return Status::InvalidArgument("--check, --stats and --export exclude each other");
    if (o_.Action != FindOptions::kLookup && !o_.Arguments.empty())
      return Status::InvalidArgument(
          "--check, --stats and --export take no CRC or file arguments");
    if (o_.Action == FindOptions::kLookup && o_.Arguments.empty())
      return Status::InvalidArgument("nothing to look up: give a CRC, a file or - (see --help)");
    return Status::OK();
  }

  FindOptions& o_;
  int actions_ = 0;
};

}  // namespace

Status ParseFindOptions(const std::vector<std::string>& args, FindOptions* options) {
  *options = FindOptions();
  return OptionParser(options).Run(args);
}

bool IsCrcText(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

}  // namespace morv
