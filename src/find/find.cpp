// morvfind: lookups, check, statistics and export over a catalogue.
//
// Lookups and the walks of --stats and --export go through the index
// routines (btree.h). --check reads "MORV.NDX" itself, byte by byte, so that
// it can judge a file the index routines would refuse or misread. The index
// layout is the one written down in btree.cpp:
//   header (16 bytes at 0): next free position u32, root u32, free-list head
//     u32, key length u16 (12), order u16 (20); little-endian;
//   node (810 bytes at 16 + k * 810): own position u32, leftmost child u32
//     (next free node in a free node), key count u16 (0..40), then 40 slots
//     of key (12 bytes), value i32 (record number), right child u32.
// The record file holds 38-byte records numbered from 1 (catalogue.cpp);
// the path store holds the paths back to back, found by position (1-based)
// and length from the record.
#include "find/find.h"

#include "archive/reader.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

namespace morv {
namespace {

constexpr int kNodeSize = 10 + 2 * kOrder * (kKeyLength + 8);  // 810
constexpr int kSlotSize = kKeyLength + 8;
constexpr int kMaxKeysPerNode = 2 * kOrder;
constexpr int kMaxLevels = kHeightFactor - 1;
// One CRC carries at most suffixes 0000 to 1000.
constexpr int kMaxCopiesPerCrc = kMaxKeySuffix + 1;
// A lookup that meets a node in the middle of being rewritten by a build run
// tries again this often before it reports the failure.
constexpr int kLookupTries = 20;

const char* const kVersionText = "morvfind 1.62\n";

const char* const kHelpText =
    "Usage: morvfind [OPTIONS] CRC|FILE...\n"
    "       morvfind [OPTIONS] --check | --stats | --export csv|jsonl\n"
    "\n"
    "Finds every catalogued copy of a file in the catalogue that morvdbb\n"
    "built (MORV.NDX, MORV.DAT, MORV.PTH). The files are only read, so a\n"
    "lookup works while a build run is writing them.\n"
    "\n"
    "Arguments:\n"
    "  CRC          8 hexadecimal digits (any case): the copies of that CRC-32\n"
    "  FILE         a file: its CRC-32 is computed and its copies are shown\n"
    "  -            read further arguments from standard input, one a line\n"
    "  An argument of 8 hexadecimal digits is a CRC unless a file of that\n"
    "  name exists; --crc or --file decides for every argument.\n"
    "\n"
    "Options:\n"
    "  --catalogue DIR  the catalogue directory; by default the one named on\n"
    "                   line 2 of MORV.CFG beside this program\n"
    "  --crc            every argument is a CRC\n"
    "  --file           every argument is a file\n"
    "  --members        for a FILE that is a ZIP archive, also look up each of\n"
    "                   its members (archives are catalogued by their members,\n"
    "                   never as a whole); lines begin \"FILE(MEMBER): \"\n"
    "  --host-paths     also show each archive path as a path of this machine\n"
    "                   (for \"(INNER.ZIP) C:\\OUTER.ZIP\" the outer archive's)\n"
    "  --json           lookups: one JSON object per argument, one a line\n"
    "  --check          verify the index, the records and the paths; one line\n"
    "                   per problem (run it when no build run is writing)\n"
    "  --stats          counts: keys, records, distinct CRCs, most copies,\n"
    "                   tree height, file sizes\n"
    "  --export csv     every key in key order with its record, as CSV with a\n"
    "  --export jsonl   header line, or as one JSON object a line\n"
    "  --help (-h), --version (-V)\n"
    "\n"
    "Output of a lookup, one line per copy, in key order:\n"
    "  CRC  NAME  MEMBER-DATE  RUN-DATE  ARCHIVE-PATH [  ->  HOST-PATH]\n"
    "  a FILE argument puts \"FILE: \" in front; an argument without copies\n"
    "  gives \"CRC: not in the catalogue\", an empty FILE \"FILE: empty file,\n"
    "  not in the catalogue\". A host path that does not exist is followed\n"
    "  by \" (missing)\".\n"
    "JSON of a lookup: {\"query\", \"kind\" (crc or file), \"crc\" (null for an\n"
    "  empty file), \"copies\": [{\"key\", \"record\", \"name\", \"member_date\",\n"
    "  \"run_date\", \"path\"[, \"host_path\", \"host_exists\"]}][, \"members\":\n"
    "  [{\"name\", \"crc\", \"copies\"}]]}\n"
    "Export columns: key, record, crc, name, member_date, run_date,\n"
    "  path_position, path_length, path (names without their blank padding).\n"
    "\n"
    "Texts: names and paths are written as UTF-8; a field whose bytes are not\n"
    "valid UTF-8 is read as code page 437 (the DOS code page of archive\n"
    "names), byte by byte. Lookup lines show control characters as \"?\"\n"
    "(a name from an archive may hold any byte); --json and --export keep\n"
    "them, escaped.\n"
    "\n"
    "Exit status: 0 something found (--check: sound), 1 nothing found\n"
    "(--check: problems found), 2 an error.\n"
    "\n"
    "Examples:\n"
    "  morvfind 1A2B3C4D                     copies of one CRC\n"
    "  morvfind --host-paths upload.txt      is this file already catalogued?\n"
    "  morvfind --members upload.zip         are the members of this archive?\n"
    "  find /incoming -type f | morvfind --file -\n"
    "  morvfind --json 1a2b3c4d | jq '.copies[].path'\n"
    "  morvfind --check\n"
    "  morvfind --export csv > catalogue.csv\n";

std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string IndexErrorText(int code) {
  switch (code) {
    case 3: return "cannot be opened";
    case 4: return "no valid header, or a node could not be read";
    case 6: return "a node could not be read";
    case 7: return "the tree is deeper than 8 levels";
    default: return "index error " + std::to_string(code);
  }
}

// Text with its control characters (C0, DEL, and C1 as UTF-8) as "?".
std::string ControlsShown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // U+0080 to U+009F
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string TrimBlanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}


// The printable form of a key for messages: its bytes, or hex when it holds
// bytes outside the printable ASCII range.
std::string KeyText(std::string_view key) {
  bool plain = true;
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7E) plain = false;
  if (plain) return std::string(key);
  static const char* hex = "0123456789ABCDEF";
  std::string out = "0x";
  for (unsigned char c : key) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// 8 upper-case hexadecimal digits and a suffix 0000 to 1000.
bool IsCatalogueKey(std::string_view key) {
  if (KeySuffixOf(key) < 0) return false;
  for (char c : key.substr(0, 8))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Opens one catalogue file read-only, deny-none. 0, or 2 with a message
// naming the file (name, its host form) and the reason.
int OpenForReading(const std::string& path, const std::string& name,
                   DosFile& file, std::string& message) {
  const int rc = DosOpen(path, kAccessRead, kShareDenyNone, file);
  if (rc == 0) return 0;
  message = name + ": " + DosErrorText(rc);
  return 2;
}

// The root position in the index header as it is now; 0 when unreadable.
std::uint32_t CurrentRoot(FindRun& run) {
  unsigned char header[8];
  std::size_t got = 0;
  if (run.IndexFile.fd < 0 ||
      DosReadAt(run.IndexFile, 0, header, sizeof header, got) != 0 ||
      got != sizeof header)
    return 0;
  return Le32(header + 4);
}

void ReopenIndex(FindRun& run) {
  if (run.IndexOpen) BtreeClose(run.WorkArea.data());
  run.IndexOpen = false;
  std::fill(run.WorkArea.begin(), run.WorkArea.end(), 0);
  run.RootSeen = CurrentRoot(run);
  if (BtreeOpenReadOnly(run.IndexPath, kKeyLength, kOrder, kHeightFactor,
                        run.WorkArea.data()) == 0)
    run.IndexOpen = true;
}

// One pass of a lookup. 0, an index code, or -2 for a key order fault;
// -3 with message for a damaged record (not retried).
int LookupOnce(FindRun& run, std::string_view crc,
               std::vector<FoundCopy>& copies, std::string& message) {
  copies.clear();
  if (!run.IndexOpen) return 3;
  std::string key(crc);
  std::int32_t value = 0;
  int code = BtreeFindPrefix(8, key, run.WorkArea.data(), value);
  if (code == 1) return 0;
  if (code != 0) return code;
  std::string previous;
  for (int n = 0;; ++n) {
    if (key.size() != static_cast<std::size_t>(kKeyLength) ||
        key.compare(0, 8, crc) != 0)
      break;
    if (n > 0 && key <= previous) return -2;
    if (n >= kMaxCopiesPerCrc) return -2;
    previous = key;
    FoundCopy copy;
    int r = ReadCopy(run, key, value, copy, message);
    if (r == 0) copies.push_back(std::move(copy));
    if (r == 2) return -3;
    code = BtreeNextPrefix(key, run.WorkArea.data(), value);
    if (code == 1) break;
    if (code != 0) return code;
  }
  return 0;
}

// What a build run changes with every key it adds: the first 8 header bytes
// (next free position, root; moved by each split) and the length of the
// record file (a record is appended before its key). 0 when unreadable.
struct IndexStamp {
  std::uint64_t Header = 0, Records = 0;
  bool operator==(const IndexStamp&) const = default;
};
IndexStamp StampOf(FindRun& run) {
  IndexStamp stamp;
  unsigned char header[8];
  std::size_t got = 0;
  if (run.IndexFile.fd >= 0 &&
      DosReadAt(run.IndexFile, 0, header, sizeof header, got) == 0 &&
      got == sizeof header)
    stamp.Header = static_cast<std::uint64_t>(Le32(header + 4)) << 32 | Le32(header);
  if (run.RecordFile.fd >= 0) DosLength(run.RecordFile, stamp.Records);
  return stamp;
}

// Walks every key in ascending order through the index routines, bounded
// by what a file of this length can hold and stopped at a key that is not
// above its predecessor. The visitor returns 0 to go on. A build run that
// adds keys under the walk can make it read a node between two writes, or a
// leaf that has gained a key before the walk's place: when the walk fails
// and the catalogue has changed since it began (or last resumed), it opens
// the index afresh and goes on after the last key it gave, so every key is
// visited at most once and in order. An unchanged catalogue is damaged.
int WalkKeys(FindRun& run,
             const std::function<int(const std::string&, std::int32_t)>& visit,
             std::string& message) {
  if (!run.IndexOpen) {
    message = run.IndexName + ": not open";
    return 2;
  }
  std::uint64_t length = 0;
  DosLength(run.IndexFile, length);
  std::uint64_t limit = (length / kNodeSize + 1) * kMaxKeysPerNode;
  IndexStamp stamp = StampOf(run);
  std::string key;
  std::int32_t value = 0;
  int code = BtreeFindPrefix(0, key, run.WorkArea.data(), value);
  std::string previous;
  std::uint64_t count = 0;
  int resumes = 0;
  for (;;) {
    std::string fault;
    if (code == 0 && count > 0 && key <= previous)
      fault = run.IndexName + ": key " + KeyText(key) +
              " does not follow key " + KeyText(previous) +
              " in order (the index is damaged; see --check)";
    else if (code == 0 && count + 1 > limit)
      fault = run.IndexName + ": more keys than the file can hold "
              "(the index is damaged; see --check)";
    else if (code != 0 && code != 1)
      fault = run.IndexName + ": " + IndexErrorText(code) +
              (previous.empty() ? std::string(" at the first key")
                                : " after key " + KeyText(previous)) +
              " (see --check)";
    if (!fault.empty()) {
      const IndexStamp now = StampOf(run);
      // Resumes without a key visited in between are bounded.
      if (now == stamp || resumes >= kLookupTries) {
        message = fault;
        return 2;
      }
      ++resumes;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ReopenIndex(run);
      stamp = StampOf(run);
      DosLength(run.IndexFile, length);
      limit = (length / kNodeSize + 1) * kMaxKeysPerNode;
      if (!run.IndexOpen) {
        code = 4;
        continue;
      }
      if (previous.empty()) {
        code = BtreeFindPrefix(0, key, run.WorkArea.data(), value);
      } else {
        // Keys are only ever added: the last one given is still there, and
        // the walk goes on from it.
        std::string at = previous;
        std::int32_t ignored = 0;
        code = BtreeFind(at, run.WorkArea.data(), ignored);
        if (code == 0 || code == 1)
          code = BtreeNext(key, run.WorkArea.data(), value);
      }
      continue;
    }
    if (code == 1) return 0;
    ++count;
    resumes = 0;
    previous = key;
    int v = visit(key, value);
    if (v != 0) return v;
    code = BtreeNext(key, run.WorkArea.data(), value);
  }
}

// ---- Lookup output ----------------------------------------------------------

struct HostInfo {
  std::string Path;
  bool Exists = false;
};

bool Opens(std::string_view dos_path) {
  DosFile f;
  if (DosOpen(dos_path, kAccessRead, kShareDenyNone, f) != 0) return false;
  DosClose(f);
  return true;
}

HostInfo HostOf(std::string_view stored_path) {
  HostInfo info;
  std::string outer = OuterArchivePath(stored_path);
  info.Path = HostPath(outer);
  info.Exists = Opens(outer);
  std::size_t slash = outer.rfind('\\');
  if (info.Exists || slash == std::string::npos ||
      outer.find('~', slash) == std::string::npos)
    return info;
  // A name longer than 12 bytes was stored as the short alias that the
  // build's directory search made; the same listing of the directory makes
  // the same aliases, as long as the directory has not changed since.
  std::string dir = slash == 0 ? std::string("\\") : outer.substr(0, slash);
  std::vector<HostDirEntry> entries;
  if (ListHostDirectory(dir, entries) != 0) return info;
  SetSearchAliases(dir, entries);
  info.Path = HostPath(outer);
  info.Exists = Opens(outer);
  ClearSearchAliases();
  return info;
}

void PrintCopyLine(const FindRun& run, const std::string& prefix,
                   const FoundCopy& copy, std::ostream& out) {
  out << prefix << ShownField(copy.Record.Crc) << "  "
      << ShownField(copy.Record.Name) << "  "
      << ShownField(copy.Record.MemberDate) << "  "
      << ShownField(copy.Record.RunDate) << "  " << ShownField(copy.Path);
  if (run.Options.HostPaths) {
    HostInfo host = HostOf(copy.Path);
    out << "  ->  " << ShownField(host.Path);
    if (!host.Exists) out << " (missing)";
  }
  out << '\n';
}

// The lines of one looked-up CRC: one per copy, or that it has none.
void PrintCopies(const FindRun& run, const std::string& prefix,
                 const std::string& crc, const std::vector<FoundCopy>& copies,
                 std::ostream& out) {
  if (copies.empty()) out << prefix << crc << ": not in the catalogue\n";
  for (const FoundCopy& c : copies) PrintCopyLine(run, prefix, c, out);
}

// The copies as a JSON array.
std::string CopiesJson(const FindRun& run, const std::vector<FoundCopy>& copies) {
  std::ostringstream out;
  out << '[';
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const FoundCopy& c = copies[i];
    if (i) out << ',';
    out << "{\"key\":" << JsonString(DecodeField(c.Key))
        << ",\"record\":" << c.RecordNumber
        << ",\"name\":" << JsonString(DecodeField(TrimRight(c.Record.Name)))
        << ",\"member_date\":" << JsonString(DecodeField(c.Record.MemberDate))
        << ",\"run_date\":" << JsonString(DecodeField(c.Record.RunDate))
        << ",\"path\":" << JsonString(DecodeField(c.Path));
    if (run.Options.HostPaths) {
      HostInfo host = HostOf(c.Path);
      out << ",\"host_path\":" << JsonString(DecodeField(host.Path))
          << ",\"host_exists\":" << (host.Exists ? "true" : "false");
    }
    out << '}';
  }
  out << ']';
  return out.str();
}

// One member of an archive given as a FILE argument, as the indexer would
// catalogue it: the name without its folders, the CRC of its header.
struct ArchiveMember {
  std::string Name;
  std::string Crc;
};

// The members of a ZIP archive that the indexer catalogues, in archive
// order. 0, or the reader's status.
int ListMembers(std::string_view dos_path, std::vector<ArchiveMember>& members) {
  members.clear();
  int status = 0;
  ArchiveReader reader;
  OpenArchive(reader, dos_path, "*.*", status);
  // An archive holds far fewer entries than this; the bound keeps a
  // damaged one from running on.
  for (int n = 0; status == 0 && n < 1000000; ++n) {
    std::string name(4096, '\0');
    int length = 0;
    EntryName(reader, name, length);
    name.resize(static_cast<std::size_t>(
        std::clamp(length, 0, static_cast<int>(name.size()))));
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::int32_t crc = 0;
    EntryCrc(reader, crc);
    std::string crc_text = CrcText(static_cast<std::uint32_t>(crc));
    if (IsCataloguedMember(name, crc_text))
      members.push_back({name, std::move(crc_text)});
    NextEntry(reader, status);
  }
  int opened = members.empty() && status != -1 ? status : 0;
  CloseArchive(reader);
  return opened;
}

// Looks up one argument. 0 found, 1 not found, 2 error (written to err).
int LookupArgument(FindRun& run, const std::string& arg, std::ostream& out,
                   std::ostream& err) {
  bool as_file;
  // A CRC may come with blanks or tabs around it (pasted, or cut from a
  // table); a file name is taken exactly as given.
  const std::string crc_arg = TrimBlanks(arg);
  // The argument as lines and messages show it: a file name from a list
  // may hold control characters too.
  const std::string shown = ControlsShown(arg);
  if (run.Options.Kind == FindOptions::kCrc) {
    if (!IsCrcText(crc_arg)) {
      err << "morvfind: " << shown << ": not a CRC (8 hexadecimal digits)\n";
      return 2;
    }
    as_file = false;
  } else if (run.Options.Kind == FindOptions::kFile) {
    as_file = true;
  } else {
    as_file = true;
    if (IsCrcText(crc_arg)) {
      DosFile f;
      if (DosOpen(DosPathFromHost(arg), kAccessRead, kShareDenyNone, f) == 0)
        DosClose(f);
      else
        as_file = false;
    }
  }
  std::string crc;
  if (as_file) {
    std::uint32_t value = 0;
    int rc = FileCrc32(DosPathFromHost(arg), value);
    if (rc == kErrNoMoreFiles) {
      // Empty files are never catalogued.
      if (run.Options.Json)
        out << "{\"query\":" << JsonString(DecodeField(arg))
            << ",\"kind\":\"file\",\"crc\":null,\"copies\":[]}\n";
      else
        out << shown << ": empty file, not in the catalogue\n";
      return 1;
    }
    if (rc != 0) {
      err << "morvfind: " << shown << ": cannot read: " << DosErrorText(rc);
      // Directories, FIFOs and devices are refused as access denied.
      if (rc == kErrAccessDenied) err << " (or not a regular file)";
      if ((rc == kErrFileNotFound || rc == kErrPathNotFound) &&
          run.Options.Kind == FindOptions::kAuto)
        err << "; nor is it a CRC (8 hexadecimal digits)";
      err << '\n';
      return 2;
    }
    crc = CrcText(value);
  } else {
    crc = UpperAscii(crc_arg);
  }
  std::vector<FoundCopy> copies;
  std::string message;
  int rc = FindCopies(run, crc, copies, message);
  if (rc != 0) {
    err << "morvfind: " << message << '\n';
    return 2;
  }
  bool found = !copies.empty(), failed = false;
  std::string json;
  if (run.Options.Json) {
    json = "{\"query\":" + JsonString(DecodeField(arg)) +
           ",\"kind\":" + (as_file ? "\"file\"" : "\"crc\"") +
           ",\"crc\":" + JsonString(crc) +
           ",\"copies\":" + CopiesJson(run, copies);
  } else {
    PrintCopies(run, as_file ? shown + ": " : "", crc, copies, out);
  }
  if (as_file && run.Options.Members) {
    // An archive is catalogued by its members, never as a whole.
    std::vector<ArchiveMember> members;
    ListMembers(DosPathFromHost(arg), members);
    if (run.Options.Json) json += ",\"members\":[";
    for (std::size_t i = 0; i < members.size(); ++i) {
      const ArchiveMember& m = members[i];
      std::vector<FoundCopy> mine;
      if (FindCopies(run, m.Crc, mine, message) != 0) {
        err << "morvfind: " << message << '\n';
        failed = true;
      }
      if (!mine.empty()) found = true;
      if (run.Options.Json) {
        json += std::string(i ? "," : "") + "{\"name\":" +
                JsonString(DecodeField(m.Name)) + ",\"crc\":" +
                JsonString(m.Crc) + ",\"copies\":" + CopiesJson(run, mine) +
                "}";
      } else {
        PrintCopies(run, shown + "(" + ShownField(m.Name) + "): ", m.Crc, mine,
                    out);
      }
    }
    if (run.Options.Json) json += "]";
  }
  if (run.Options.Json) out << json << "}\n";
  return failed ? 2 : found ? 0 : 1;
}

// ---- Check -------------------------------------------------------------------

struct Checker {
  FindRun* run = nullptr;
  std::ostream* out = nullptr;
  long problems = 0;
  DosFile ndx;
  std::uint64_t ndx_length = 0;
  std::uint32_t root = 0;
  std::uint64_t grid_limit = 0;      // node positions must lie below this
  std::vector<unsigned char> state;  // per grid node: 0 unseen, 1 tree, 2 free
  int leaf_depth = -1;
  std::vector<std::pair<std::string, std::int32_t>> keys;  // in tree order
  std::string last_key;  // greatest key met so far in the walk
  bool have_last = false;
};

void Problem(Checker& ck, const std::string& text) {
  ++ck.problems;
  *ck.out << text << '\n';
}

std::string NodeName(std::uint64_t pos) {
  return "MORV.NDX: node at " + std::to_string(pos);
}

// True when pos is a node position of the grid inside the file.
bool OnGrid(const Checker& ck, std::uint64_t pos) {
  return pos >= 16 && (pos - 16) % kNodeSize == 0 &&
         pos + kNodeSize <= ck.grid_limit;
}

// True when pos, named by from, is a node position inside the file; else
// one problem says so.
bool NamesNode(Checker& ck, std::uint64_t pos, const std::string& from) {
  if (OnGrid(ck, pos)) return true;
  Problem(ck, "MORV.NDX: " + from + " names position " + std::to_string(pos) +
                  ", which is not a node position inside the file");
  return false;
}

void CheckNode(Checker& ck, std::uint32_t pos, int depth,
               const std::string* low, const std::string* high,
               const std::string& parent) {
  if (!NamesNode(ck, pos, parent)) return;
  std::size_t index = (pos - 16) / kNodeSize;
  if (ck.state[index] != 0) {
    Problem(ck, "MORV.NDX: " + parent + " names node " + std::to_string(pos) +
                    ", which is already part of the tree (a cycle or a "
                    "shared node)");
    return;
  }
  ck.state[index] = 1;
  if (depth > kMaxLevels) {
    Problem(ck, NodeName(pos) + ": lies at level " + std::to_string(depth) +
                    ", deeper than the " + std::to_string(kMaxLevels) +
                    " levels a search may read");
    return;
  }
  unsigned char node[kNodeSize];
  std::size_t got = 0;
  int rc = DosReadAt(ck.ndx, pos, node, kNodeSize, got);
  if (rc != 0 || got != static_cast<std::size_t>(kNodeSize)) {
    Problem(ck, NodeName(pos) + ": cannot be read");
    return;
  }
  std::uint32_t own = Le32(node);
  std::uint32_t leftmost = Le32(node + 4);
  int count = Le16(node + 8);
  if (own != pos)
    Problem(ck, NodeName(pos) + ": its own-position field reads " +
                    std::to_string(own));
  if (count > kMaxKeysPerNode) {
    Problem(ck, NodeName(pos) + ": key count " + std::to_string(count) +
                    " is above " + std::to_string(kMaxKeysPerNode));
    return;
  }
  if (pos == ck.root) {
    if (count < 1) Problem(ck, NodeName(pos) + ": the root holds no key");
  } else if (count < kOrder) {
    Problem(ck, NodeName(pos) + ": key count " + std::to_string(count) +
                    " is below " + std::to_string(kOrder));
  }
  bool leaf = leftmost == 0;
  for (int i = 0; i < count; ++i) {
    std::uint32_t right = Le32(node + 10 + i * kSlotSize + kKeyLength + 4);
    if (leaf && right != 0) {
      Problem(ck, NodeName(pos) + " slot " + std::to_string(i) +
                      ": a leaf slot with right child " +
                      std::to_string(right));
      return;
    }
    if (!leaf && right == 0) {
      Problem(ck, NodeName(pos) + " slot " + std::to_string(i) +
                      ": an inner slot without a right child");
      return;
    }
  }
  if (leaf) {
    if (ck.leaf_depth < 0) ck.leaf_depth = depth;
    if (depth != ck.leaf_depth)
      Problem(ck, NodeName(pos) + ": a leaf at level " +
                      std::to_string(depth) + ", other leaves at level " +
                      std::to_string(ck.leaf_depth));
  }
  // In-order: leftmost child, then each key followed by its right child.
  if (!leaf) {
    std::string first(reinterpret_cast<const char*>(node + 10), kKeyLength);
    CheckNode(ck, leftmost, depth + 1, low, count > 0 ? &first : high,
              "node " + std::to_string(pos) + " (leftmost child)");
  }
  for (int i = 0; i < count; ++i) {
    const unsigned char* slot = node + 10 + i * kSlotSize;
    std::string key(reinterpret_cast<const char*>(slot), kKeyLength);
    std::int32_t value = static_cast<std::int32_t>(Le32(slot + kKeyLength));
    std::string where = NodeName(pos) + " slot " + std::to_string(i) +
                        " (key " + KeyText(key) + ")";
    if (ck.have_last && key <= ck.last_key)
      Problem(ck, where + ": not above the key " + KeyText(ck.last_key) +
                      " before it in key order");
    else if (low && key <= *low)
      Problem(ck, where + ": not above the key " + KeyText(*low) +
                      " of its parent");
    if (high && key >= *high)
      Problem(ck, where + ": not below the key " + KeyText(*high) +
                      " of its parent");
    if (!IsCatalogueKey(key))
      Problem(ck, where + ": not 8 upper-case hexadecimal digits and a "
                          "suffix 0000 to 1000");
    if (!ck.have_last || key > ck.last_key) {
      ck.last_key = key;
      ck.have_last = true;
    }
    ck.keys.emplace_back(key, value);
    if (!leaf) {
      std::uint32_t right = Le32(slot + kKeyLength + 4);
      std::string next_key;
      const std::string* next = high;
      if (i + 1 < count) {
        next_key.assign(reinterpret_cast<const char*>(slot + kSlotSize),
                        kKeyLength);
        next = &next_key;
      }
      CheckNode(ck, right, depth + 1, &key, next,
                "node " + std::to_string(pos) + " slot " + std::to_string(i));
    }
  }
}

void CheckFreeList(Checker& ck, std::uint32_t head) {
  std::uint32_t pos = head;
  std::string from = "the free-list head";
  std::size_t steps = 0;
  while (pos != 0) {
    if (!NamesNode(ck, pos, from)) return;
    std::size_t index = (pos - 16) / kNodeSize;
    if (ck.state[index] == 1) {
      Problem(ck, "MORV.NDX: " + from + " names node " + std::to_string(pos) +
                      ", which is part of the tree");
      return;
    }
    if (ck.state[index] == 2 || ++steps > ck.state.size()) {
      Problem(ck, "MORV.NDX: " + from + " names node " + std::to_string(pos) +
                      " again: the free list runs in a cycle");
      return;
    }
    ck.state[index] = 2;
    unsigned char head_bytes[8];
    std::size_t got = 0;
    if (DosReadAt(ck.ndx, pos, head_bytes, 8, got) != 0 || got != 8) {
      Problem(ck, NodeName(pos) + " (free): cannot be read");
      return;
    }
    from = "free node " + std::to_string(pos);
    pos = Le32(head_bytes + 4);
  }
}

}  // namespace

// ---- Texts ---------------------------------------------------------------------

bool IsCrcText(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
          (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

namespace {

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

const std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
    0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
    0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
    0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B,
    0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string DecodeField(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes)
    AppendUtf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  return out;
}

std::string ShownField(std::string_view bytes) {
  return ControlsShown(DecodeField(bytes));
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string JsonString(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string OuterArchivePath(std::string_view stored_path) {
  if (stored_path.empty() || stored_path[0] != '(')
    return std::string(stored_path);
  // "(" member ") " outer path. A member name is a plain name without "\";
  // prefer the ") " after which a drive or a "\" begins the outer path.
  std::size_t first = std::string_view::npos;
  for (std::size_t p = stored_path.find(") ", 1); p != std::string_view::npos;
       p = stored_path.find(") ", p + 1)) {
    if (first == std::string_view::npos) first = p;
    std::string_view rest = stored_path.substr(p + 2);
    if ((rest.size() >= 2 && rest[1] == ':') ||
        (!rest.empty() && rest[0] == '\\'))
      return std::string(rest);
    if (stored_path.substr(1, p - 1).find('\\') != std::string_view::npos)
      break;
  }
  if (first == std::string_view::npos) return std::string(stored_path);
  return std::string(stored_path.substr(first + 2));
}

// ---- Options and catalogue -------------------------------------------------------

int ParseFindOptions(const std::vector<std::string>& args, FindOptions& options,
                     std::string& message) {
  options = FindOptions();
  bool only_arguments = false;
  int actions = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (only_arguments || a.empty() || a[0] != '-' || a == "-") {
      options.Arguments.push_back(a);
      continue;
    }
    auto value = [&](std::string& into) {
      std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        into = a.substr(eq + 1);
        return true;
      }
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string name = a.substr(0, a.find('='));
    if (a == "--") {
      only_arguments = true;
    } else if (a == "--help" || a == "-h") {
      options.Action = FindOptions::kHelp;
      return 0;
    } else if (a == "--version" || a == "-V") {
      options.Action = FindOptions::kVersion;
      return 0;
    } else if (name == "--catalogue" || name == "--catalog") {
      // An empty directory would silently mean "the one of MORV.CFG".
      if (!value(options.CatalogueArg) || options.CatalogueArg.empty()) {
        message = "--catalogue needs a directory";
        return 2;
      }
    } else if (a == "--crc") {
      options.Kind = FindOptions::kCrc;
    } else if (a == "--file") {
      options.Kind = FindOptions::kFile;
    } else if (a == "--members") {
      options.Members = true;
    } else if (a == "--host-paths") {
      options.HostPaths = true;
    } else if (a == "--json") {
      options.Json = true;
    } else if (a == "--check") {
      options.Action = FindOptions::kCheck;
      ++actions;
    } else if (a == "--stats") {
      options.Action = FindOptions::kStats;
      ++actions;
    } else if (name == "--export") {
      if (!value(options.ExportFormat)) {
        message = "--export needs a format: csv or jsonl";
        return 2;
      }
      if (options.ExportFormat != "csv" && options.ExportFormat != "jsonl") {
        message = "--export: unknown format \"" + options.ExportFormat +
                  "\" (csv or jsonl)";
        return 2;
      }
      options.Action = FindOptions::kExport;
      ++actions;
    } else {
      message = "unknown option " + a + " (see --help)";
      return 2;
    }
  }
  if (actions > 1) {
    message = "--check, --stats and --export exclude each other";
    return 2;
  }
  if (options.Action != FindOptions::kLookup && !options.Arguments.empty()) {
    message = "--check, --stats and --export take no CRC or file arguments";
    return 2;
  }
  if (options.Action == FindOptions::kLookup && options.Arguments.empty()) {
    message = "nothing to look up: give a CRC, a file or - (see --help)";
    return 2;
  }
  return 0;
}

int ReadConfigDirectory(std::string_view config_path, std::string& directory,
                        std::string& message) {
  DosFile f;
  int rc = DosOpen(config_path, kAccessRead, kShareDenyNone, f);
  if (rc != 0) {
    message = HostPath(config_path) + ": " + DosErrorText(rc) +
              " (give the catalogue with --catalogue DIR)";
    return 2;
  }
  TextReader reader;
  reader.file = &f;
  std::string line1, line2;
  int r1 = ReadTextLine(reader, line1);
  int r2 = r1 == 0 ? ReadTextLine(reader, line2) : r1;
  DosClose(f);
  if (r1 != 0 || r2 != 0) {
    message = HostPath(config_path) +
              (r2 == kErrNoMoreFiles ? ": has no second line (the catalogue "
                                       "directory)"
                                     : ": " + DosErrorText(r2));
    return 2;
  }
  std::string dir = UpperAscii(line2);
  std::replace(dir.begin(), dir.end(), '/', '\\');
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  directory = dir;
  return 0;
}

void SetCataloguePaths(FindRun& run, std::string_view directory) {
  run.CatalogueDirectory = std::string(directory);
  run.IndexPath = run.CatalogueDirectory + "\\MORV.NDX";
  run.RecordFilePath = run.CatalogueDirectory + "\\MORV.DAT";
  run.PathStorePath = run.CatalogueDirectory + "\\MORV.PTH";
  run.IndexName = HostPath(run.IndexPath);
  run.RecordFileName = HostPath(run.RecordFilePath);
  run.PathStoreName = HostPath(run.PathStorePath);
}

int LocateCatalogue(FindRun& run, std::string& message) {
  if (!run.Options.CatalogueArg.empty()) {
    std::string dir = DosPathFromHost(run.Options.CatalogueArg);
    // "/" becomes "" : the paths then read "\MORV.NDX", not "\\MORV.NDX".
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    SetCataloguePaths(run, dir);
    return 0;
  }
  std::string program = ProgramPath();
  int p = LastCharPos(1, '\\', program);
  std::string config = program.substr(0, p);
  if (config.empty() || config.back() != '\\') config += '\\';
  config += "MORV.CFG";
  std::string dir;
  int rc = ReadConfigDirectory(config, dir, message);
  if (rc != 0) return rc;
  SetCataloguePaths(run, dir);
  return 0;
}

int OpenCatalogue(FindRun& run, std::string& message) {
  CloseCatalogue(run);
  run.WorkArea.assign(
      static_cast<std::size_t>(BtreeSize(kKeyLength, kOrder, kHeightFactor)) +
          1,
      0);
  if (OpenForReading(run.IndexPath, run.IndexName, run.IndexFile, message) != 0)
    return 2;
  // The root is noted before the index routines read the header, so that a
  // root moved in between is seen at the first lookup.
  run.RootSeen = CurrentRoot(run);
  int code = BtreeOpenReadOnly(run.IndexPath, kKeyLength, kOrder,
                               kHeightFactor, run.WorkArea.data());
  if (code != 0) {
    message = run.IndexName + ": " + IndexErrorText(code) + " (see --check)";
    CloseCatalogue(run);
    return 2;
  }
  run.IndexOpen = true;
  if (OpenForReading(run.RecordFilePath, run.RecordFileName, run.RecordFile,
                     message) != 0 ||
      OpenForReading(run.PathStorePath, run.PathStoreName, run.PathStore,
                     message) != 0) {
    CloseCatalogue(run);
    return 2;
  }
  return 0;
}

void CloseCatalogue(FindRun& run) {
  if (run.IndexOpen) BtreeClose(run.WorkArea.data());
  run.IndexOpen = false;
  if (run.IndexFile.fd >= 0) DosClose(run.IndexFile);
  if (run.RecordFile.fd >= 0) DosClose(run.RecordFile);
  if (run.PathStore.fd >= 0) DosClose(run.PathStore);
}

// ---- Lookups -----------------------------------------------------------------------

int ReadCopy(FindRun& run, std::string_view key, std::int32_t record_number,
             FoundCopy& copy, std::string& message) {
  copy = FoundCopy();
  copy.Key = std::string(key);
  copy.RecordNumber = record_number;
  if (record_number < 1) {
    message = run.IndexName + ": key " + KeyText(key) + " names record " +
              std::to_string(record_number);
    return 2;
  }
  char bytes[kRecordSize];
  std::size_t got = 0;
  int rc = DosReadAt(run.RecordFile,
                    static_cast<std::uint64_t>(record_number - 1) * kRecordSize,
                    bytes, kRecordSize, got);
  if (rc != 0) {
    message = run.RecordFileName + ": record " + std::to_string(record_number) +
              ": " + DosErrorText(rc);
    return 2;
  }
  if (got < static_cast<std::size_t>(kRecordSize)) return 1;
  copy.Record = DecodeRecord(std::string_view(bytes, kRecordSize));
  if (copy.Record.Crc.compare(0, 8, key.substr(0, 8)) != 0) {
    message = run.RecordFileName + ": record " + std::to_string(record_number) +
              " of key " + KeyText(key) + " holds the CRC " +
              KeyText(copy.Record.Crc);
    return 2;
  }
  std::int32_t pos = copy.Record.PathPosition;
  std::int16_t len = copy.Record.PathLength;
  if (len < 0 || (len > 0 && pos < 1)) {
    message = run.RecordFileName + ": record " + std::to_string(record_number) +
              ": path position " + std::to_string(pos) + ", length " +
              std::to_string(len);
    return 2;
  }
  copy.Path.resize(static_cast<std::size_t>(len));
  if (len > 0) {
    rc = DosReadAt(run.PathStore, static_cast<std::uint64_t>(pos - 1),
                  copy.Path.data(), copy.Path.size(), got);
    if (rc != 0 || got != copy.Path.size()) {
      message = run.PathStoreName + ": path of record " +
                std::to_string(record_number) + " (position " +
                std::to_string(pos) + ", length " + std::to_string(len) +
                "): " + (rc != 0 ? DosErrorText(rc) : "beyond the end");
      return 2;
    }
  }
  return 0;
}

int FindCopies(FindRun& run, std::string_view crc, std::vector<FoundCopy>& copies,
               std::string& message) {
  int code = 0;
  if (CurrentRoot(run) != run.RootSeen) ReopenIndex(run);
  const int tries = run.IndexSuspect ? 1 : kLookupTries;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) {
      // A build run may be between the writes of one split: look again.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ReopenIndex(run);
    }
    code = LookupOnce(run, crc, copies, message);
    if (code == 0) {
      run.IndexSuspect = false;
      return 0;
    }
    if (code == -3) return 2;
  }
  run.IndexSuspect = true;
  copies.clear();
  message = run.IndexName + ": " + std::string(crc) + ": " +
            (code == -2 ? std::string("keys out of order (the index is damaged; "
                                      "see --check)")
                        : IndexErrorText(code) + " (see --check)");
  return 2;
}

// ---- Check, stats, export ----------------------------------------------------------

long CheckCatalogue(FindRun& run, std::ostream& out, std::string& message) {
  Checker ck;
  ck.run = &run;
  ck.out = &out;
  DosFile dat, pth;
  std::uint64_t dat_length = 0, pth_length = 0;
  if (OpenForReading(run.IndexPath, run.IndexName, ck.ndx, message) != 0 ||
      OpenForReading(run.RecordFilePath, run.RecordFileName, dat, message) != 0 ||
      OpenForReading(run.PathStorePath, run.PathStoreName, pth, message) != 0) {
    for (DosFile* f : {&ck.ndx, &dat, &pth})
      if (f->fd >= 0) DosClose(*f);
    return -1;
  }
  DosLength(ck.ndx, ck.ndx_length);
  DosLength(dat, dat_length);
  DosLength(pth, pth_length);

  // Header.
  unsigned char header[16];
  std::size_t got = 0;
  if (DosReadAt(ck.ndx, 0, header, 16, got) != 0 || got != 16) {
    Problem(ck, "MORV.NDX: " + std::to_string(ck.ndx_length) +
                    " bytes, too short for the 16-byte header");
  } else {
    std::uint32_t next_free = Le32(header);
    ck.root = Le32(header + 4);
    std::uint32_t free_head = Le32(header + 8);
    int key_length = Le16(header + 12), order = Le16(header + 14);
    if (key_length != kKeyLength)
      Problem(ck, "MORV.NDX: header: key length " +
                      std::to_string(key_length) + ", not 12");
    if (order != kOrder)
      Problem(ck, "MORV.NDX: header: order " + std::to_string(order) +
                      ", not 20");
    if (next_free < 16 || (next_free - 16) % kNodeSize != 0)
      Problem(ck, "MORV.NDX: header: next free position " +
                      std::to_string(next_free) +
                      " is not a node position");
    if (next_free != ck.ndx_length)
      Problem(ck, "MORV.NDX: header: next free position " +
                      std::to_string(next_free) + ", but the file is " +
                      std::to_string(ck.ndx_length) + " bytes long");
    ck.grid_limit = std::min<std::uint64_t>(next_free, ck.ndx_length);
    if (ck.grid_limit < 16) ck.grid_limit = 16;
    ck.state.assign((ck.grid_limit - 16) / kNodeSize, 0);
    if (key_length == kKeyLength && order == kOrder) {
      if (ck.root != 0)
        CheckNode(ck, ck.root, 1, nullptr, nullptr, "the header's root");
      CheckFreeList(ck, free_head);
      // Nodes cut off from the tree: the first few by name, then a count.
      std::size_t orphans = 0;
      for (std::size_t i = 0; i < ck.state.size(); ++i) {
        if (ck.state[i] != 0) continue;
        if (++orphans <= 10)
          Problem(ck, NodeName(16 + i * kNodeSize) +
                          ": neither in the tree nor on the free list");
        else
          ++ck.problems;
      }
      if (orphans > 10)
        out << "MORV.NDX: " << orphans - 10
            << " more nodes neither in the tree nor on the free list\n";
    }
  }

  // Records.
  std::uint64_t records = dat_length / kRecordSize;
  if (dat_length % kRecordSize != 0)
    Problem(ck, "MORV.DAT: " + std::to_string(dat_length % kRecordSize) +
                    " bytes after the last whole record (" +
                    std::to_string(records) + " records): truncated or "
                    "extended");
  std::vector<std::uint64_t> owner(records, 0);  // index into keys + 1
  for (std::size_t k = 0; k < ck.keys.size(); ++k) {
    const std::string& key = ck.keys[k].first;
    std::int32_t number = ck.keys[k].second;
    std::string where = "MORV.DAT: key " + KeyText(key) + ", record " +
                        std::to_string(number);
    if (number < 1 || static_cast<std::uint64_t>(number) > records) {
      Problem(ck, where + ": not in the file of " + std::to_string(records) +
                      " records");
      continue;
    }
    if (owner[number - 1] != 0) {
      Problem(ck, where + ": also named by key " +
                      KeyText(ck.keys[owner[number - 1] - 1].first));
      continue;
    }
    owner[number - 1] = k + 1;
    char bytes[kRecordSize];
    if (DosReadAt(dat, static_cast<std::uint64_t>(number - 1) * kRecordSize,
                 bytes, kRecordSize, got) != 0 ||
        got != static_cast<std::size_t>(kRecordSize)) {
      Problem(ck, where + ": cannot be read");
      continue;
    }
    CatalogueRecord r = DecodeRecord(std::string_view(bytes, kRecordSize));
    if (r.Crc.compare(0, 8, key, 0, 8) != 0)
      Problem(ck, where + ": its CRC field reads " + KeyText(r.Crc));
    if (r.PathLength < 0 || r.PathPosition < 1 ||
        static_cast<std::uint64_t>(r.PathPosition) - 1 + r.PathLength >
            pth_length)
      Problem(ck, "MORV.PTH: key " + KeyText(key) + ", record " +
                      std::to_string(number) + ": path at " +
                      std::to_string(r.PathPosition) + " of length " +
                      std::to_string(r.PathLength) +
                      " is not inside the file of " +
                      std::to_string(pth_length) + " bytes");
  }
  std::uint64_t unkeyed = 0;
  for (std::uint64_t n = 0; n < records; ++n)
    if (owner[n] == 0) ++unkeyed;
  if (unkeyed > 0)
    out << "note: " << unkeyed
        << " records are named by no key (a build run that stopped between "
           "a record and its key leaves such records)\n";
  // A build run appends to every file with each row: problems seen while it
  // writes may be states between its writes.
  std::uint64_t ndx_now = 0, dat_now = 0, pth_now = 0;
  DosLength(ck.ndx, ndx_now);
  DosLength(dat, dat_now);
  DosLength(pth, pth_now);
  if (ndx_now != ck.ndx_length || dat_now != dat_length || pth_now != pth_length)
    out << "note: the catalogue grew while it was checked (a build run is "
           "writing it); run --check again when no build run is writing\n";
  DosClose(ck.ndx);
  DosClose(dat);
  DosClose(pth);
  return ck.problems;
}

int PrintStats(FindRun& run, std::ostream& out, std::string& message) {
  std::uint64_t keys = 0, distinct = 0, missing = 0, run_length = 0;
  std::string current;
  std::vector<std::pair<std::uint64_t, std::string>> counts;
  auto close_group = [&]() {
    if (run_length > 0) counts.emplace_back(run_length, current);
  };
  int rc = WalkKeys(
      run,
      [&](const std::string& key, std::int32_t value) {
        ++keys;
        std::string crc = key.substr(0, 8);
        if (keys == 1 || crc != current) {
          close_group();
          current = crc;
          run_length = 0;
          ++distinct;
        }
        ++run_length;
        char probe[kRecordSize];
        std::size_t got = 0;
        if (value < 1 ||
            DosReadAt(run.RecordFile,
                     static_cast<std::uint64_t>(value - 1) * kRecordSize, probe,
                     kRecordSize, got) != 0 ||
            got != static_cast<std::size_t>(kRecordSize))
          ++missing;
        return 0;
      },
      message);
  if (rc != 0) return rc;
  close_group();

  // Height: follow the leftmost children from the root, at most 8 levels.
  int height = 0;
  std::uint64_t ndx_length = 0, dat_length = 0, pth_length = 0;
  DosLength(run.IndexFile, ndx_length);
  unsigned char buf[16];
  std::size_t got = 0;
  if (DosReadAt(run.IndexFile, 0, buf, 16, got) == 0 && got == 16) {
    std::uint32_t pos = Le32(buf + 4);
    while (pos != 0 && height <= kMaxLevels) {
      ++height;
      if (DosReadAt(run.IndexFile, pos, buf, 8, got) != 0 || got != 8) break;
      pos = Le32(buf + 4);
    }
  }
  DosLength(run.RecordFile, dat_length);
  DosLength(run.PathStore, pth_length);

  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  out << "keys:            " << keys << '\n'
      << "records:         " << dat_length / kRecordSize << '\n'
      << "distinct CRCs:   " << distinct << '\n'
      << "keys without record: " << missing << '\n'
      << "tree height:     " << height << '\n'
      << "MORV.NDX:        " << ndx_length << " bytes\n"
      << "MORV.DAT:        " << dat_length << " bytes\n"
      << "MORV.PTH:        " << pth_length << " bytes\n"
      << "most copies:\n";
  for (std::size_t i = 0; i < counts.size() && i < 10; ++i) {
    if (counts[i].first < 2) break;
    out << "  " << counts[i].second << "  " << counts[i].first << '\n';
  }
  if (counts.empty() || counts[0].first < 2)
    out << "  (no CRC has more than one copy)\n";
  return 0;
}

int ExportCatalogue(FindRun& run, std::string_view format, std::ostream& out,
                    std::string& message) {
  bool csv = format == "csv";
  if (csv)
    out << "key,record,crc,name,member_date,run_date,path_position,"
           "path_length,path\n";
  std::string first_problem;
  int rc = WalkKeys(
      run,
      [&](const std::string& key, std::int32_t value) {
        if (!out) return 2;  // the output is gone: stop walking
        FoundCopy c;
        std::string why;
        int r = ReadCopy(run, key, value, c, why);
        if (r == 1) return 0;  // record not (yet) written
        if (r == 2) {
          if (first_problem.empty()) first_problem = why;
          return 0;
        }
        std::string fields[9] = {DecodeField(key),
                                 std::to_string(value),
                                 DecodeField(c.Record.Crc),
                                 DecodeField(TrimRight(c.Record.Name)),
                                 DecodeField(c.Record.MemberDate),
                                 DecodeField(c.Record.RunDate),
                                 std::to_string(c.Record.PathPosition),
                                 std::to_string(c.Record.PathLength),
                                 DecodeField(c.Path)};
        if (csv) {
          for (int i = 0; i < 9; ++i)
            out << (i ? "," : "") << CsvField(fields[i]);
          out << '\n';
        } else {
          out << "{\"key\":" << JsonString(fields[0])
              << ",\"record\":" << fields[1]
              << ",\"crc\":" << JsonString(fields[2])
              << ",\"name\":" << JsonString(fields[3])
              << ",\"member_date\":" << JsonString(fields[4])
              << ",\"run_date\":" << JsonString(fields[5])
              << ",\"path_position\":" << fields[6]
              << ",\"path_length\":" << fields[7]
              << ",\"path\":" << JsonString(fields[8]) << "}\n";
        }
        return 0;
      },
      message);
  if (rc != 0) return rc;
  if (!first_problem.empty()) {
    message = first_problem + " (and maybe more; see --check)";
    return 2;
  }
  return 0;
}

// ---- The program -------------------------------------------------------------------

namespace {

// True while a first build run is creating the catalogue: the index exists
// but has no header yet, or the record file or path store (created after
// it) is not there yet.
bool CatalogueBeingCreated(FindRun& run) {
  DosFile f;
  if (DosOpen(run.IndexPath, kAccessRead, kShareDenyNone, f) != 0) return false;
  std::uint64_t length = 0;
  DosLength(f, length);
  DosClose(f);
  return length < 16 || !Opens(run.RecordFilePath) || !Opens(run.PathStorePath);
}

// The longest line of a list on standard input: longer than any host path.
constexpr std::size_t kMaxListLine = 4096;

// Reads one line of a list (without its "\n"). A line longer than
// kMaxListLine is read to its end but not kept, and too_long is set, so an
// input without line ends (/dev/zero) cannot fill the memory. False at the
// end of the input.
bool ReadListLine(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buf ? buf->sbumpc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    if (line.size() < kMaxListLine)
      line += static_cast<char>(c);
    else
      too_long = true;
  }
}

// Flushes out; false, with a message, when some output was not written (a
// full disk, or a closed pipe while SIGPIPE is ignored): the answer is then
// incomplete and must not end with a success status.
bool OutputWritten(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return true;
  err << "morvfind: cannot write the output\n";
  return false;
}

int OpenCatalogueWaiting(FindRun& run, std::string& message) {
  for (int attempt = 0;; ++attempt) {
    int rc = OpenCatalogue(run, message);
    if (rc == 0 || attempt >= 25 || !CatalogueBeingCreated(run)) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

}  // namespace

int RunFind(const std::vector<std::string>& args, std::istream& in,
            std::ostream& out, std::ostream& err) {
  FindRun run;
  std::string message;
  if (ParseFindOptions(args, run.Options, message) != 0) {
    err << "morvfind: " << message << '\n';
    return 2;
  }
  if (run.Options.Action == FindOptions::kHelp) {
    out << kHelpText;
    return 0;
  }
  if (run.Options.Action == FindOptions::kVersion) {
    out << kVersionText;
    return 0;
  }
  if (LocateCatalogue(run, message) != 0) {
    err << "morvfind: " << message << '\n';
    return 2;
  }
  if (run.Options.Action == FindOptions::kCheck) {
    long problems = CheckCatalogue(run, out, message);
    if (problems < 0) {
      err << "morvfind: " << message << '\n';
      return 2;
    }
    if (problems == 0) out << "catalogue sound\n";
    else out << problems << (problems == 1 ? " problem\n" : " problems\n");
    if (!OutputWritten(out, err)) return 2;
    return problems == 0 ? 0 : 1;
  }
  if (OpenCatalogueWaiting(run, message) != 0) {
    err << "morvfind: " << message << '\n';
    return 2;
  }
  int status = 0;
  if (run.Options.Action == FindOptions::kStats ||
      run.Options.Action == FindOptions::kExport) {
    int rc = run.Options.Action == FindOptions::kStats
                 ? PrintStats(run, out, message)
                 : ExportCatalogue(run, run.Options.ExportFormat, out, message);
    if (rc != 0) {
      out.flush();
      // A stopped output is reported once, below, not as a catalogue fault.
      if (out) err << "morvfind: " << message << '\n';
      status = 2;
    }
  } else {
    bool found = false, error = false;
    auto one = [&](const std::string& arg) {
      int r = LookupArgument(run, arg, out, err);
      if (r == 0) found = true;
      if (r == 2) error = true;
    };
    for (const std::string& arg : run.Options.Arguments) {
      if (!out) break;
      if (arg != "-") {
        one(arg);
        continue;
      }
      std::string line;
      bool too_long = false;
      long number = 0;
      while (out && ReadListLine(in, line, too_long)) {
        ++number;
        if (too_long) {
          err << "morvfind: line " << number << " of the list is longer than "
              << kMaxListLine << " bytes (no file name or CRC is): passed over\n";
          error = true;
          continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines of nothing but blanks are passed over like empty ones.
        if (!TrimBlanks(line).empty()) one(line);
      }
    }
    status = error ? 2 : found ? 0 : 1;
  }
  if (!OutputWritten(out, err)) status = 2;
  CloseCatalogue(run);
  return status;
}

}  // namespace morv
