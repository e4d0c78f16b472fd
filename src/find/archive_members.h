// The members of an archive given on morvfind's command line, as the build
// run catalogues them: the archive intake (archive/intake/intake.h) says
// which files are archives, lists them and the archives nested in them (to
// the same depth, each extracted into a scratch directory of its own in the
// system's directory for temporary files, removed after its listing), and
// which members give rows.
#ifndef MORV_FIND_ARCHIVE_MEMBERS_H_
#define MORV_FIND_ARCHIVE_MEMBERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

struct ArchiveMember {
  std::string Name;  // without its folders
  std::string Crc;   // CRC text of its header
  std::vector<std::string>
      Within;  // the nested archives holding it (stored names), outermost first
  std::optional<std::uint64_t> Size;  // uncompressed, as the catalogue records it
  std::string Path;                   // the archive path its record stores
};

// The members that give rows, in the order the build run catalogues them
// (ListWhole: the whole-file row of an archive of another format is not
// among them); none when the file (a DOS path, whose host name is its last
// component) is no archive of a format read here, or cannot be read.
std::vector<ArchiveMember> ListArchiveMembers(std::string_view dos_path);

// The prefix of a member's lookup lines: "FILE(INNER.ZIP)(MEMBER): " with
// the file as shown and the names as ShownField shows them.
std::string MemberPrefix(const std::string& shown_file, const ArchiveMember& member);

}  // namespace morv

#endif  // MORV_FIND_ARCHIVE_MEMBERS_H_
