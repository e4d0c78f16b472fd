// morvfind, the program: the catalogue's place, the actions (lookups,
// --check, --stats, --export) and the exit status.
#include "find/find.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>
#include <unordered_map>

#include "catalogue/check.h"
#include "catalogue/record_details.h"
#include "dos/fileutil/fileutil.h"
#include "find/actions.h"
#include "find/against.h"
#include "find/archive_members.h"
#include "find/dat_file.h"
#include "find/held_details.h"
#include "find/repair.h"
#include "find/report.h"

namespace morv {
namespace {

// The exit statuses (find.h).
constexpr int kExitFound = 0;
constexpr int kExitNothing = 1;
constexpr int kExitError = 2;

// While a first build run creates the catalogue, the open is tried this
// often, with this pause between the tries.
constexpr int kCreationTries = 25;
constexpr auto kCreationPause = std::chrono::milliseconds(4);
// The longest line of a list on standard input: longer than any host path.
constexpr std::size_t kMaxListLine = 4096;
// The most lines of a list read and looked up together, in one hold of
// the catalogue's gate (those the input holds ready): the answers come a
// piece at a time.
constexpr std::size_t kListPiece = 256;

const char* const kVersionText = "morvfind 1.62\n";

const char* const kHelpText =
    "Usage: morvfind [OPTIONS] CRC|FILE...\n"
    "       morvfind [OPTIONS] --check | --stats | --export csv|jsonl|sfv|dat\n"
    "       morvfind [OPTIONS] --export sqlite FILE | --name PATTERN | --dupes\n"
    "       morvfind [OPTIONS] --contained FILE\n"
    "       morvfind [OPTIONS] --report FILE [--against DAT...]\n"
    "       morvfind [OPTIONS] --against DAT... [--missing FILE]\n"
    "\n"
    "Finds every catalogued copy of a file in the catalogue that morvdbb\n"
    "built (MORV.NDX, MORV.DAT, MORV.PTH; full names and sizes from MORV.DB\n"
    "where it holds them). The files are only read, so a lookup works while\n"
    "a build run is writing them.\n"
    "\n"
    "Arguments:\n"
    "  CRC          8 hexadecimal digits (any case): the copies of that CRC-32\n"
    "  FILE         a file: its CRC-32 is computed and its copies are shown;\n"
    "               where MORV.DB knows a copy's size, a copy of another size\n"
    "               is none (\"same CRC, other size\")\n"
    "  -            read further arguments from standard input, one a line\n"
    "  An argument of 8 hexadecimal digits is a CRC unless a file of that\n"
    "  name exists; --crc or --file decides for every argument.\n"
    "\n"
    "Options:\n"
    "  --config FILE    read the catalogue directory from line 2 of this\n"
    "                   MORV.CFG; by default MORV.CFG is looked for as\n"
    "                   morvdbb looks for it (beside this program as invoked,\n"
    "                   $XDG_CONFIG_HOME/morv, /etc/morv)\n"
    "  --catalogue DIR  the catalogue directory; by default the one named on\n"
    "                   line 2 of MORV.CFG\n"
    "  --crc            every argument is a CRC\n"
    "  --file           every argument is a file\n"
    "  --members        for a FILE that is a ZIP archive or a self-extracting\n"
    "                   program, also look up each of its members (ZIP archives\n"
    "                   are catalogued by their members, never as a whole) and\n"
    "                   those of the archives nested in it; for one of another\n"
    "                   format (ARJ, LZH, RAR, 7z, ARC, ZOO, CAB, gzip, tar,\n"
    "                   found by its bytes), its members besides itself; lines begin\n"
    "                   \"FILE(MEMBER): \" (nested: \"FILE(INNER.ZIP)(MEMBER): \")\n"
    "  --host-paths     also show each archive path as a path of this machine\n"
    "                   (for \"(DEEPER.ZIP) (INNER.ZIP) C:\\OUTER.ZIP\" the outer\n"
    "                   archive's)\n"
    "  --json           lookups: one JSON object per argument, one a line;\n"
    "                   --name, --dupes, --contained, --check, --stats: JSON\n"
    "                   objects too\n"
    "  -l, --paths-only print each host path of the copies found, once\n"
    "  -0               end the lines of lookups, -l, --name, --dupes and\n"
    "                   --contained with NUL instead of LF (for xargs -0)\n"
    "  --name PATTERN   the copies whose member name matches the shell pattern;\n"
    "                   case-insensitive. The full name of MORV.DB (a pattern\n"
    "                   without \"/\" meets its part after the last \"/\"), else\n"
    "                   the record's 12 bytes, trailing blanks off\n"
    "  --case           --name: the case of letters matters\n"
    "  --dupes          archives and plain files of the same content: identical\n"
    "                   (the same member CRCs and sizes) or contained (every\n"
    "                   member in a larger one), with the bytes to free; most\n"
    "                   first (sizes from MORV.DB; without it CRCs alone)\n"
    "  --contained FILE the catalogued archives that hold the members of the\n"
    "                   ZIP archive or self-extracting program FILE (by CRC)\n"
    "  --report FILE    write one HTML page (needs nothing else) with the\n"
    "                   totals, the runs, bytes by folder, the largest\n"
    "                   archives, the duplicates and the problems (the lines\n"
    "                   of the run log)\n"
    "  --run-log FILE   the run log --report shows (default: MORV-DBB.LOG here)\n"
    "  --against DAT... hold Logiqx or ClrMamePro datafiles (or folders of\n"
    "                   them) against the catalogue: each game complete,\n"
    "                   partial (N of M roms) or missing, with where each rom\n"
    "                   is (by CRC and size); with --report, in the page\n"
    "  --missing FILE   with --against: write a datafile of the missing roms\n"
    "  --check          verify the index, the records and the paths; one line\n"
    "                   per problem (run it when no build run is writing);\n"
    "                   \"note:\" lines are none (records update runs retired)\n"
    "  --repair         rebuild a lost or damaged index from MORV.DAT and\n"
    "                   MORV.PTH (new key suffixes; the old index kept as\n"
    "                   MORV.NDX.BAD); says what it will do and asks first\n"
    "  --yes            with --repair: do not ask (needed without a terminal)\n"
    "  --stats          counts: keys, records (retired ones not), distinct\n"
    "                   CRCs, most copies, tree height, file sizes\n"
    "  --export csv     every key with its record, as CSV with a header line,\n"
    "  --export jsonl   or as one JSON object a line\n"
    "  --export sfv     the plain files (\"HOST-PATH CRC\"), for rhash -c or cksfv\n"
    "  --export dat     the archives as a Logiqx datafile (one game per archive,\n"
    "                   one rom per member, full names and sizes from MORV.DB;\n"
    "                   size=\"0\": size not known)\n"
    "  --export sqlite FILE  every copy into a new SQLite database FILE (not -)\n"
    "  --help (-h), --version (-V)\n"
    "\n"
    "Only records a key names are in an answer (not those update runs retired).\n"
    "The copies of one CRC come in path order (the archive's file, then the\n"
    "archive path, then the record number).\n"
    "\n"
    "Output of a lookup, one line per copy:\n"
    "  CRC  NAME  MEMBER-DATE  RUN-DATE  ARCHIVE-PATH [  ->  HOST-PATH]\n"
    "  a FILE argument puts \"FILE: \" in front; an argument without copies\n"
    "  gives \"CRC: not in the catalogue\", an empty FILE \"FILE: empty file,\n"
    "  not in the catalogue\". A host path that does not exist is followed\n"
    "  by \" (missing)\". Where MORV.DB knows the size, a FILE's copy ends\n"
    "  \"  (same size)\", a record of its CRC and another size \"  (same CRC,\n"
    "  other size: N bytes; not a copy)\"; the lines of a CRC and of --name\n"
    "  end \"  [FULL-NAME, SIZE bytes]\".\n"
    "JSON of a lookup: {\"query\", \"kind\" (crc or file), \"crc\" (null for an\n"
    "  empty file), \"copies\": [{\"key\", \"record\", \"name\", \"member_date\",\n"
    "  \"run_date\", \"path\"[, \"host_path\", \"host_exists\"][, \"full_name\",\n"
    "  \"size\"]}][, \"members\": [{\"name\", \"crc\"[, \"within\": [nested\n"
    "  archives]], \"copies\"}]]}; with MORV.DB a FILE's also \"size\" and\n"
    "  \"other_size\" (the records of its CRC and another size)\n"
    "Export columns: key, record, crc, name, member_date, run_date,\n"
    "  path_position, path_length, path (names without their blank padding),\n"
    "  full_name (MORV.DB's, else the record's name), size (MORV.DB's; empty\n"
    "  or null when unknown), host_path.\n"
    "SQLite export: table copies (key, record, crc, name, size, member_date,\n"
    "  run_date (YYYY-MM-DD; NULL when not a date), path, archive_path,\n"
    "  host_path); name and size from MORV.DB; size NULL where not known.\n"
    "\n"
    "Texts: names and paths are written as UTF-8; a field whose bytes are not\n"
    "valid UTF-8 is read as code page 437 (the DOS code page of archive\n"
    "names), byte by byte. Lookup lines show control characters as \"?\"\n"
    "(a name from an archive may hold any byte); --json and --export keep\n"
    "them, escaped.\n"
    "\n"
    "--dupes lines: \"identical, N bytes to free:\" or \"contained in PATH, N\n"
    "  bytes to free:\", then \"  MEMBERS members  SIZE bytes  ARCHIVE-PATH\"\n"
    "  per archive (the container first); sizes from the files on disk\n"
    "  (\"unknown\" when missing or nested); identical groups free all but\n"
    "  the smallest, contained ones all but the container.\n"
    "\n"
    "Exit status: 0 something found (--check: sound; --dupes: a group;\n"
    "--contained: an archive holding every member), 1 nothing found\n"
    "(--check: problems found), 2 an error.\n"
    "\n"
    "Examples:\n"
    "  morvfind 1A2B3C4D                     copies of one CRC\n"
    "  morvfind --host-paths upload.txt      is this file already catalogued?\n"
    "  morvfind --members upload.zip         are the members of this archive?\n"
    "  find /incoming -type f | morvfind --file -\n"
    "  morvfind --json 1a2b3c4d | jq '.copies[].path'\n"
    "  morvfind --check\n"
    "  morvfind --repair\n"
    "  morvfind --export csv > catalogue.csv\n"
    "  morvfind --name '*.doc' -l -0 | xargs -0 ls -l\n"
    "  morvfind --dupes --json\n"
    "  morvfind --contained upload.zip\n"
    "  morvfind --export sfv > plain.sfv && rhash -c plain.sfv\n";

// What one lookup argument gave.
enum class Outcome { kFound, kNothing, kError };

// Takes off blanks and tabs only; a carriage return stays and is dealt with in List. A text of
// nothing but blanks gives an empty string, because the first loop moves b up to e.
std::string TrimBlanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

// Messages go to err, so they never mix with the JSON or NUL-ended lines that another program may
// be reading from out.
void Report(std::ostream& err, const Status& status) {
  err << "morvfind: " << status.ToString() << '\n';
}

// A member's JSON object: name, crc, the nested archives holding it (when
// it is in one) and its copies (SizedJson).
std::string MemberJson(const ArchiveMember& m, const std::string& copies_json) {
  // The object is closed here, while copies_json is expected to begin with a comma, as the text
  // from SizedJson does.
  std::string json =
      "{\"name\":" + JsonString(DecodeField(m.Name)) + ",\"crc\":" + JsonString(m.Crc);
  if (!m.Within.empty()) {
    json += ",\"within\":[";
    for (std::size_t i = 0; i < m.Within.size(); ++i)
      json += (i ? "," : "") + JsonString(DecodeField(m.Within[i]));
    json += "]";
  }
  return json + copies_json + "}";
}

// One lookup argument: how it is read and the CRC it stands for.
struct Query {
  // Exactly as given: this form opens the file and goes into the JSON, where control characters
  // are escaped instead of replaced.
  std::string Arg;
  std::string Shown;  // as lines and messages show it
  bool AsFile = false;
  // When set, Crc stays empty and no lookup may be made with it; One turns aside to EmptyFile
  // first.
  bool EmptyFile = false;
  std::string Crc;
  // Empty for a CRC argument and for a file whose length could not be read. Copies are then
  // matched by CRC alone.
  std::optional<std::uint64_t> Size;  // a file's length
};

// A file's length; none when it cannot be had.
std::optional<std::uint64_t> FileLength(const std::string& dos_path) {
  DosFile f;
  std::uint64_t length = 0;
  if (DosOpen(dos_path, kAccessRead, kShareDenyNone, f) != 0) return std::nullopt;
  // The result is kept in a variable so that the file is closed whether or not the length could be
  // read.
  const bool ok = DosLength(f, length) == 0;
  DosClose(f);
  return ok ? std::optional<std::uint64_t>(length) : std::nullopt;
}

// True when the argument is to be read as a file. names, when given, says
// which names the current directory cannot hold.
bool ReadsAsFile(FindOptions::ArgumentKind kind, const std::string& arg, const std::string& crc_arg,
                 HostPathCache* names) {
  if (kind != FindOptions::kAuto) return kind == FindOptions::kFile;
  if (!IsCrcText(crc_arg)) return true;
  const std::string dos = DosPathFromHost(arg);
  return (names == nullptr || names->MayExist(dos)) && OpensForReading(dos);
}

// The CRC of a file argument; EmptyFile for an empty file (never
// catalogued).
Status FileQuery(FindOptions::ArgumentKind kind, Query* q) {
  std::uint32_t value = 0;
  const int rc = FileCrc32(DosPathFromHost(q->Arg), value);
  // FileCrc32 answers an empty file with this code. It is not treated as an error here: the query
  // succeeds with EmptyFile set and without a CRC.
  if (rc == kErrNoMoreFiles) {
    q->EmptyFile = true;
    return Status::OK();
  }
  if (rc != 0) {
    std::string text = q->Shown + ": cannot read: " + DosErrorText(rc);
    // Directories, FIFOs and devices are refused as access denied.
    if (rc == kErrAccessDenied) text += " (or not a regular file)";
    // Only in automatic mode might the user have meant a CRC, so only then does the message
    // mention it. With --file the hint would mislead.
    if ((rc == kErrFileNotFound || rc == kErrPathNotFound) && kind == FindOptions::kAuto)
      text += "; nor is it a CRC (8 hexadecimal digits)";
    return Status::IoError(rc, {}, text);
  }
  q->Crc = CrcText(value);
  // The length comes from a second open after the CRC was computed. If that fails the query still
  // succeeds, only without the comparison of sizes.
  q->Size = FileLength(DosPathFromHost(q->Arg));
  return Status::OK();
}

Status MakeQuery(FindOptions::ArgumentKind kind, const std::string& arg, Query* q,
                 HostPathCache* names = nullptr) {
  q->Arg = arg;
  // A CRC may come with blanks or tabs around it (pasted, or cut from a
  // table); a file name is taken exactly as given.
  const std::string crc_arg = TrimBlanks(arg);
  // A file name from a list may hold control characters too.
  q->Shown = ControlsShown(arg);
  if (kind == FindOptions::kCrc && !IsCrcText(crc_arg))
    return Status::InvalidArgument(q->Shown + ": not a CRC (8 hexadecimal digits)");
  q->AsFile = ReadsAsFile(kind, arg, crc_arg, names);
  if (q->AsFile) return FileQuery(kind, q);
  q->Crc = UpperAscii(crc_arg);
  return Status::OK();
}

// The lookups of one run over an open catalogue.
class Lookups {
 public:
  Lookups(const FindOptions& options, CatalogueReader& reader, RecordDetails& details,
          std::ostream& out, std::ostream& err)
      : o_(options),
        reader_(reader),
        details_(details),
        out_(out),
        err_(err),
        end_(options.NulEnds ? '\0' : '\n'),
        paths_(end_) {}

  Outcome One(const std::string& arg);
  // Every argument ("-": the lines of in); stops when the output fails.
  Outcome All(std::istream& in);

 private:
  // An argument read, and its CRC looked up.
  struct Prepared {
    Status Made;  // MakeQuery's
    Query Q;
    Status Found;  // the lookup's
    std::vector<FoundCopy> Copies;
  };
  // The answer to a prepared argument.
  Outcome Answer(const std::string& arg, Prepared& p);
  // The arguments of a piece of the list, looked up together
  // (CatalogueReader::FindCopiesBatch), then answered in turn; a line
  // number for a line too long to be read.
  struct ListLine {
    long TooLong = 0;
    std::string Arg;
  };
  void AnswerPiece(std::vector<ListLine>& lines, bool& found, bool& error);
  Outcome EmptyFile(const Query& q);
  // The members of a FILE argument; found and failed collect their outcome.
  void Members(const Query& q, std::string& json, bool& found, bool& failed);
  void List(std::istream& in, bool& found, bool& error);

  // The copies of one CRC: lines (prefix in front), or with -l the host
  // paths not given yet.
  void Write(const std::string& prefix, const std::string& crc,
             const std::vector<FoundCopy>& copies);
  // The copies of a file's (or member's) CRC compared by size where both
  // sizes are known: *copies keeps those that are copies, *other receives
  // those of the same CRC and another size; the lines (or -l paths) say so
  // per copy, prefix in front.
  void WriteSized(const std::string& prefix, const std::string& crc,
                  const std::optional<std::uint64_t>& size, std::vector<FoundCopy>* copies,
                  std::vector<FoundCopy>* other);
  // Their JSON: "copies", and with the details "size" and "other_size".
  std::string SizedJson(const std::optional<std::uint64_t>& size,
                        const std::vector<FoundCopy>& copies, const std::vector<FoundCopy>& other);

  // The options, reader, details and streams are borrowed and must outlive this object.
  // RunOnCatalogue creates it for a single call of All.
  const FindOptions& o_;
  CatalogueReader& reader_;
  RecordDetails& details_;
  std::ostream& out_;
  std::ostream& err_;
  // Must stay declared before paths_: members are initialized in the order of their declaration,
  // and paths_ is constructed from this value.
  char end_;
  // Shared by all arguments of the run, so a host path found through two arguments is printed
  // once.
  HostPathList paths_;
};

void Lookups::Write(const std::string& prefix, const std::string& crc,
                    const std::vector<FoundCopy>& copies) {
  if (!o_.PathsOnly) {
    // With MORV.DB each line ends with the member's full name and size.
    if (copies.empty()) WriteCopyLines(prefix, crc, copies, o_.HostPaths, out_, end_);
    for (const FoundCopy& c : copies)
      WriteCopyLine(prefix, c, o_.HostPaths, out_, end_, DetailSuffix(DetailOf(details_, c)));
    return;
  }
  for (const FoundCopy& c : copies) paths_.Add(c, out_);
}

void Lookups::WriteSized(const std::string& prefix, const std::string& crc,
                         const std::optional<std::uint64_t>& size, std::vector<FoundCopy>* copies,
                         std::vector<FoundCopy>* other) {
  // The copies are split first and written afterwards, so all true copies come before the records
  // of another size. JSON output needs only the split, since One and Members build the text
  // themselves.
  std::vector<FoundCopy> kept;
  std::vector<std::string> suffixes;
  for (FoundCopy& c : *copies) {
    const RecordDetail detail = DetailOf(details_, c);
    // A record is ruled out only when both sizes are known and differ. For a file of 120 bytes, a
    // record of 100 bytes goes to other, one of 120 is kept as "same size", and one of unknown
    // size is kept without a remark.
    if (detail.Size && size && *detail.Size != *size) {
      other->push_back(std::move(c));
      continue;
    }
    // One suffix is added per kept copy and none for those moved to other, so suffixes[i] belongs
    // to the copy at index i when the lines are written.
    suffixes.emplace_back(detail.Size && size ? "  (same size)" : "");
    kept.push_back(std::move(c));
  }
  *copies = std::move(kept);
  if (o_.Json) return;
  // With -l the records of another size are left out altogether, because a bare path could not say
  // that it is no copy.
  if (o_.PathsOnly) {
    for (const FoundCopy& c : *copies) paths_.Add(c, out_);
    return;
  }
  // Said only when the CRC itself is absent. If there are just records of another size, their own
  // lines tell the user what was found.
  if (copies->empty() && other->empty()) out_ << prefix << crc << ": not in the catalogue" << end_;
  for (std::size_t i = 0; i < copies->size(); ++i)
    WriteCopyLine(prefix, (*copies)[i], o_.HostPaths, out_, end_, suffixes[i]);
  // The dereference of Size relies on the split above, which puts a record in other only when its
  // size is known.
  for (const FoundCopy& c : *other)
    WriteCopyLine(prefix, c, o_.HostPaths, out_, end_,
                  "  (same CRC, other size: " + std::to_string(*DetailOf(details_, c).Size) +
                      " bytes; not a copy)");
}

std::string Lookups::SizedJson(const std::optional<std::uint64_t>& size,
                               const std::vector<FoundCopy>& copies,
                               const std::vector<FoundCopy>& other) {
  // The text begins with a comma because it continues an object already started by One or
  // MemberJson. Without MORV.DB details it ends after "copies", as there are no sizes to compare.
  std::string json = ",\"copies\":" + CopiesJson(copies, o_.HostPaths, &details_);
  if (!details_.Available()) return json;
  return ",\"size\":" + (size ? std::to_string(*size) : std::string("null")) + json +
         ",\"other_size\":" + CopiesJson(other, o_.HostPaths, &details_);
}

Outcome Lookups::EmptyFile(const Query& q) {
  // One returns straight after this call, so the JSON object is written complete, with its closing
  // brace. With -l nothing is printed, as there is no path to give.
  if (o_.Json)
    out_ << "{\"query\":" << JsonString(DecodeField(q.Arg))
         << ",\"kind\":\"file\",\"crc\":null,\"copies\":[]}" << end_;
  else if (!o_.PathsOnly)
    out_ << q.Shown << ": empty file, not in the catalogue" << end_;
  return Outcome::kNothing;
}

Outcome Lookups::One(const std::string& arg) {
  Prepared p;
  p.Made = MakeQuery(o_.Kind, arg, &p.Q);
  if (p.Made.ok() && !p.Q.EmptyFile) p.Found = reader_.FindCopies(p.Q.Crc, &p.Copies);
  return Answer(arg, p);
}

Outcome Lookups::Answer(const std::string& arg, Prepared& p) {
  if (!p.Made.ok()) {
    Report(err_, p.Made);
    return Outcome::kError;
  }
  const Query& q = p.Q;
  if (q.EmptyFile) return EmptyFile(q);
  if (!p.Found.ok()) {
    Report(err_, p.Found);
    return Outcome::kError;
  }
  std::vector<FoundCopy> copies = std::move(p.Copies);
  SortCopiesByPath(&copies);
  std::vector<FoundCopy> other;
  if (q.AsFile) WriteSized(q.Shown + ": ", q.Crc, q.Size, &copies, &other);
  bool found = !copies.empty(), failed = false;
  std::string json;
  if (o_.Json)
    json = "{\"query\":" + JsonString(DecodeField(arg)) +
           ",\"kind\":" + (q.AsFile ? "\"file\"" : "\"crc\"") + ",\"crc\":" + JsonString(q.Crc) +
           (q.AsFile ? SizedJson(q.Size, copies, other)
                     : ",\"copies\":" + CopiesJson(copies, o_.HostPaths, &details_));
  else if (!q.AsFile)
    Write("", q.Crc, copies);
  // An archive is catalogued by its members, never as a whole.
  if (q.AsFile && o_.Members) Members(q, json, found, failed);
  if (o_.Json) out_ << json << "}" << end_;
  return failed ? Outcome::kError : found ? Outcome::kFound : Outcome::kNothing;
}

void Lookups::Members(const Query& q, std::string& json, bool& found, bool& failed) {
  const std::vector<ArchiveMember> members = ListArchiveMembers(DosPathFromHost(q.Arg));
  if (o_.Json) json += ",\"members\":[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ArchiveMember& m = members[i];
    std::vector<FoundCopy> mine;
    if (Status s = reader_.FindCopies(m.Crc, &mine); !s.ok()) {
      Report(err_, s);
      failed = true;
    }
    SortCopiesByPath(&mine);
    std::vector<FoundCopy> other;
    WriteSized(MemberPrefix(q.Shown, m), m.Crc, m.Size, &mine, &other);
    if (!mine.empty()) found = true;
    if (o_.Json) json += std::string(i ? "," : "") + MemberJson(m, SizedJson(m.Size, mine, other));
  }
  if (o_.Json) json += "]";
}

// Reads one line of a list (without its "\n"). A line longer than
// kMaxListLine is read to its end but not kept, and too_long is set, so an
// input without line ends (/dev/zero) cannot fill the memory. False at the
// end of the input.
bool ReadListLine(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  // Reads from the buffer directly, byte by byte, so that the limit can be applied while a line is
  // still arriving.
  std::streambuf* buf = in.rdbuf();
  // Tells a last line without a line end from the true end of the input. "a\nb" gives "a", then
  // "b", then false; "a\n" gives "a", then false. An empty line in between returns true with an
  // empty text.
  bool any = false;
  for (;;) {
    const int c = buf ? buf->sbumpc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) {
      // Reading through the buffer does not touch the stream's state, so the end is recorded by
      // hand.
      in.setstate(std::ios::eofbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    // A line of exactly 4096 bytes is kept whole; the next byte sets too_long. Reading goes on to
    // the line end all the same, so that the next call starts at a new line and not in the rest of
    // this one.
    if (line.size() < kMaxListLine)
      line += static_cast<char>(c);
    else
      too_long = true;
  }
}

void Lookups::AnswerPiece(std::vector<ListLine>& lines, bool& found, bool& error) {
  if (lines.empty()) return;
  std::vector<Prepared> prepared(lines.size());
  // The current directory listed once a piece, for the CRCs among its lines.
  HostPathCache names;
  std::vector<std::string> crcs;
  std::vector<std::size_t> of;  // the line of each CRC
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].TooLong > 0) continue;
    Prepared& p = prepared[i];
    p.Made = MakeQuery(o_.Kind, lines[i].Arg, &p.Q, &names);
    if (!p.Made.ok() || p.Q.EmptyFile) continue;
    crcs.push_back(p.Q.Crc);
    of.push_back(i);
  }
  std::vector<std::vector<FoundCopy>> copies;
  std::vector<Status> statuses;
  reader_.FindCopiesBatch(crcs, &copies, &statuses);
  for (std::size_t k = 0; k < crcs.size(); ++k) {
    prepared[of[k]].Found = statuses[k];
    prepared[of[k]].Copies = std::move(copies[k]);
  }
  for (std::size_t i = 0; i < lines.size() && out_; ++i) {
    if (lines[i].TooLong > 0) {
      err_ << "morvfind: line " << lines[i].TooLong << " of the list is longer than "
           << kMaxListLine << " bytes (no file name or CRC is): passed over\n";
      error = true;
      continue;
    }
    const Outcome r = Answer(lines[i].Arg, prepared[i]);
    found = found || r == Outcome::kFound;
    error = error || r == Outcome::kError;
  }
  lines.clear();
}

void Lookups::List(std::istream& in, bool& found, bool& error) {
  std::string line;
  bool too_long = false;
  long number = 0;
  std::vector<ListLine> piece;
  while (out_ && ReadListLine(in, line, too_long)) {
    ++number;
    if (!too_long && !line.empty() && line.back() == '\r') line.pop_back();
    // Lines of nothing but blanks are passed over like empty ones.
    if (too_long)
      piece.push_back({number, {}});
    else if (!TrimBlanks(line).empty())
      piece.push_back({0, line});
    // A piece ends where the input has no more lines ready, so that a line
    // typed (or written by a program awaiting its answer) is answered at once.
    if (piece.size() >= kListPiece || in.rdbuf()->in_avail() <= 0) AnswerPiece(piece, found, error);
  }
  if (out_ && !piece.empty()) AnswerPiece(piece, found, error);
}

Outcome Lookups::All(std::istream& in) {
  bool found = false, error = false;
  for (const std::string& arg : o_.Arguments) {
    // Stops quietly: RunFind flushes the output afterwards and reports the failure in one place.
    if (!out_) break;
    if (arg == "-") {
      List(in, found, error);
      continue;
    }
    const Outcome r = One(arg);
    found = found || r == Outcome::kFound;
    error = error || r == Outcome::kError;
  }
  // Every argument is tried before this is decided. One that failed gives kError even when others
  // were found; otherwise a single find is enough for kFound.
  return error ? Outcome::kError : found ? Outcome::kFound : Outcome::kNothing;
}

// Flushes out; false, with a message, when some output was not written (a
// full disk, or a closed pipe while SIGPIPE is ignored): the answer is then
// incomplete and must not end with a success status.
bool OutputWritten(std::ostream& out, std::ostream& err) {
  // Data may still lie in the buffer, and a full disk shows only when it is written. Testing the
  // stream without the flush could miss the failure.
  out.flush();
  if (out) return true;
  err << "morvfind: cannot write the output\n";
  return false;
}

Status OpenCatalogueWaiting(const CataloguePaths& paths, CatalogueReader& reader) {
  for (int attempt = 0;; ++attempt) {
    Status s = reader.Open(paths);
    // Waiting makes sense only while the catalogue is being created; other failures return at
    // once. Attempts 0 to 25 make at most 26 opens with 25 pauses of 4 milliseconds, about 100
    // milliseconds of pause in all, and then the last error is returned.
    if (s.ok() || attempt >= kCreationTries || !CatalogueBeingCreated(paths)) return s;
    std::this_thread::sleep_for(kCreationPause);
  }
}

// --check --json: {"catalogue", "sound", "problems": [lines], "notes":
// [lines], "keys", "records", "retired_records", "records_without_key",
// "keys_of_retired"}.
void WriteCheckJson(const CataloguePaths& paths, const std::vector<std::string>& problems,
                    const std::vector<std::string>& notes, const CheckCounts& counts,
                    std::ostream& out) {
  auto list = [&out](const std::vector<std::string>& lines) {
    out << "[";
    for (std::size_t i = 0; i < lines.size(); ++i)
      out << (i ? "," : "") << JsonString(DecodeField(lines[i]));
    out << "]";
  };
  out << "{\"catalogue\":" << JsonString(DecodeField(HostPath(paths.Directory)))
      << ",\"sound\":" << (problems.empty() ? "true" : "false") << ",\"problems\":";
  list(problems);
  out << ",\"notes\":";
  list(notes);
  out << ",\"keys\":" << counts.Keys << ",\"records\":" << counts.Records
      << ",\"retired_records\":" << counts.Retired
      << ",\"records_without_key\":" << counts.WithoutKey
      << ",\"keys_of_retired\":" << counts.KeysOfRetired << "}\n";
}

int RunCheck(const CataloguePaths& paths, bool json, std::ostream& out, std::ostream& err) {
  long problems = 0;
  CheckCounts counts;
  std::vector<std::string> problem_lines, notes;
  constexpr std::string_view kNote = "note: ";
  const Status s = CheckCatalogue(
      paths,
      [&](const std::string& line) {
        if (!json)
          out << line << '\n';
        else if (line.compare(0, kNote.size(), kNote) == 0)
          notes.push_back(line.substr(kNote.size()));
        else
          problem_lines.push_back(line);
      },
      &problems, &counts);
  if (!s.ok()) {
    Report(err, s);
    return kExitError;
  }
  if (json)
    WriteCheckJson(paths, problem_lines, notes, counts, out);
  else if (problems == 0)
    out << "catalogue sound\n";
  else
    out << CountOf(static_cast<unsigned long long>(problems), "problem") << '\n';
  if (!OutputWritten(out, err)) return kExitError;
  return problems == 0 ? kExitFound : kExitNothing;
}

// The exports, by format.
Status RunExport(const FindOptions& options, CatalogueReader& reader, RecordDetails& details,
                 std::ostream& out, std::ostream& err) {
  const std::string& format = options.ExportFormat;
  if (format == "sfv") {
    long left_out = 0;
    Status s = ExportSfv(reader, out, &left_out);
    if (left_out > 0)
      err << "morvfind: " << left_out << (left_out == 1 ? " file" : " files")
          << " left out: a name with a line feed, a carriage return or another control "
             "character, or ending in a blank, cannot be written in SFV\n";
    return s;
  }
  // Read in one pass: the walk meets the records in key order.
  HeldRecordDetails held(details, reader.Lengths().RecordFile / kRecordSize);
  if (format == "dat") return ExportDatafile(reader, held, out);
  if (format == "sqlite") return ExportSqlite(reader, held, options.ExportFile);
  return ExportCatalogue(reader, held, format, out);
}

// --report and --against (alone, or the games in the page). *found for
// --against: some rom was found.
Status RunReportOrAgainst(const FindOptions& options, CatalogueReader& reader,
                          RecordDetails& details, std::ostream& out, bool* found) {
  std::vector<DatFile> dats;
  for (const std::string& arg : options.DatFiles) MORV_RETURN_IF_ERROR(ReadDatFiles(arg, &dats));
  std::vector<GameResult> games;
  MORV_RETURN_IF_ERROR(HoldAgainst(reader, details, dats, &games));
  if (!options.MissingFile.empty()) MORV_RETURN_IF_ERROR(WriteFixdat(games, options.MissingFile));
  if (options.Action == FindOptions::kReport) {
    const ReportRequest request{options.ReportFile, options.RunLogFile,
                                options.DatFiles.empty() ? nullptr : &games};
    return WriteReport(reader, details, request);
  }
  *found = std::any_of(games.begin(), games.end(), [](const GameResult& g) { return g.Have > 0; });
  WriteAgainst(games, options.Json, options.NulEnds ? '\0' : '\n', out);
  return out ? Status::OK() : Status::IoError(0, {}, "cannot write the output");
}

// The actions over the whole catalogue; *found for those that find.
Status RunWholeCatalogue(const FindOptions& options, CatalogueReader& reader,
                         RecordDetails& details, std::ostream& out, std::ostream& err,
                         bool* found) {
  *found = true;
  switch (options.Action) {
    case FindOptions::kStats:
      return PrintStats(reader, options.Json, out);
    case FindOptions::kExport:
      return RunExport(options, reader, details, out, err);
    case FindOptions::kName:
      *found = false;
      return FindByName(reader, details, options, out, found);
    case FindOptions::kDupes:
      *found = false;
      return FindDupes(reader, details, options, out, found);
    case FindOptions::kContained:
      *found = false;
      return FindContaining(reader, options, out, found);
    case FindOptions::kReport:
    case FindOptions::kAgainst:
      return RunReportOrAgainst(options, reader, details, out, found);
    default:
      return Status::OK();
  }
}

// The action over the open catalogue.
int RunOnCatalogue(const FindOptions& options, CatalogueReader& reader, std::istream& in,
                   std::ostream& out, std::ostream& err) {
  // The full names and sizes of MORV.DB; a MORV.DB that cannot be read is
  // said once, and everything works on the records alone.
  std::string note;
  const std::unique_ptr<RecordDetails> details = OpenRecordDetails(reader.paths(), &note);
  if (!note.empty()) err << "morvfind: " << note << '\n';
  if (options.Action != FindOptions::kLookup) {
    bool found = false;
    const Status s = RunWholeCatalogue(options, reader, *details, out, err, &found);
    if (s.ok()) return found ? kExitFound : kExitNothing;
    out.flush();
    // A stopped output is reported once, by the caller, not as a catalogue
    // fault.
    if (out) Report(err, s);
    return kExitError;
  }
  switch (Lookups(options, reader, *details, out, err).All(in)) {
    case Outcome::kFound:
      return kExitFound;
    case Outcome::kNothing:
      return kExitNothing;
    case Outcome::kError:
      break;
  }
  return kExitError;
}

}  // namespace

// Fills *directory only on success. Each failure is rewritten to name the file as a path of this
// machine, with the reason in words.
Status ReadConfigDirectory(std::string_view config_path, std::string* directory) {
  CatalogueConfig config;
  Status s = ReadCatalogueConfig(config_path, kShareDenyNone, &config);
  if (s.ok()) {
    *directory = config.CatalogueDirectory;
    return s;
  }
  const std::string name = HostPath(config_path);
  // The message, not the code, tells a file that could not be opened from one that failed while
  // being read. Only the first case suggests --catalogue.
  if (s.message() == kConfigCannotOpen)
    return Status::IoError(s.detail(), name,
                           DosErrorText(s.detail()) + " (give the catalogue with --catalogue DIR)");
  // This code means the file ended before its second line, where the directory is expected.
  if (s.detail() == kErrNoMoreFiles)
    return Status::IoError(s.detail(), name, "has no second line (the catalogue directory)");
  return Status::IoError(s.detail(), name, DosErrorText(s.detail()));
}

Status LocateCatalogue(const FindOptions& options, CataloguePaths* paths) {
  // A directory given on the command line wins outright: no MORV.CFG is searched for or read, so a
  // broken or absent one does no harm.
  if (!options.CatalogueArg.empty()) {
    std::string dir = DosPathFromHost(options.CatalogueArg);
    // "/" becomes "" : the paths then read "\MORV.NDX", not "\\MORV.NDX".
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    *paths = CataloguePaths::InDirectory(dir);
    return Status::OK();
  }
  std::string config;
  const ConfigSources sources = ConfigSources::OfThisProcess(options.ProgramName);
  const Status found = FindConfig(options.ConfigArg, sources, &config);
  // A file named with --config gets a message about that file alone. Listing the default places
  // would be misleading, as the user did not ask for them.
  if (found.Is(Status::Code::kNotFound) && !options.ConfigArg.empty())
    return Status::NotFound(options.ConfigArg, DosErrorText(kErrFileNotFound));
  if (found.Is(Status::Code::kNotFound)) {
    // Named as this machine writes its paths.
    std::string looked;
    // The same sources go to FindConfig and to this list, so the message names the places that
    // belong to this process.
    for (const std::string& place : ConfigPlaces(sources))
      looked += (looked.empty() ? "" : ", ") + HostPath(place);
    return Status::NotFound({}, "MORV.CFG not found (looked at " + looked +
                                    "; give it with --config FILE, or the catalogue "
                                    "with --catalogue DIR)");
  }
  std::string dir;
  MORV_RETURN_IF_ERROR(ReadConfigDirectory(config, &dir));
  *paths = CataloguePaths::InDirectory(dir);
  return Status::OK();
}

Status PrintStats(CatalogueReader& reader, bool json, std::ostream& out) {
  CatalogueStats stats;
  std::string current;
  auto& counts = stats.CopiesPerCrc;
  const std::uint64_t records = reader.Lengths().RecordFile / kRecordSize;
  std::vector<bool> keyed(records + 1, false);  // by record number
  MORV_RETURN_IF_ERROR(reader.WalkKeys([&](const std::string& key, std::int32_t value) {
    ++stats.Keys;
    const std::string crc = key.substr(0, 8);
    if (stats.Keys == 1 || crc != current) {
      counts.emplace_back(0, crc);
      current = crc;
      ++stats.DistinctCrcs;
    }
    ++counts.back().first;
    if (!reader.HasRecord(value)) {
      ++stats.KeysWithoutRecord;
    } else if (static_cast<std::uint64_t>(value) <= records &&
               !keyed[static_cast<std::size_t>(value)]) {
      keyed[static_cast<std::size_t>(value)] = true;
      ++stats.Records;
    }
    return Status::OK();
  }));
  stats.RecordsWithoutKey = records - stats.Records;
  stats.TreeHeight = reader.TreeHeight();
  stats.Lengths = reader.Lengths();
  if (json)
    WriteStatsJson(std::move(stats), out);
  else
    WriteStats(std::move(stats), out);
  return Status::OK();
}

Status ExportCatalogue(CatalogueReader& reader, RecordDetails& details, std::string_view format,
                       std::ostream& out) {
  WriteExportHeader(format, out);
  StoredHostPaths hosts;
  // The rows go out in blocks.
  constexpr std::size_t kBlock = 1u << 16;
  std::string rows;
  Status walked = WalkCopies(reader, [&](const FoundCopy& c) {
    AppendExportRow(format, c, DetailOf(details, c), hosts.Of(c.Path), &rows);
    if (rows.size() < kBlock) return Status::OK();
    out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
    rows.clear();
    return out ? Status::OK() : Status::IoError(0, {}, "cannot write the output");  // stop
  });
  if (out) out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
  return walked;
}

int RunFind(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err, std::string_view program_name) {
  FindOptions options;
  if (Status s = ParseFindOptions(args, &options); !s.ok()) {
    Report(err, s);
    return kExitError;
  }
  options.ProgramName = std::string(program_name);
  if (options.Action == FindOptions::kHelp || options.Action == FindOptions::kVersion) {
    out << (options.Action == FindOptions::kHelp ? kHelpText : kVersionText);
    return kExitFound;
  }
  CataloguePaths paths;
  if (Status s = LocateCatalogue(options, &paths); !s.ok()) {
    Report(err, s);
    return kExitError;
  }
  if (options.Action == FindOptions::kCheck) return RunCheck(paths, options.Json, out, err);
  if (options.Action == FindOptions::kRepair) return RunRepair(paths, options.Yes, in, err);
  CatalogueReader reader;
  if (Status s = OpenCatalogueWaiting(paths, reader); !s.ok()) {
    Report(err, s);
    return kExitError;
  }
  int status = RunOnCatalogue(options, reader, in, out, err);
  if (!OutputWritten(out, err)) status = kExitError;
  return status;
}

}  // namespace morv
