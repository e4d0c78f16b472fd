// The block walk both RAR readers share: the archive is a row of blocks,
// each a header followed by its data; the walk reads one block header
// after the other until a file header, the end block or the end of the
// source. What differs between the versions comes from a Version type:
//
//   Version::Block                  the block as its ReadBlock gives it,
//                                   with pos, type and data_size
//   Version::kFormat                the format the reader says it reads
//   Version::kBeyondEnd             the damage text of data past the end
//   Version::ReadBlock(source, pos, &block)   reads and checks a header
//   Version::DataAt(block)          where the block's data begins
//   Version::HeadersEncrypted(block) the headers after it are encrypted
//   Version::kTypeFile, kTypeEnd    the block types the walk acts on
//   Version::ParseFile(source, block, &member)
//   Version::NoteVolume(block, &facts)  what the block says of the volume set
#ifndef MORV_ARCHIVE_RAR_RAR_WALK_H_
#define MORV_ARCHIVE_RAR_RAR_WALK_H_

#include <cstdint>

#include "archive/format/byte_source.h"
#include "archive/format/format_member.h"
#include "archive/format/header_bytes.h"
#include "dos/base/status.h"

namespace morv {

template <typename Version>
class RarBlockWalk final : public SteppedFormatReader {
 public:
  // first: the first block header, just past the signature.
  RarBlockWalk(ByteSource& source, std::uint64_t first) : source_(source), next_(first) {}

  [[nodiscard]] ArchiveFormat Format() const override { return Version::kFormat; }
  [[nodiscard]] VolumeFacts Volume() const override { return facts_; }

 private:
  // Walks blocks until a file header or the end.
  Status Step(FormatMember* member, bool* end) override {
    typename Version::Block block;
    for (;;) {
      if (next_ >= source_.Size() || done_) {
        *end = true;
        return Status::OK();
      }
      MORV_RETURN_IF_ERROR(Version::ReadBlock(source_, next_, &block));
      const std::uint64_t data_at = Version::DataAt(block);
      if (block.data_size > source_.Size() || data_at > source_.Size() - block.data_size)
        return HeaderDamage(source_, Version::kBeyondEnd, next_);
      next_ = data_at + block.data_size;
      if (Version::HeadersEncrypted(block))
        return HeaderDamage(source_, "encrypted headers", block.pos);
      Version::NoteVolume(block, &facts_);
      if (block.type == Version::kTypeEnd) done_ = true;
      if (block.type == Version::kTypeFile) return Version::ParseFile(source_, block, member);
    }
  }

  ByteSource& source_;
  std::uint64_t next_;
  bool done_ = false;
  VolumeFacts facts_;
};

}  // namespace morv

#endif  // MORV_ARCHIVE_RAR_RAR_WALK_H_
