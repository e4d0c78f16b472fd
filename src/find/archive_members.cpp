#include "find/archive_members.h"

#include "archive/intake/intake.h"
#include "catalogue/record.h"
#include "dos/fileutil/fileutil.h"
#include "find/output.h"

namespace morv {
namespace {

// The rows the intake gives, kept as members; its notices are the build
// run's log matter and pass unsaid here.
class MemberList final : public IntakeSink {
 public:
  explicit MemberList(std::vector<ArchiveMember>& out) : out_(out) {}
  Status Row(IntakeRow& row) override {
    out_.push_back({std::move(row.name), CrcText(row.crc), *row.nesting, row.uncompressed_size,
                    std::string(row.path)});
    return Status::OK();
  }
  void Notice(const IntakeNotice& notice) override { (void)notice; }

 private:
  std::vector<ArchiveMember>& out_;
};

std::string LastComponent(std::string_view dos_path) {
  const std::size_t slash = dos_path.find_last_of('\\');
  return std::string(slash == std::string_view::npos ? dos_path : dos_path.substr(slash + 1));
}

}  // namespace

std::vector<ArchiveMember> ListArchiveMembers(std::string_view dos_path) {
  std::vector<ArchiveMember> members;
  const IntakeFile file{std::string(dos_path), true, nullptr};
  MemberList sink(members);
  (void)ListWhole(file, LastComponent(dos_path), TempDirectory(), sink);
  return members;
}

std::string MemberPrefix(const std::string& shown_file, const ArchiveMember& member) {
  std::string prefix = shown_file;
  for (const std::string& level : member.Within) prefix += "(" + ShownField(level) + ")";
  return prefix + "(" + ShownField(member.Name) + "): ";
}

}  // namespace morv
