// The exports of plain files (SFV) and archives (Logiqx datafile).
#include <ctime>
#include <map>
#include <ostream>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/stored_path.h"
#include "dos/base/text.h"
#include "find/actions.h"
#include "find/output.h"

namespace morv {
namespace {

// Goes between the XML declaration and the root element, the only place XML allows a document
// type.
const char* const kDatDoctype =
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n";

// The CRC as datafiles write it: lower-case hexadecimal digits.
std::string LowerHex(std::string text) {
  // Digits and letters already in lower case pass unchanged: "1A2B3C4D" becomes "1a2b3c4d".
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Today as YYYY-MM-DD.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The date is that of the local time zone, not UTC.
  localtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// One rom of a game: name (UTF-8, nested levels in front), CRC, size.
using Rom = std::tuple<std::string, std::string, std::uint64_t>;

// The name of a member's rom: the nested archives and the name, "/" between.
std::string RomName(const FoundCopy& c, const RecordDetail& detail) {
  // A member A.TXT of INNER.ZIP inside an outer archive becomes "INNER.ZIP/A.TXT". The prefix
  // keeps it apart from an A.TXT lying directly in the outer archive, since both go into the same
  // game.
  std::string name;
  for (const std::string& level : SplitStoredPath(c.Path).Nested)
    name += ControlsShown(DecodeField(level)) + "/";
  const std::string own =
      detail.FullName.empty() ? std::string(TrimRight(c.Record.Name)) : detail.FullName;
  return name + ControlsShown(DecodeField(own));
}

// Whether an SFV line "PATH CRC" can carry the path: readers split lines
// at line feeds (and carriage returns), refuse a file holding other control
// characters as binary, and take blanks before the CRC as the separator.
// Tabs inside a name are read as they are.
bool SfvCanHold(std::string_view path) {
  for (const char ch : path) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 && ch != '\t') return false;
  }
  return !path.empty() && path.back() != ' ' && path.back() != '\t';
}

void WriteDatHeader(const std::string& catalogue, std::ostream& out) {
  const std::string today = Today();
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << kDatDoctype << "<datafile>\n"
      << "\t<header>\n"
      << "\t\t<name>morvfind</name>\n"
      << "\t\t<description>" << XmlText("Archives of the catalogue " + catalogue)
      << "</description>\n"
      << "\t\t<version>" << today << "</version>\n"
      << "\t\t<date>" << today << "</date>\n"
      << "\t\t<author>morvfind</author>\n"
      << "\t\t<comment>size=\"0\": size not known to the catalogue</comment>\n"
      << "\t</header>\n";
}

}  // namespace

Status ExportSfv(CatalogueReader& reader, std::ostream& out, long* left_out) {
  *left_out = 0;
  // The comment is one line whatever the catalogue's directory is called.
  out << "; Plain files of the catalogue " << ControlsShown(HostPath(reader.paths().Directory))
      << ", written by morvfind\n";
  std::unordered_set<std::string> met;  // host paths written or left out
  StoredHostPaths hosts;
  return WalkCopies(reader, [&](const FoundCopy& c) {
    if (!out) return Status::IoError(0, {}, "cannot write the output");  // stop walking
    if (!IsPlainFileCopy(c)) return Status::OK();
    const std::string& host = hosts.Of(c.Path);
    if (!met.insert(host).second) return Status::OK();
    if (SfvCanHold(host))
      out << host << ' ' << c.Record.Crc << '\n';
    else
      ++*left_out;
    return Status::OK();
  });
}

Status ExportDatafile(CatalogueReader& reader, RecordDetails& details, std::ostream& out) {
  std::map<std::string, std::set<Rom>> games;  // by host path
  StoredHostPaths hosts;
  MORV_RETURN_IF_ERROR(WalkCopies(reader, [&](const FoundCopy& c) {
    if (IsPlainFileCopy(c)) return Status::OK();
    const RecordDetail detail = DetailOf(details, c);
    games[hosts.Of(c.Path)].emplace(RomName(c, detail), c.Record.Crc, detail.Size.value_or(0));
    return Status::OK();
  }));
  WriteDatHeader(HostPath(reader.paths().Directory), out);
  for (const auto& [host, roms] : games) {
    const std::string name = XmlText(ControlsShown(DecodeField(host)));
    out << "\t<game name=\"" << name << "\">\n\t\t<description>" << name << "</description>\n";
    for (const auto& [rom, crc, size] : roms)
      out << "\t\t<rom name=\"" << XmlText(rom) << "\" size=\"" << size << "\" crc=\""
          << LowerHex(crc) << "\"/>\n";
    out << "\t</game>\n";
  }
  out << "</datafile>\n";
  return out ? Status::OK() : Status::IoError(0, {}, "cannot write the output");
}

}  // namespace morv
