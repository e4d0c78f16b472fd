// The content of a gzip file, inflated by zlib (its gzip wrapper checks
// each member's CRC-32 and ISIZE) 64 KiB of input at a time. After a
// member's end, another member may follow; anything else there (zero
// padding, junk) ends the content, as gzip itself treats it.
#include <algorithm>

#include "archive/gzip/gzip.h"

namespace morv {
namespace {

constexpr std::size_t kInput = 64 * 1024;
constexpr int kGzipWindow = 15 + 16;  // a 32 KiB window, gzip wrapper only

}  // namespace

GzipContent::GzipContent(ByteSource& gzip, const DecodeLimits& limits)
    : gzip_(gzip), limits_(limits), in_(kInput) {}

GzipContent::~GzipContent() {
  if (open_) inflateEnd(&z_);
}

Status GzipContent::Restart() {
  if (open_) inflateEnd(&z_);
  z_ = z_stream{};
  open_ = inflateInit2(&z_, kGzipWindow) == Z_OK;
  if (!open_) return Status::Corruption(gzip_.Name(), "gzip inflater not made");
  ended_ = false;
  in_pos_ = 0;
  out_pos_ = 0;
  return Status::OK();
}

Status GzipContent::Refill() {
  if (limits_.Stopped()) return Status::Aborted();
  std::size_t got = 0;
  MORV_RETURN_IF_ERROR(gzip_.ReadAt(in_pos_, in_.data(), in_.size(), &got));
  z_.next_in = in_.data();
  z_.avail_in = static_cast<uInt>(got);
  in_pos_ += got;
  return Status::OK();
}

Status GzipContent::Inflate(std::uint8_t* buf, std::size_t n, std::size_t* got) {
  std::uint8_t scratch[16 * 1024];
  *got = 0;
  while (*got < n && !ended_) {
    if (z_.avail_in == 0) MORV_RETURN_IF_ERROR(Refill());
    const std::uint64_t at = in_pos_ - z_.avail_in;  // the gzip byte inflate stands at
    if (z_.avail_in == 0)
      return Status::Corruption(gzip_.Name(), "gzip data cut short at byte " + std::to_string(at));
    const std::size_t want = std::min(n - *got, buf == nullptr ? sizeof scratch : n - *got);
    z_.next_out = buf == nullptr ? scratch : buf + *got;
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(want, 1u << 30));
    const uInt before = z_.avail_out;
    const int ret = inflate(&z_, Z_NO_FLUSH);
    const std::size_t made = before - z_.avail_out;
    *got += made;
    out_pos_ += made;
    if (out_pos_ > limits_.allowance)
      return Status::Corruption(gzip_.Name(), "gzip member inflates beyond " +
                                                  std::to_string(limits_.allowance) + " bytes");
    if (ret == Z_STREAM_END) {
      // Another member only when a gzip header follows at once.
      std::uint8_t next[2] = {};
      std::size_t peeked = 0;
      MORV_RETURN_IF_ERROR(gzip_.ReadAt(in_pos_ - z_.avail_in, next, 2, &peeked));
      if (peeked == 2 && next[0] == 0x1F && next[1] == 0x8B) {
        inflateReset(&z_);
      } else {
        ended_ = true;
        size_ = out_pos_;
      }
    } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
      // Where inflate stopped, and zlib's word for why ("incorrect data
      // check": the trailer's CRC-32).
      const std::uint64_t stop = in_pos_ - z_.avail_in;
      std::string why = "gzip data damaged at byte " + std::to_string(stop);
      if (z_.msg != nullptr) why += std::string(" (") + z_.msg + ")";
      return Status::Corruption(gzip_.Name(), why);
    }
  }
  return Status::OK();
}

Status GzipContent::ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  if (!open_ || pos < out_pos_) MORV_RETURN_IF_ERROR(Restart());
  while (out_pos_ < pos && !ended_) {
    std::size_t skipped = 0;
    MORV_RETURN_IF_ERROR(Inflate(
        nullptr,
        static_cast<std::size_t>(std::min<std::uint64_t>(pos - out_pos_, std::uint64_t{1} << 30)),
        &skipped));
  }
  if (out_pos_ < pos) return Status::OK();
  return Inflate(static_cast<std::uint8_t*>(buf), n, got);
}

Status DecodeGzipMember(ByteSource& gzip, DecodeOutput& out, const DecodeLimits& limits) {
  GzipContent content(gzip, limits);
  std::vector<std::uint8_t> block(64 * 1024);
  for (std::uint64_t pos = 0;;) {
    std::size_t got = 0;
    MORV_RETURN_IF_ERROR(content.ReadAt(pos, block.data(), block.size(), &got));
    if (got == 0) return Status::OK();
    MORV_RETURN_IF_ERROR(out.Write({block.data(), got}));
    pos += got;
  }
}

}  // namespace morv
