// What the intake's listings share: the decision made for each member a
// walk gives (row, nested archive or nothing) and the note of folders.
#ifndef MORV_ARCHIVE_INTAKE_INTAKE_INTERNAL_H_
#define MORV_ARCHIVE_INTAKE_INTAKE_INTERNAL_H_

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/cab/cab.h"
#include "archive/decode/stream.h"
#include "archive/format/byte_source.h"
#include "archive/format/format_member.h"
#include "archive/intake/intake.h"
#include "archive/sevenzip/sevenzip.h"

namespace morv::intake_internal {

// One member as a walk read it.
struct WalkedMember {
  std::string stored_name;
  std::uint32_t crc = 0;
  std::uint16_t date = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;
  std::span<const std::uint8_t> head;  // its first bytes as stored, when at hand
};

// The members of one archive (the file, or a nested archive in it) into
// the sink: rows carry where and nesting; the file's folders are noted
// once, under file_path.
class MemberEmitter {
 public:
  MemberEmitter(IntakeSink& sink, std::string_view file_path, std::string where,
                const std::vector<std::string>& nesting, IntakeListing& out)
      : sink_(sink),
        file_path_(file_path),
        where_(std::move(where)),
        nesting_(nesting),
        out_(out) {}

  Status Member(WalkedMember m);

 private:
  IntakeSink& sink_;
  std::string_view file_path_;
  std::string where_;
  const std::vector<std::string>& nesting_;
  IntakeListing& out_;
  std::map<std::string, int> seen_;        // stored names of the nested archives met
  std::map<std::string, int> seen_bytes_;  // and of the members set aside by_bytes
};

// The self-extracting walk's search for its first local header, shared
// with SfxListingFindsMember: the position of the first signature
// 50 4B 03 04 lying whole inside one 1,024-byte chunk from the start:
// *found true and *h set when there is one. An IoError with the DOS code
// when a read failed (*found false).
Status FindFirstHeader(DosFile& file, std::uint64_t length, bool* found, std::uint64_t* h);
// Opens a program for the self-extracting scan: deny none with sharing,
// else the plain mode.
int OpenShared(std::string_view path, bool sharing, DosFile& file);

// The notice that the file at path cannot be opened or read (DOS code).
void NoteCannotRead(IntakeSink& sink, const std::string& path, int code);

// The listings of the two kinds of file (and of nested archives, kZip).
Status ListZip(const std::string& path, AheadResults* ahead, MemberEmitter& emit, IntakeSink& sink,
               bool nested, bool& opened);
Status ListSfx(const IntakeFile& file, MemberEmitter& emit, IntakeSink& sink);
// ListZip of the file in hand, except that a file the ZIP walk refuses but
// that holds an archive of another format sets out.other_format instead of
// its damage notice.
Status ListZipOrOther(const IntakeFile& file, MemberEmitter& emit, IntakeSink& sink,
                      IntakeListing& out);

// A format other than ZIP a probe accepted, and where its archive begins.
struct ProbedFormat {
  ArchiveFormat format = ArchiveFormat::kZip;
  std::uint64_t start = 0;
};
// What bounds the decoding of one member for its CRC-32.
struct FormatLimits {
  std::uint64_t allowance = kScratchCap;
  // CRC-32s decoded before (by the test), by walk index; nullptr: none.
  const std::vector<std::optional<std::uint32_t>>* decoded = nullptr;
};
// The decoders of one archive of a format other than ZIP, for its
// members' content (their CRC-32 where none is stated, a nested archive's
// extraction). A cabinet's and a 7z archive's decoder is kept between
// calls, so that members decoded in their order cost one pass.
class FormatDecoder {
 public:
  FormatDecoder(ArchiveFormat format, ByteSource& source, std::uint64_t start);
  ~FormatDecoder();
  FormatDecoder(const FormatDecoder&) = delete;
  FormatDecoder& operator=(const FormatDecoder&) = delete;

  // The content of m, the index-th member of the walk (from 0), into out
  // under limits, checked against what its format stores (CRC-32, CRC-16,
  // block checksums). NotFound, with why as message ("encrypted", "7z
  // method 030401, no decoder", "rar method 51"), when no decoder here
  // reads it; the decoder's status otherwise.
  Status Decode(std::size_t index, const FormatMember& m, DecodeOutput& out,
                const DecodeLimits& limits);

 private:
  Status CopyStoredData(const FormatMember& m, DecodeOutput& out, const DecodeLimits& limits);

  ArchiveFormat format_;
  ByteSource& source_;
  std::uint64_t start_;
  std::unique_ptr<CabDecoder> cab_;
  std::unique_ptr<SevenZipDecoder> seven_;
};

// The first format of the probes (ZIP not among them) whose signature and
// first header the source holds; nullopt when none does. Not OK only on a
// read error.
Status ProbeFormat(ByteSource& source, std::optional<ProbedFormat>& out);
class VolumeParts;
// The members of the archive into emit (name: the file's name or a nested
// archive's stored name, which a gzip member's default name comes from);
// damage ends the walk with a notice (kFormatDamaged), a member without a
// CRC-32 to be had is left out with one (kMemberLeftOut). The parts of
// members split across volumes go to volumes (nullptr: a source without a
// set around it, as if every other volume were missing). Not OK when the
// sink or a step check stops it.
Status ListFormatSource(ByteSource& source, const ProbedFormat& probed, const FormatLimits& limits,
                        MemberEmitter& emit, IntakeSink& sink, const std::string& where,
                        std::string_view name, VolumeParts* volumes = nullptr);

// How the volumes of a set are named (letters in any case).
enum class VolumeNaming {
  kArj,       // NAME.ARJ (or NAME.EXE), NAME.A01 to NAME.A99, NAME.100 to NAME.999
  kRarOld,    // NAME.RAR (or NAME.EXE), NAME.R00 to NAME.R99, NAME.S00, ... NAME.Z99
  kRarParts,  // NAME.partN.rar from N = 1, N of a fixed width; the first also NAME.partN.exe
};
// The naming a set of format follows: ARJ's own; RAR 1.5 to 4 as its
// archive header says (parts_naming), RAR 5 as the volume's name shows.
VolumeNaming NamingOf(ArchiveFormat format, bool parts_naming, std::string_view name);

// A name of a volume taken apart: its set's stem and its place.
struct VolumeName {
  std::string stem;   // the name before the volume's own part ("FOO" of "FOO.A01")
  int index = 0;      // 0 for the first volume
  int digits = 0;     // kRarParts: the width of N
  bool upper = true;  // the volume's own part is in upper case
};
// The largest index any naming gives.
constexpr int kMaxVolumeIndex = 999;
// The name taken apart; nullopt when it is no volume name of naming.
std::optional<VolumeName> ParseVolumeName(std::string_view name, VolumeNaming naming);
// The name of volume index of the set of like, in like's letter case.
std::string VolumeFileName(VolumeNaming naming, const VolumeName& like, int index);

// The rule for one part of a member split across volumes. Only the volume
// that holds the member's last part catalogues it: with the CRC-32 of its
// header where that header holds the whole member's (RAR), with the CRC-32
// combined from every part's where each part states its own (ARJ). A
// member whose CRC-32 cannot be had (a volume missing, damaged or holding
// no part of it) is noted once: by its last part's volume when that is at
// hand, else by the last volume at hand that holds a part of it.
struct PartFacts {
  bool split_before = false;      // the part continues a previous one
  bool split_after = false;       // the part goes on in the next volume
  bool whole_crc_in_last = true;  // the last part's header states the whole CRC-32
  bool last_part_found = false;   // split_after: the member's last part is at hand
  bool noted_here = false;        // split_after, not found: this volume holds the last part at hand
  bool parts_complete = false;    // the last part: every part before it is at hand and fits
};
enum class PartVerdict {
  kRow,          // a row under the part's own CRC-32 (a whole member, or RAR's last part)
  kCombinedRow,  // a row under the CRC-32 combined from every part
  kElsewhere,    // no row here: another volume catalogues or notes it
  kLost,         // no row: noted here, its CRC-32 cannot be had
};
PartVerdict JudgePart(const PartFacts& f);

// The reader of an archive of format whose signature stands at start
// (name: what a gzip member's default name comes from; "" the source's).
std::unique_ptr<FormatReader> OpenFormatReader(ArchiveFormat format, ByteSource& source,
                                               std::uint64_t start, std::string_view name = {});

// What a part of a split member gives (JudgePart): for kCombinedRow the
// whole member's CRC-32 and sizes.
struct PartOutcome {
  PartVerdict verdict = PartVerdict::kElsewhere;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
};

class VolumeSet;
// The multi-volume rule applied to the walk of one volume: the volume at
// path (DOS form; "" for a source with no directory around it, whose
// other volumes are all taken as missing) of format. Its set's other
// volumes are looked for, and read, only once a part or the volume facts
// ask for them, each at most once.
class VolumeParts {
 public:
  VolumeParts(std::string path, bool sharing, ArchiveFormat format, IntakeSink& sink);
  ~VolumeParts();
  VolumeParts(const VolumeParts&) = delete;
  VolumeParts& operator=(const VolumeParts&) = delete;

  // The outcome for a part (m.split()) met by the walk, facts as the
  // reader holds them; a kLost part has been noted (kMemberLeftOut, where).
  PartOutcome Judge(const FormatMember& m, const VolumeFacts& facts, const std::string& where);
  // After the walk, facts as it left them: when this is the first volume
  // at hand of its set, the notice of the set's missing volumes.
  void Finish(const VolumeFacts& facts, const std::string& where);

 private:
  VolumeSet& Set(const VolumeFacts& facts);
  void NoteLost(const FormatMember& m, const std::string& where, const std::string& why);

  std::string path_;
  bool sharing_;
  ArchiveFormat format_;
  IntakeSink& sink_;
  bool judged_ = false;  // a part was met
  std::unique_ptr<VolumeSet> set_;
};

}  // namespace morv::intake_internal

#endif  // MORV_ARCHIVE_INTAKE_INTAKE_INTERNAL_H_
