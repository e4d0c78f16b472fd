// The archive intake: the one place that decides what a file contributes
// to the catalogue. Both programs ask it: the build run (collect) to fill
// its member table, morvfind to list the members of a file it is given.
//
// Its rules:
//  - Which files are archives: a name ending ".ZIP" (any letter case,
//    trailing blanks off) is a ZIP archive; one ending ".EXE" is a
//    self-extracting program when IsSelfExtracting and
//    SfxListingFindsMember both say so; every other file is plain and
//    contributes itself, under the CRC-32 of its bytes.
//  - The listing: a ZIP archive's local headers from the start of the file
//    (ArchiveReader, with its fallbacks: streamed and zip64 members stepped
//    over through the central directory, the directory's members behind
//    damage or bytes in front); a self-extracting program's from its first
//    local header signature (found in 1,024-byte chunks), with the same
//    steps and the directory behind an early stop.
//  - Which members give rows: those whose CRC-32 is not 0, which are no
//    nested archive by name and whose name holds more than blanks
//    (IsCataloguedRow, which the indexer applies to every row as well).
//  - Which members are nested archives, in an archive of any format: one
//    whose name (the part after the last "/" or "\") ends ".ZIP" in any
//    letter case, and whose CRC-32 is not 0, is one by its name: counted
//    with the rows, never a row itself; its members are listed instead,
//    whatever format its bytes hold. Any other member that gives a row is
//    looked into for one by its bytes only when the walk has a reason
//    (WorthLookingInto): its name carries an archive extension
//    (HasArchiveExtension), or its first bytes are at hand without
//    decoding (a ZIP member stored as is: the walk's block holds them,
//    ArchiveReader::Head) and begin with a signature (HeadMayBeginArchive).
//    Nothing is decoded to decide that. Such a member's first
//    kNestedProbeBytes are then had (decoded when they must be) and it is
//    one by its bytes when NestedArchiveBy says so: it keeps its row, and
//    its members are listed besides. So a compressed member of another
//    name, and a tar without "ustar" magic not named as one, are rows only.
//  - Nested archives, in archives of every format and self-extracting
//    programs alike: after the file's own listing, depth first, to
//    kMaxNestingDepth levels; at each level those by name in the order met,
//    then those by bytes in the order stored. Each is extracted (exactly
//    the member met: its full stored name and place among members of that
//    name) into a scratch directory through dos/fileutil, by the program's
//    own decoders (archive/decode, and each format's) for every method
//    they read, never more than its stated size, 4 GiB or half the free
//    space there; one that is an archive it lies in (CRC-32 and size) is
//    not opened; one no decoder here reads (encrypted, an unknown method)
//    gets a notice naming it and why. Each scratch
//    directory carries its maker's owner mark (dos/fileutil/scratch_mark.h);
//    one a killed run left is reclaimed only when its owner is provably
//    gone (MakeScratchDirIn, ReclaimLeftScratch).
//  - Multi-volume sets (ARJ, RAR 1.5 to 4, RAR 5): a member wholly inside
//    one volume gives its row as any other. A member split across volumes
//    gives one row, from the volume that holds its last part: under that
//    part's CRC-32 for RAR (its header states the whole file's), under the
//    CRC-32 combined from every part's for ARJ (each part states its own,
//    so every volume before it must be at hand). Its other parts give no
//    row. The set's other volumes are found by name in the volume's
//    directory through dos/fileutil (ARJ: NAME.ARJ, NAME.A01 ...; RAR:
//    NAME.RAR, NAME.R00 ... or NAME.part1.rar, NAME.part2.rar ...; a first
//    volume may be NAME.EXE) and read for their headers only. A member
//    whose CRC-32 cannot be had is left out with a notice naming it and the
//    volume at fault (kMemberLeftOut), given once: by its last part's
//    volume when that is at hand, else by the last volume at hand that
//    holds a part of it. The first volume at hand of a set names the set's
//    missing volumes (kVolumesMissing).
//  - Names: a row's name is its stored name after the last "/" or "\"
//    (the record holds it cut to 12); a stored name holding either has
//    folders, noted once per file. The archive path of a nested archive's
//    rows is DecoratedPath: its stored name with its folders in
//    parentheses in front of the path of the archive holding it, so that
//    two nested archives of one name in different folders never share a
//    path; the nesting chain (outermost first) holds the same stored names.
//
// Results reach the caller through an IntakeSink: rows, notices (the run
// log's matter) and the step check. Nothing here holds process-wide state.
#ifndef MORV_ARCHIVE_INTAKE_INTAKE_H_
#define MORV_ARCHIVE_INTAKE_INTAKE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/decode/stream.h"
#include "archive/format/format_member.h"
#include "archive/zip/member_check.h"
#include "dos/base/status.h"
#include "dos/fileutil/read_ahead.h"

namespace morv {

// Nested archives inside nested archives are opened down to this level
// (the members of the file in hand are level 1).
constexpr int kMaxNestingDepth = 16;
// The most a scratch directory may ever hold: 4 GiB.
constexpr std::uint64_t kScratchCap = std::uint64_t{4} << 30;

// What a file is to the catalogue.
enum class IntakeKind { kZip, kSelfExtracting, kPlain };

// By name alone: kZip for ".ZIP", kSelfExtracting for ".EXE" (a candidate
// that ClassifyFile confirms), kPlain otherwise; any letter case, trailing
// blanks off.
IntakeKind KindByName(std::string_view name);
// The kind of the file at the DOS path, whose host name is name.
IntakeKind ClassifyFile(std::string_view path, std::string_view name, bool sharing);
// True when an end-of-central-directory signature is found by the backward
// window search (then byte search); false otherwise (also when the file
// cannot be opened).
bool IsSelfExtracting(std::string_view path, bool sharing);
// False when the self-extracting listing would find no member: the file
// opens and reads, holds no local header signature inside a 1,024-byte
// chunk followed by a whole header and name, and no central directory that
// names a member. True otherwise (also when the file cannot be opened or
// read: the listing then reports it). A program that merely holds an
// end-record signature is a plain file.
bool SfxListingFindsMember(std::string_view path, bool sharing);

// True when a stored member name (after its last "/" or "\") ends ".ZIP"
// in any letter case.
bool IsNestedArchiveName(std::string_view name);
// Why a member is a nested archive, or that it is none.
enum class NestedBy { kNone, kName, kBytes };
// How many of a member's first bytes NestedArchiveBy is given (all of
// them when it is shorter), and the least a member must hold to be an
// archive by its bytes.
constexpr std::size_t kNestedProbeBytes = 4096;
constexpr std::uint64_t kSmallestNestedArchive = 20;
// True when the stored name's part after its last "/" or "\" has an
// extension (after its last ".") that an archive of a format read here
// carries, in any letter case: ARJ, LZH, LHA, RAR, 7Z, ARC, PAK, ZOO, CAB,
// GZ, TGZ, TAZ, TAR, Z, ZIP, and a volume's A00 to A99 and R00 to R99. A
// name with no extension has none.
bool HasArchiveExtension(std::string_view stored_name);
// True when head (a member's first bytes as stored, at most 512) holds
// kSmallestNestedArchive bytes or more and begins with a signature one of
// NestedArchiveBy's formats begins with at byte 0 (ZIP "PK\3\4"; ARJ's
// 60h EAh and a header size to 2,600; CAB's "MSCF"; gzip's 1Fh 8Bh 08h;
// "Rar!"; 7z's; ZOO's at byte 20; ARC's 1Ah, a method and an 8.3 name
// ended by NUL; LZH's "-l??-" at byte 2) or holds a tar header's "ustar"
// magic at byte 257. A hint only: most
// members that pass are no archive, which NestedArchiveBy settles.
bool HeadMayBeginArchive(std::span<const std::uint8_t> head);
// True when a member stored as stored_name, no nested archive by name,
// is worth decoding kNestedProbeBytes of for NestedArchiveBy:
// HasArchiveExtension, or HeadMayBeginArchive of head (empty when its
// bytes are not at hand without decoding).
bool WorthLookingInto(std::string_view stored_name, std::span<const std::uint8_t> head);
// The rule of nested archives for a member stored as stored_name whose
// content begins with prefix: kName when IsNestedArchiveName (its bytes
// are not looked at: the member gives no row); else kBytes when prefix
// holds kSmallestNestedArchive bytes or more and begins with a ZIP local
// header (its 30 bytes whole), or with an archive that ProbeFormat accepts
// at byte 0 (a program, beginning "MZ", is not searched for one); kNone
// otherwise. Asked only of members WorthLookingInto.
NestedBy NestedArchiveBy(std::string_view stored_name, std::span<const std::uint8_t> prefix);
// True when a row of this name and CRC text is catalogued: the CRC is not
// "00000000", the name is no nested archive's and holds more than blanks.
bool IsCataloguedRow(std::string_view name, std::string_view crc_text);
// A stored name's part after its last "/" or "\" ("" for a folder entry).
std::string MemberRowName(std::string_view stored_name);
// True when a stored name holds a "/" or "\".
bool HasFolders(std::string_view stored_name);
// The archive path of the rows of a nested archive stored as stored_name
// in the archive whose rows carry where: "(" + stored_name + ") " + where.
std::string DecoratedPath(std::string_view stored_name, std::string_view where);

// A member that gives a row.
struct IntakeRow {
  std::string stored_name;  // with its folders, bytes as stored
  std::string name;         // MemberRowName
  std::uint32_t crc = 0;
  std::uint16_t date = 0;  // DOS packed
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;
  std::string_view path;                    // the archive path the row carries
  const std::vector<std::string>* nesting;  // stored names around it, outermost first
};

// Something the run log names. where: the archive path as rows carry it
// (the file's path, decorated for a nested archive); member: a nested
// archive's row name.
struct IntakeNotice {
  enum Kind {
    kStoredWithFolders,  // a member has folders (once per file; a note)
    kCannotRead,         // code: the DOS code of the failed open or read
    kDamaged,            // not a ZIP archive, or its walk stopped early; reason says why
    kStreamStop,         // member: the streamed member the walk ended after
    kNestedDamaged,      // the nested archive cannot be found, extracted or opened
    kNestedTooLarge,     // size more than allowed in scratch
    kNestedInflates,     // it inflates beyond size (the bound)
    kNestedWriteFailed,  // scratch cannot be written (code)
    kNestedTooDeep,      // deeper than kMaxNestingDepth
    kNestedLoop,         // an archive it lies in
    kScratchNotCreated,  // scratch cannot be made (code); member not processed
    kScratchNotDeleted,  // scratch cannot be removed
    kNestedNotOpened,    // no decoder can extract it; reason: "encrypted", "method 98"
    kFormatDamaged,      // member: the format's name; reason: why its walk stopped
    kMemberLeftOut,      // member: its stored name; reason: why no CRC-32 was had
    kVolumesMissing,     // member: the set's missing volumes, ", " between them
  };
  Kind kind = kDamaged;
  std::string where;
  std::string member;
  std::string scratch;
  std::string reason;
  std::uint64_t size = 0;
  std::uint64_t allowed = 0;
  int code = 0;
};

class IntakeSink {
 public:
  // A row, in archive order; the sink may take its strings. Not OK stops
  // the intake with that status.
  virtual Status Row(IntakeRow& row) = 0;
  virtual void Notice(const IntakeNotice& notice) = 0;
  // The step boundary (a stop request): not OK stops the intake.
  virtual Status CheckStep() { return Status::OK(); }
  // A top-level nested archive has been handled: appended rows (nested
  // archives included) given by the expansion so far.
  virtual void NestedHandled(std::int64_t appended) { (void)appended; }

 protected:
  ~IntakeSink() = default;
};

// A nested archive a listing met by its name, or a member it set aside to
// be looked into for one by its bytes, for ExpandNested.
struct NestedMember {
  std::string StoredName;  // the full stored name, with its folders
  std::string RowName;     // MemberRowName
  std::uint32_t Crc = 0;   // as the listing read it
  int Ordinal = 0;         // entries of the same stored name listed before it
};

// The file the intake reads.
struct IntakeFile {
  std::string path;               // DOS form
  bool sharing = true;            // SharingAvailable: how a program is opened
  AheadResults* ahead = nullptr;  // a ZIP's walk read ahead, when there is one
  // An archive of another format: the CRC-32s its test decoded, by walk
  // index (ArchiveTestResult::decoded_crcs); ListFormatFile decodes no
  // member whose CRC-32 is there.
  const std::vector<std::optional<std::uint32_t>>* decoded_crcs = nullptr;
};

// What a listing gave: the nested archives by name met, the members
// worth looking into for one by their bytes (WorthLookingInto; rows all),
// the rows counted (nested archives by name included), and whether the
// file's folders were noted.
struct IntakeListing {
  std::vector<NestedMember> nested;
  std::vector<NestedMember> by_bytes;
  std::int64_t rows = 0;
  bool folders_noted = false;
  // A ".ZIP" file that is no ZIP archive but holds one of another format
  // (HoldsOtherFormat): nothing listed, no damage noted; the caller lists
  // it through ListFormatFile.
  bool other_format = false;
  // The format of the file's archive (kZip for ListFile's) and where it
  // begins: ExpandNested opens it so.
  ArchiveFormat format = ArchiveFormat::kZip;
  std::uint64_t format_start = 0;
};

// Lists the ZIP archive (kZip) or self-extracting program
// (kSelfExtracting) into the sink, without its nested archives. Not OK
// when the sink or a step check stops it.
Status ListFile(const IntakeFile& file, IntakeKind kind, IntakeSink& sink, IntakeListing& out);

// True when the file at path holds an archive of a format other than ZIP
// (ListFormatFile would list it); false otherwise or when it cannot be read.
bool HoldsOtherFormat(std::string_view path, bool sharing);
// True when the open file (at path, for messages) was probed and holds no
// archive that ListFormatFile would list: that listing would give nothing.
// False when it holds one or cannot be read. Positioned reads only, so the
// read-ahead's workers may ask it beside the CRC of a plain file.
bool HoldsNoOtherFormat(DosFile& file, std::string_view path);
// Lists the file at file.path when its bytes hold an archive of a format
// other than ZIP (ProbeFormat: signature and first header, whatever the
// name; a program is searched after its stub): *format is then set to
// its FormatName, else left empty and nothing is listed. Members of a
// ".ZIP" name inside are set aside in out.nested, as ListFile does, for
// ExpandNested. Not OK when the sink or a step check stops it.
Status ListFormatFile(const IntakeFile& file, IntakeSink& sink, IntakeListing& out,
                      std::string* format);

// The archive test of option "T" of the file open as file, named label in
// reasons, of the kind ClassifyFile gave; the one test both programs and
// every caller use. kZip and kSelfExtracting: the ZIP test
// (TestZipArchive; zip_tested, when not nullptr, is that test already
// made of this file, read ahead), and for a ".ZIP" that fails it but
// holds an archive of another format, that archive's test in its place.
// kPlain: the test of the archive of another format the file holds
// (ProbeFormat), or none (passed, format empty). A member is decoded and
// checked against what its format stores (CRC-32, CRC-16, block
// checksums); one no decoder here reads (RAR, encrypted, split, an
// unknown method) is a finding "not tested: ..." that fails nothing;
// damaged headers fail the archive with a finding of an empty name.
// Aborted or Interrupted when limits' stop or poll ended it; otherwise
// OK, the verdict in *result.
Status TestArchiveFile(DosFile& file, std::string_view label, IntakeKind kind,
                       const DecodeLimits& limits, const ArchiveTestResult* zip_tested,
                       ArchiveTestResult* result);

// Lists the nested archives of the file a ListFile or ListFormatFile
// gave listing for: those by name (listing.nested, which it empties) and
// those by bytes (of listing.by_bytes, emptied too; nothing is opened when
// both are empty), depth first (see the rules above), each top-level one in
// a scratch directory of its own made in scratch_parent (DOS form; "" the
// current directory) and removed again; appended receives the rows given
// (nested archives inside included). Not OK when the sink or a step check
// stops it (the scratch directory is removed first).
Status ExpandNested(const IntakeFile& file, IntakeListing& listing, std::string_view scratch_parent,
                    IntakeSink& sink, std::int64_t& appended);

// Everything the file at file.path (whose host name is name) contributes
// but its own whole-file row: ClassifyFile, then ListFile (a ".ZIP" that
// holds another format through ListFormatFile) or, for a plain file,
// ListFormatFile, then ExpandNested with scratch directories in
// scratch_parent. What morvfind lists of a file; the build run takes the
// same steps one by one, between its own. Not OK when the sink or a step
// check stops it.
Status ListWhole(const IntakeFile& file, std::string_view name, std::string_view scratch_parent,
                 IntakeSink& sink);

// Removes the scratch directories that runs which are gone left in
// scratch_parent (DOS form; "" the current directory): "MORV.TMP",
// "MORV-<pid>.TMP" and "MORV-<pid>-<n>.TMP" whose owner mark names a
// process that is provably gone (ReclaimScratchDirsIn). Anything else of
// those names is left as it is. The number removed.
int ReclaimLeftScratch(std::string_view scratch_parent);

}  // namespace morv

#endif  // MORV_ARCHIVE_INTAKE_INTAKE_H_
