// The members of an archive given on morvfind's command line, as the
// indexer catalogues them: a ZIP archive (local headers from the start of
// the file), a self-extracting program (a ZIP archive behind a program: a
// file beginning "MZ" that holds an end of central directory record; local
// headers from the first signature), and the archives nested in either, to any
// depth up to kMaxNesting (each extracted by unzip into a scratch directory
// of its own under $TMPDIR or /tmp, deleted after its listing).
#ifndef MORV_FIND_ARCHIVE_MEMBERS_H_
#define MORV_FIND_ARCHIVE_MEMBERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

// Nested archives are opened to this depth below the given archive.
constexpr int kMaxNesting = 8;

struct ArchiveMember {
  std::string Name;                   // without its folders
  std::string Crc;                    // CRC text of its header
  std::vector<std::string> Within;    // the nested archives holding it, outermost first
  std::optional<std::uint64_t> Size;  // uncompressed, as its local header states it
};

// The catalogued members (IsCataloguedMember) in archive order, a nested
// archive's members where the nested archive stands; none when the file
// cannot be read as a ZIP archive or self-extracting program.
std::vector<ArchiveMember> ListArchiveMembers(std::string_view dos_path);

// The prefix of a member's lookup lines: "FILE(INNER.ZIP)(MEMBER): " with
// the file as shown and the names as ShownField shows them.
std::string MemberPrefix(const std::string& shown_file, const ArchiveMember& member);

}  // namespace morv

#endif  // MORV_FIND_ARCHIVE_MEMBERS_H_
