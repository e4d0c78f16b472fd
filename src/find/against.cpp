// --against: the roms of datafiles looked up by CRC, matched by size, and
// written as have/miss lines, JSON or a fixdat.
#include "find/against.h"

#include <map>
#include <ostream>
#include <sstream>

#include "dos/fileutil/fileutil.h"
#include "find/actions.h"
#include "find/new_file.h"
#include "find/output.h"

namespace morv {
namespace {

std::string LowerHex(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The copies of one CRC as rom copies, each with its size where known.
struct SizedCopy {
  RomCopy Copy;
  std::optional<std::uint64_t> Size;
};

SizedCopy AsRomCopy(const FoundCopy& c, RecordDetails& details) {
  const RecordDetail detail = DetailOf(details, c);
  SizedCopy s;
  s.Copy.HostPath = HostPathOf(c.Path);
  if (!IsPlainFileCopy(c)) {
    s.Copy.Archive = c.Path;
    s.Copy.Member = MemberNameText(detail, c);
  }
  s.Size = detail.Size;
  return s;
}

// The rom's copies among those of its CRC.
std::vector<RomCopy> Matching(const DatRom& rom, const std::vector<SizedCopy>& of_crc) {
  std::vector<RomCopy> out;
  for (const SizedCopy& s : of_crc) {
    if (rom.Size && s.Size && *rom.Size != *s.Size) continue;
    RomCopy c = s.Copy;
    c.ByCrcAlone = !rom.Size || !s.Size;
    out.push_back(std::move(c));
  }
  return out;
}

std::string RomJson(const DatRom& rom, const std::vector<RomCopy>& copies) {
  std::string json = "{\"name\":" + JsonString(rom.Name) +
                     ",\"crc\":" + (rom.Crc.empty() ? "null" : JsonString(rom.Crc)) +
                     ",\"size\":" + (rom.Size ? std::to_string(*rom.Size) : "null") +
                     ",\"copies\":[";
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const RomCopy& c = copies[i];
    json += std::string(i ? "," : "") + "{\"host_path\":" + JsonString(DecodeField(c.HostPath));
    if (!c.Archive.empty())
      json += ",\"archive\":" + JsonString(DecodeField(c.Archive)) +
              ",\"member\":" + JsonString(c.Member);
    json += std::string(",\"by_crc_alone\":") + (c.ByCrcAlone ? "true" : "false") + "}";
  }
  return json + "]}";
}

void WriteGameJson(const GameResult& r, char end, std::ostream& out) {
  out << "{\"dat\":" << JsonString(r.Dat->Name) << ",\"game\":" << JsonString(r.Game->Name)
      << ",\"status\":\"" << r.StatusText() << "\",\"have\":" << r.Have
      << ",\"of\":" << r.Game->Roms.size() << ",\"roms\":[";
  for (std::size_t i = 0; i < r.Game->Roms.size(); ++i)
    out << (i ? "," : "") << RomJson(r.Game->Roms[i], r.Copies[i]);
  out << "]}" << end;
}

std::string CopyText(const RomCopy& c) {
  std::string text = ShownField(c.HostPath);
  if (!c.Archive.empty())
    text += " (member " + ControlsShown(c.Member) + " of " + ShownField(c.Archive) + ")";
  if (c.ByCrcAlone) text += " [by CRC alone: a size is not known]";
  return text;
}

void WriteGameText(const GameResult& r, char end, std::ostream& out) {
  const std::size_t of = r.Game->Roms.size();
  out << r.StatusText() << "  " << ControlsShown(r.Game->Name) << " (" << r.Have << " of " << of
      << (of == 1 ? " rom" : " roms") << ")  [" << ControlsShown(r.Dat->Name) << "]" << end;
  for (std::size_t i = 0; i < of; ++i) {
    const std::string rom = "  " + ControlsShown(r.Game->Roms[i].Name);
    if (r.Copies[i].empty()) out << rom << "  missing" << end;
    for (const RomCopy& c : r.Copies[i]) out << rom << "  ->  " << CopyText(c) << end;
  }
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The copies of every CRC the datafiles name, one lookup each.
using CopiesByCrc = std::map<std::string, std::vector<SizedCopy>>;

Status LookUpRoms(CatalogueReader& reader, RecordDetails& details, const std::vector<DatFile>& dats,
                  CopiesByCrc* by_crc) {
  for (const DatFile& d : dats)
    for (const DatGame& g : d.Games)
      for (const DatRom& r : g.Roms)
        if (!r.Crc.empty()) by_crc->emplace(r.Crc, std::vector<SizedCopy>{});
  for (auto& [crc, copies] : *by_crc) {
    std::vector<FoundCopy> found;
    MORV_RETURN_IF_ERROR(reader.FindCopies(crc, &found));
    for (const FoundCopy& c : found) copies.push_back(AsRomCopy(c, details));
  }
  return Status::OK();
}

GameResult HeldGame(const DatFile& dat, const DatGame& game, const CopiesByCrc& by_crc) {
  static const std::vector<SizedCopy> kNone;
  GameResult r{&dat, &game, {}, 0};
  for (const DatRom& rom : game.Roms) {
    const auto it = rom.Crc.empty() ? by_crc.end() : by_crc.find(rom.Crc);
    r.Copies.push_back(Matching(rom, it == by_crc.end() ? kNone : it->second));
    if (!r.Copies.back().empty()) ++r.Have;
  }
  return r;
}

}  // namespace

const char* GameResult::StatusText() const {
  if (Have == Game->Roms.size() && Have > 0) return "complete";
  return Have > 0 ? "partial" : "missing";
}

Status HoldAgainst(CatalogueReader& reader, RecordDetails& details,
                   const std::vector<DatFile>& dats, std::vector<GameResult>* results) {
  CopiesByCrc by_crc;
  MORV_RETURN_IF_ERROR(LookUpRoms(reader, details, dats, &by_crc));
  for (const DatFile& d : dats)
    for (const DatGame& g : d.Games) results->push_back(HeldGame(d, g, by_crc));
  return Status::OK();
}

void WriteAgainst(const std::vector<GameResult>& results, bool json, char end, std::ostream& out) {
  std::size_t complete = 0, partial = 0, missing = 0;
  for (const GameResult& r : results) {
    if (json)
      WriteGameJson(r, end, out);
    else
      WriteGameText(r, end, out);
    const std::string status = r.StatusText();
    (status == "complete" ? complete : status == "partial" ? partial : missing) += 1;
  }
  if (!json)
    out << Plural(results.size(), "game", "games") << ": " << complete << " complete, " << partial
        << " partial, " << missing << " missing" << end;
}

Status WriteFixdat(const std::vector<GameResult>& results, const std::string& host_file) {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
         "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n\t<header>\n"
      << "\t\t<name>fixdat</name>\n\t\t<description>What the catalogue misses</description>\n"
      << "\t</header>\n";
  for (const GameResult& r : results) {
    if (r.Have == r.Game->Roms.size()) continue;
    const std::string name = XmlText(r.Game->Name);
    xml << "\t<game name=\"" << name << "\">\n\t\t<description>"
        << XmlText(r.Game->Description.empty() ? r.Game->Name : r.Game->Description)
        << "</description>\n";
    for (std::size_t i = 0; i < r.Game->Roms.size(); ++i) {
      if (!r.Copies[i].empty()) continue;
      const DatRom& rom = r.Game->Roms[i];
      xml << "\t\t<rom name=\"" << XmlText(rom.Name) << "\"";
      if (rom.Size) xml << " size=\"" << *rom.Size << "\"";
      if (!rom.Crc.empty()) xml << " crc=\"" << LowerHex(rom.Crc) << "\"";
      xml << "/>\n";
    }
    xml << "\t</game>\n";
  }
  xml << "</datafile>\n";
  return WriteNewHostFile(host_file, xml.str());
}

}  // namespace morv
