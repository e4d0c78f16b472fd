// What the intake's listings share: the decision made for each member a
// walk gives (row, nested archive or nothing) and the note of folders.
#ifndef MORV_ARCHIVE_INTAKE_INTAKE_INTERNAL_H_
#define MORV_ARCHIVE_INTAKE_INTAKE_INTERNAL_H_

#include <map>
#include <string>
#include <vector>

#include "archive/format/byte_source.h"
#include "archive/format/format_member.h"
#include "archive/intake/intake.h"

namespace morv::intake_internal {

// One member as a walk read it.
struct WalkedMember {
  std::string stored_name;
  std::uint32_t crc = 0;
  std::uint16_t date = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;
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
  std::map<std::string, int> seen_;  // stored names of the nested archives met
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
};
// The first format of the probes (ZIP not among them) whose signature and
// first header the source holds; nullopt when none does. Not OK only on a
// read error.
Status ProbeFormat(ByteSource& source, std::optional<ProbedFormat>& out);
// The members of the archive into emit; damage ends the walk with a
// notice (kFormatDamaged), a member without a CRC-32 to be had is left out
// with one (kMemberLeftOut). Not OK when the sink or a step check stops it.
Status ListFormatSource(ByteSource& source, const ProbedFormat& probed, const FormatLimits& limits,
                        MemberEmitter& emit, IntakeSink& sink, const std::string& where);

}  // namespace morv::intake_internal

#endif  // MORV_ARCHIVE_INTAKE_INTAKE_INTERNAL_H_
