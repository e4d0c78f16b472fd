#include "find/output.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <sstream>

#include "catalogue/stored_path.h"
#include "dos/base/cp437.h"
#include "dos/base/text.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

// The CSV columns and JSON names of an export row: the record's fields as
// they are, then what the record cannot hold (full_name, size, host_path).
constexpr int kExportFields = 12;
const char* const kExportNames[kExportFields] = {
    "key",           "record",      "crc",  "name",      "member_date", "run_date",
    "path_position", "path_length", "path", "full_name", "size",        "host_path"};
constexpr int kSizeField = 10;
// The CRCs --stats names.
constexpr std::size_t kMostCopiesShown = 10;

}  // namespace

// A stored path is the host path in DOS form: it is opened as it is, and a
// path that names nothing is shown as missing (no alias is ever resolved).
HostInfo HostOf(std::string_view stored_path) {
  HostInfo info;
  const std::string outer = OuterArchivePath(stored_path);
  info.Path = HostPath(outer);
  info.Exists = OpensForReading(outer);
  return info;
}

std::string HostPathOf(std::string_view stored_path) {
  return HostPath(OuterArchivePath(stored_path));
}

const std::string& StoredHostPaths::Of(const std::string& stored) {
  auto it = hosts_.find(stored);
  if (it == hosts_.end()) it = hosts_.emplace(stored, dirs_.Of(OuterArchivePath(stored))).first;
  return it->second;
}

namespace {}  // namespace

bool OpensForReading(std::string_view dos_path) {
  DosFile f;
  if (DosOpen(dos_path, kAccessRead, kShareDenyNone, f) != 0) return false;
  DosClose(f);
  return true;
}

void HostPathList::Add(const FoundCopy& copy, std::ostream& out) {
  // Many copies share a stored path; its host path is made once.
  if (!stored_seen_.insert(copy.Path).second) return;
  const std::string& host = hosts_.Of(copy.Path);
  if (host_seen_.insert(host).second) out << host << end_;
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
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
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

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += '?';
    } else if (c == 0xEF && text.substr(i + 1, 1) == "\xBF" && i + 2 < text.size() &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      out += '?';  // U+FFFE, U+FFFF
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string IsoDate(std::string_view d) {
  if (d.size() != 6) return {};
  for (char c : d)
    if (c < '0' || c > '9') return {};
  const int month = (d[0] - '0') * 10 + (d[1] - '0');
  const int day = (d[2] - '0') * 10 + (d[3] - '0');
  const int year = (d[4] - '0') * 10 + (d[5] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) return {};
  return std::string(year >= 80 ? "19" : "20") + std::string(d.substr(4, 2)) + "-" +
         std::string(d.substr(0, 2)) + "-" + std::string(d.substr(2, 2));
}

std::string OuterArchivePath(std::string_view stored_path) { return StoredPathFile(stored_path); }

// ---- Lookups -----------------------------------------------------------------

void WriteCopyLine(const std::string& prefix, const FoundCopy& copy, bool host_paths,
                   std::ostream& out, char end, const std::string& suffix) {
  out << prefix << ShownField(copy.Record.Crc) << "  " << ShownField(copy.Record.Name) << "  "
      << ShownField(copy.Record.MemberDate) << "  " << ShownField(copy.Record.RunDate) << "  "
      << ShownField(copy.Path);
  if (host_paths) {
    const HostInfo host = HostOf(copy.Path);
    out << "  ->  " << ShownField(host.Path);
    if (!host.Exists) out << " (missing)";
  }
  out << suffix << end;
}

std::string CopyJson(const FoundCopy& c, bool host_paths, const RecordDetail& detail) {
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
  if (!detail.FullName.empty())
    json += ",\"full_name\":" + JsonString(DecodeField(detail.FullName)) +
            ",\"size\":" + (detail.Size ? std::to_string(*detail.Size) : "null");
  return json + '}';
}

void WriteCopyLines(const std::string& prefix, const std::string& crc,
                    const std::vector<FoundCopy>& copies, bool host_paths, std::ostream& out,
                    char end) {
  if (copies.empty()) out << prefix << crc << ": not in the catalogue" << end;
  for (const FoundCopy& c : copies) WriteCopyLine(prefix, c, host_paths, out, end);
}

std::string CopiesJson(const std::vector<FoundCopy>& copies, bool host_paths,
                       RecordDetails* details) {
  std::string json = "[";
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (i) json += ',';
    json +=
        CopyJson(copies[i], host_paths, details ? DetailOf(*details, copies[i]) : RecordDetail());
  }
  return json + ']';
}

// ---- Details -----------------------------------------------------------------

RecordDetail DetailOf(RecordDetails& details, const FoundCopy& copy) {
  RecordDetail detail;
  if (!details.Lookup(copy.RecordNumber, &detail) || detail.Crc != copy.Record.Crc)
    return RecordDetail();
  return detail;
}

std::string MemberNameText(const RecordDetail& detail, const FoundCopy& copy) {
  return DecodeField(detail.FullName.empty() ? std::string(TrimRight(copy.Record.Name))
                                             : detail.FullName);
}

std::string DetailSuffix(const RecordDetail& detail) {
  if (detail.FullName.empty()) return {};
  std::string text = "  [" + ShownField(detail.FullName);
  if (detail.Size) text += ", " + std::to_string(*detail.Size) + " bytes";
  return text + "]";
}

// ---- Export and statistics -----------------------------------------------------

void WriteExportHeader(std::string_view format, std::ostream& out) {
  if (format != "csv") return;
  for (int i = 0; i < kExportFields; ++i) out << (i ? "," : "") << kExportNames[i];
  out << '\n';
}

namespace {

// One text field of an export row, decoded (DecodeField) and quoted as
// CsvField or JsonString quote it. Plain ASCII (printable, nothing to
// quote), the common case, is its own field.
void AppendTextField(bool csv, std::string_view bytes, std::string* out) {
  bool plain = true;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const bool special = csv ? c >= 0x80 || c == ',' || c == '"' || c == '\r' || c == '\n'
                             : c < 0x20 || c >= 0x7F || c == '"' || c == '\\';
    if (special) {
      plain = false;
      break;
    }
  }
  if (plain) {
    if (!csv) *out += '"';
    out->append(bytes);
    if (!csv) *out += '"';
    return;
  }
  const std::string decoded = DecodeField(bytes);
  *out += csv ? CsvField(decoded) : JsonString(decoded);
}

void AppendNumber(long long value, std::string* out) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out->append(text, static_cast<std::size_t>(end - text));
}

}  // namespace

void AppendExportRow(std::string_view format, const FoundCopy& c, const RecordDetail& detail,
                     std::string_view host_path, std::string* out) {
  const bool csv = format == "csv";
  const std::string_view name = TrimRight(c.Record.Name);
  for (int i = 0; i < kExportFields; ++i) {
    if (csv) {
      if (i > 0) *out += ',';
    } else {
      *out += i ? ",\"" : "{\"";
      *out += kExportNames[i];
      *out += "\":";
    }
    switch (i) {
      case 0:
        AppendTextField(csv, c.Key, out);
        break;
      case 1:
        AppendNumber(c.RecordNumber, out);
        break;
      case 2:
        AppendTextField(csv, c.Record.Crc, out);
        break;
      case 3:
        AppendTextField(csv, name, out);
        break;
      case 4:
        AppendTextField(csv, c.Record.MemberDate, out);
        break;
      case 5:
        AppendTextField(csv, c.Record.RunDate, out);
        break;
      case 6:
        AppendNumber(c.Record.PathPosition, out);
        break;
      case 7:
        AppendNumber(c.Record.PathLength, out);
        break;
      case 8:
        AppendTextField(csv, c.Path, out);
        break;
      case 9:
        AppendTextField(csv, detail.FullName.empty() ? name : detail.FullName, out);
        break;
      case kSizeField:
        if (detail.Size)
          AppendNumber(static_cast<long long>(*detail.Size), out);
        else if (!csv)
          *out += "null";
        break;
      default:
        AppendTextField(csv, host_path, out);
        break;
    }
  }
  *out += csv ? "\n" : "}\n";
}

void WriteExportRow(std::string_view format, const FoundCopy& c, const RecordDetail& detail,
                    std::string_view host_path, std::ostream& out) {
  std::string row;
  AppendExportRow(format, c, detail, host_path, &row);
  out << row;
}

namespace {

// The CRCs --stats names: the most copies first, at most ten, none with
// fewer than two.
void SortMostCopies(CatalogueStats& stats) {
  auto& counts = stats.CopiesPerCrc;
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::size_t shown = 0;
  while (shown < counts.size() && shown < kMostCopiesShown && counts[shown].first >= 2) ++shown;
  counts.resize(shown);
}

}  // namespace

void WriteStats(CatalogueStats stats, std::ostream& out) {
  SortMostCopies(stats);
  const auto& counts = stats.CopiesPerCrc;
  out << "keys:            " << stats.Keys << '\n'
      << "records:         " << stats.Records << '\n'
      << "distinct CRCs:   " << stats.DistinctCrcs << '\n'
      << "keys without record: " << stats.KeysWithoutRecord << '\n'
      << "records without key: " << stats.RecordsWithoutKey
      << (stats.RecordsWithoutKey > 0
              ? " (retired by update runs, or left by a run that stopped: --check tells)\n"
              : "\n")
      << "tree height:     " << stats.TreeHeight << '\n'
      << "MORV.NDX:        " << stats.Lengths.Index << " bytes\n"
      << "MORV.DAT:        " << stats.Lengths.RecordFile << " bytes\n"
      << "MORV.PTH:        " << stats.Lengths.PathStore << " bytes\n"
      << "most copies:\n";
  for (const auto& [copies, crc] : counts) out << "  " << crc << "  " << copies << '\n';
  if (counts.empty()) out << "  (no CRC has more than one copy)\n";
}

void WriteStatsJson(CatalogueStats stats, std::ostream& out) {
  SortMostCopies(stats);
  out << "{\"keys\":" << stats.Keys << ",\"records\":" << stats.Records
      << ",\"records_without_key\":" << stats.RecordsWithoutKey
      << ",\"distinct_crcs\":" << stats.DistinctCrcs
      << ",\"keys_without_record\":" << stats.KeysWithoutRecord
      << ",\"tree_height\":" << stats.TreeHeight
      << ",\"bytes\":{\"MORV.NDX\":" << stats.Lengths.Index
      << ",\"MORV.DAT\":" << stats.Lengths.RecordFile << ",\"MORV.PTH\":" << stats.Lengths.PathStore
      << "},\"most_copies\":[";
  for (std::size_t i = 0; i < stats.CopiesPerCrc.size(); ++i)
    out << (i ? "," : "") << "{\"crc\":" << JsonString(stats.CopiesPerCrc[i].second)
        << ",\"copies\":" << stats.CopiesPerCrc[i].first << "}";
  out << "]}\n";
}

}  // namespace morv
