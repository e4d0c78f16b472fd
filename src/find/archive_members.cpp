#include "find/archive_members.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "archive/central_directory.h"
#include "archive/member_extract.h"
#include "archive/reader.h"
#include "catalogue/record.h"
#include "dos/fileutil/fileutil.h"
#include "find/output.h"

namespace morv {
namespace {

// The longest member name read from an archive, and a bound on the entries
// read from one (an archive holds far fewer; it keeps a damaged one from
// running on).
constexpr std::size_t kMaxMemberName = 4096;
constexpr int kMaxMembers = 1000000;
// The signature search reads this many bytes at once.
constexpr std::size_t kSearchBlock = 1u << 16;

// One entry as stored: its full name (folders included), CRC and
// uncompressed size (as the local header states it, which is what the
// indexer catalogues).
struct StoredEntry {
  std::string Name;
  std::uint32_t Crc = 0;
  std::uint64_t Size = 0;
};

// The entries of a ZIP archive read from its start by the archive reader;
// false when the file does not begin with a local header.
bool ZipEntries(std::string_view dos_path, std::vector<StoredEntry>* entries) {
  int status = 0;
  ArchiveReader reader;
  OpenArchive(reader, dos_path, "*.*", status);
  const bool opened = status == 0;
  for (int n = 0; status == 0 && n < kMaxMembers; ++n) {
    std::string name(kMaxMemberName, '\0');
    int length = 0;
    EntryName(reader, name, length);
    name.resize(static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(name.size()))));
    std::int32_t crc = 0;
    EntryCrc(reader, crc);
    entries->push_back(
        {std::move(name), static_cast<std::uint32_t>(crc), reader.UncompressedSize()});
    NextEntry(reader, status);
  }
  CloseArchive(reader);
  return opened;
}

// Where the first local header of a self-extracting program stands: the
// first signature 50 4B 03 04, in a file that also holds the end of central
// directory signature 50 4B 05 06 after it. False when there is none.
bool FindEmbeddedArchive(DosFile& file, std::uint64_t* first_header) {
  std::vector<char> block(kSearchBlock + 3);
  bool have_first = false;
  std::size_t carry = 0;  // bytes kept from the last block (a signature across)
  for (std::uint64_t pos = 0;;) {
    std::size_t got = 0;
    if (DosReadAt(file, pos, block.data() + carry, kSearchBlock, got) != 0 || got == 0)
      return false;
    const std::size_t n = carry + got;
    const std::uint64_t base = pos - carry;
    for (std::size_t i = 0; i + 4 <= n; ++i) {
      if (block[i] != 'P' || block[i + 1] != 'K') continue;
      if (!have_first && std::memcmp(&block[i + 2], "\x03\x04", 2) == 0) {
        *first_header = base + i;
        have_first = true;
      } else if (have_first && std::memcmp(&block[i + 2], "\x05\x06", 2) == 0) {
        return true;
      }
    }
    pos += got;
    carry = std::min<std::size_t>(3, n);
    std::memmove(block.data(), block.data() + n - carry, carry);
  }
}

// True when the file begins as a DOS or Windows program does ("MZ"): only
// such a file is searched for an embedded archive, so that looking at
// other files costs one read.
bool IsProgram(DosFile& file) {
  char magic[2];
  std::size_t got = 0;
  return DosReadAt(file, 0, magic, sizeof magic, got) == 0 && got == sizeof magic &&
         magic[0] == 'M' && magic[1] == 'Z';
}

// The entries of a self-extracting program: the local headers walked from
// the first one (layout in archive/reader.cpp).
bool SfxEntries(std::string_view dos_path, std::vector<StoredEntry>* entries) {
  DosFile file;
  if (DosOpen(dos_path, kAccessRead, kShareDenyNone, file) != 0) return false;
  std::uint64_t h = 0;
  if (!IsProgram(file) || !FindEmbeddedArchive(file, &h)) return false;
  for (int n = 0; n < kMaxMembers; ++n) {
    std::uint8_t bytes[kLocalHeaderSize];
    std::size_t got = 0;
    LocalHeader header;
    if (DosReadAt(file, h, bytes, sizeof bytes, got) != 0 || got != sizeof bytes ||
        !ParseLocalHeader(bytes, header))
      break;
    std::string name(header.name_length, '\0');
    if (DosReadAt(file, h + kLocalHeaderSize, name.data(), name.size(), got) != 0 ||
        got != name.size())
      break;
    entries->push_back({std::move(name), header.crc, header.uncompressed_size});
    h += kLocalHeaderSize + header.name_length + header.extra_length +
         static_cast<std::uint64_t>(header.compressed_size);
  }
  return true;
}

std::string LastComponent(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool NamesNestedArchive(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0;
}

// A fresh scratch directory (host path), or "" when none can be made.
std::string MakeScratchDirectory() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvfind.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void ListLevel(std::string_view dos_path, const std::vector<std::string>& within, int depth,
               std::vector<ArchiveMember>* members);

// Extracts the member stored as stored from the archive at dos_path into
// out (in-process: stored or deflated members, within kNestedBound bytes).
bool ExtractNested(std::string_view dos_path, const std::string& stored, const std::string& out) {
  constexpr std::uint64_t kNestedBound = 4ull << 30;
  CentralDirectory dir;
  if (!ReadCentralDirectory(dos_path, dir).ok()) return false;
  const auto e = std::find_if(dir.entries.begin(), dir.entries.end(),
                              [&](const CentralEntry& c) { return c.name == stored; });
  if (e == dir.entries.end()) return false;
  DosFile file;
  if (DosOpen(dos_path, kAccessRead, kShareDenyNone, file) != 0) return false;
  return ExtractMember(file, dir, *e, out, kNestedBound).outcome == ExtractOutcome::kExtracted;
}

// The members of the nested archive stored as stored inside the archive at
// dos_path.
void ListNested(std::string_view dos_path, const std::string& stored,
                std::vector<std::string> within, int depth, std::vector<ArchiveMember>* members) {
  const std::string scratch = MakeScratchDirectory();
  if (scratch.empty()) return;
  const std::string scratch_dos = DosPathFromHost(scratch);
  const std::string out = scratch_dos + "\\NESTED.ZIP";
  if (ExtractNested(dos_path, stored, out)) {
    within.push_back(LastComponent(stored));
    ListLevel(out, within, depth + 1, members);
  }
  DeleteTree(scratch_dos);
}

void ListLevel(std::string_view dos_path, const std::vector<std::string>& within, int depth,
               std::vector<ArchiveMember>* members) {
  std::vector<StoredEntry> entries;
  if (!ZipEntries(dos_path, &entries)) SfxEntries(dos_path, &entries);
  for (const StoredEntry& e : entries) {
    std::string name = LastComponent(e.Name);
    std::string crc = CrcText(e.Crc);
    if (IsCataloguedMember(name, crc)) {
      members->push_back({std::move(name), std::move(crc), within, e.Size});
    } else if (NamesNestedArchive(name) && depth < kMaxNesting) {
      ListNested(dos_path, e.Name, within, depth, members);
    }
  }
}

}  // namespace

std::vector<ArchiveMember> ListArchiveMembers(std::string_view dos_path) {
  std::vector<ArchiveMember> members;
  ListLevel(dos_path, {}, 0, &members);
  return members;
}

std::string MemberPrefix(const std::string& shown_file, const ArchiveMember& member) {
  std::string prefix = shown_file;
  for (const std::string& level : member.Within) prefix += "(" + ShownField(level) + ")";
  return prefix + "(" + ShownField(member.Name) + "): ";
}

}  // namespace morv
