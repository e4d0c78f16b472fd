#include "find/output.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "dos/base/cp437.h"
#include "dos/base/text.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

// The CSV columns and JSON names of an export row.
constexpr int kExportFields = 9;
const char* const kExportNames[kExportFields] = {
    "key", "record", "crc", "name", "member_date", "run_date", "path_position", "path_length",
    "path"};
// The fields that JSON writes as numbers.
bool IsNumberField(int i) { return i == 1 || i == 6 || i == 7; }
// The CRCs --stats names.
constexpr std::size_t kMostCopiesShown = 10;

struct HostInfo {
  std::string Path;
  bool Exists = false;
};

HostInfo HostOf(std::string_view stored_path) {
  HostInfo info;
  const std::string outer = OuterArchivePath(stored_path);
  info.Path = HostPath(outer);
  info.Exists = OpensForReading(outer);
  const std::size_t slash = outer.rfind('\\');
  if (info.Exists || slash == std::string::npos || outer.find('~', slash) == std::string::npos)
    return info;
  // A name longer than 12 bytes was stored as the short alias that the
  // build's directory search made; the same listing of the directory makes
  // the same aliases, as long as the directory has not changed since.
  const std::string dir = slash == 0 ? std::string("\\") : outer.substr(0, slash);
  std::vector<HostDirEntry> entries;
  if (ListHostDirectory(dir, entries) != 0) return info;
  SetSearchAliases(dir, entries);
  info.Path = HostPath(outer);
  info.Exists = OpensForReading(outer);
  ClearSearchAliases();
  return info;
}

void WriteCopyLine(const std::string& prefix, const FoundCopy& copy, bool host_paths,
                   std::ostream& out) {
  out << prefix << ShownField(copy.Record.Crc) << "  " << ShownField(copy.Record.Name) << "  "
      << ShownField(copy.Record.MemberDate) << "  " << ShownField(copy.Record.RunDate) << "  "
      << ShownField(copy.Path);
  if (host_paths) {
    const HostInfo host = HostOf(copy.Path);
    out << "  ->  " << ShownField(host.Path);
    if (!host.Exists) out << " (missing)";
  }
  out << '\n';
}

std::string CopyJson(const FoundCopy& c, bool host_paths) {
  std::string json = "{\"key\":" + JsonString(DecodeField(c.Key)) +
                     ",\"record\":" + std::to_string(c.RecordNumber) +
                     ",\"name\":" + JsonString(DecodeField(TrimRight(c.Record.Name))) +
                     ",\"member_date\":" + JsonString(DecodeField(c.Record.MemberDate)) +
                     ",\"run_date\":" + JsonString(DecodeField(c.Record.RunDate)) +
                     ",\"path\":" + JsonString(DecodeField(c.Path));
  if (host_paths) {
    const HostInfo host = HostOf(c.Path);
    json += ",\"host_path\":" + JsonString(DecodeField(host.Path)) +
            ",\"host_exists\":" + (host.Exists ? "true" : "false");
  }
  return json + '}';
}

}  // namespace

bool OpensForReading(std::string_view dos_path) {
  DosFile f;
  if (DosOpen(dos_path, kAccessRead, kShareDenyNone, f) != 0) return false;
  DosClose(f);
  return true;
}

// ---- Texts -------------------------------------------------------------------

std::string DecodeField(std::string_view bytes) { return TextToUtf8(bytes); }

std::string ShownField(std::string_view bytes) { return ControlsShown(DecodeField(bytes)); }

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string JsonString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string OuterArchivePath(std::string_view stored_path) {
  if (stored_path.empty() || stored_path[0] != '(') return std::string(stored_path);
  // "(" member ") " outer path. A member name is a plain name without "\";
  // prefer the ") " after which a drive or a "\" begins the outer path.
  std::size_t first = std::string_view::npos;
  for (std::size_t p = stored_path.find(") ", 1); p != std::string_view::npos;
       p = stored_path.find(") ", p + 1)) {
    if (first == std::string_view::npos) first = p;
    const std::string_view rest = stored_path.substr(p + 2);
    if ((rest.size() >= 2 && rest[1] == ':') || (!rest.empty() && rest[0] == '\\'))
      return std::string(rest);
    if (stored_path.substr(1, p - 1).find('\\') != std::string_view::npos) break;
  }
  if (first == std::string_view::npos) return std::string(stored_path);
  return std::string(stored_path.substr(first + 2));
}

// ---- Lookups -----------------------------------------------------------------

void WriteCopyLines(const std::string& prefix, const std::string& crc,
                    const std::vector<FoundCopy>& copies, bool host_paths, std::ostream& out) {
  if (copies.empty()) out << prefix << crc << ": not in the catalogue\n";
  for (const FoundCopy& c : copies) WriteCopyLine(prefix, c, host_paths, out);
}

std::string CopiesJson(const std::vector<FoundCopy>& copies, bool host_paths) {
  std::string json = "[";
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (i) json += ',';
    json += CopyJson(copies[i], host_paths);
  }
  return json + ']';
}

// ---- Export and statistics -----------------------------------------------------

void WriteExportHeader(std::string_view format, std::ostream& out) {
  if (format != "csv") return;
  for (int i = 0; i < kExportFields; ++i) out << (i ? "," : "") << kExportNames[i];
  out << '\n';
}

void WriteExportRow(std::string_view format, const FoundCopy& c, std::ostream& out) {
  const std::string fields[kExportFields] = {DecodeField(c.Key),
                                             std::to_string(c.RecordNumber),
                                             DecodeField(c.Record.Crc),
                                             DecodeField(TrimRight(c.Record.Name)),
                                             DecodeField(c.Record.MemberDate),
                                             DecodeField(c.Record.RunDate),
                                             std::to_string(c.Record.PathPosition),
                                             std::to_string(c.Record.PathLength),
                                             DecodeField(c.Path)};
  if (format == "csv") {
    for (int i = 0; i < kExportFields; ++i) out << (i ? "," : "") << CsvField(fields[i]);
    out << '\n';
    return;
  }
  for (int i = 0; i < kExportFields; ++i)
    out << (i ? ",\"" : "{\"") << kExportNames[i] << "\":"
        << (IsNumberField(i) ? fields[i] : JsonString(fields[i]));
  out << "}\n";
}

void WriteStats(CatalogueStats stats, std::ostream& out) {
  auto& counts = stats.CopiesPerCrc;
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  out << "keys:            " << stats.Keys << '\n'
      << "records:         " << stats.Lengths.RecordFile / kRecordSize << '\n'
      << "distinct CRCs:   " << stats.DistinctCrcs << '\n'
      << "keys without record: " << stats.KeysWithoutRecord << '\n'
      << "tree height:     " << stats.TreeHeight << '\n'
      << "MORV.NDX:        " << stats.Lengths.Index << " bytes\n"
      << "MORV.DAT:        " << stats.Lengths.RecordFile << " bytes\n"
      << "MORV.PTH:        " << stats.Lengths.PathStore << " bytes\n"
      << "most copies:\n";
  for (std::size_t i = 0; i < counts.size() && i < kMostCopiesShown; ++i) {
    if (counts[i].first < 2) break;
    out << "  " << counts[i].second << "  " << counts[i].first << '\n';
  }
  if (counts.empty() || counts[0].first < 2) out << "  (no CRC has more than one copy)\n";
}

}  // namespace morv
