#include "archive/decode/member_sink.h"

#include <array>
#include <cstdio>
#include <vector>

#include "archive/format/crc16.h"
#include "dos/fileutil/crc.h"

namespace morv {

MemberSink::MemberSink(DecodeOutput& out, const DecodeLimits& limits, std::string_view name,
                       std::uint64_t size)
    : out_(out), limits_(limits), name_(name), size_(size) {}

Status MemberSink::Write(std::span<const std::uint8_t> bytes) {
  if (limits_.stop != nullptr && limits_.stop->load(std::memory_order_relaxed)) {
    return Status::Aborted();
  }
  // The poll once per 64 KiB of output, however small the writes.
  if (limits_.poll && written_ >= next_poll_) {
    if (limits_.poll()) return Status::Aborted();
    next_poll_ = written_ + kPollEvery;
  }
  if (bytes.size() > size_ - written_) return Damaged("member decodes beyond its stated size");
  if (written_ + bytes.size() > limits_.allowance) {
    return Damaged("member inflates beyond " + std::to_string(limits_.allowance) + " bytes");
  }
  written_ += bytes.size();
  crc32_ = CrcUpdate(crc32_, bytes.data(), bytes.size());
  crc16_ = Crc16Update(crc16_, bytes.data(), bytes.size());
  return out_.Write(bytes);
}

Status MemberSink::Finish(std::optional<std::uint16_t> crc16,
                          std::optional<std::uint32_t> crc32) const {
  if (written_ != size_) return Damaged("member data ends before its stated size");
  // As the ZIP test words it: "CRC-32 wrong: <found>, stated <stored>".
  std::array<char, 48> text{};
  if (crc16 && *crc16 != crc16_) {
    std::snprintf(text.data(), text.size(), "CRC-16 wrong: %04X, stated %04X", unsigned{crc16_},
                  unsigned{*crc16});
    return Damaged(text.data());
  }
  if (crc32 && *crc32 != crc32_) {
    std::snprintf(text.data(), text.size(), "CRC-32 wrong: %08X, stated %08X", unsigned{crc32_},
                  unsigned{*crc32});
    return Damaged(text.data());
  }
  return Status::OK();
}

Status MemberSink::Damaged(std::string_view what) const { return Status::Corruption(name_, what); }

Status CopyStored(DecodeInput& in, MemberSink& sink) {
  std::vector<std::uint8_t> buf(std::size_t{1} << 16);
  while (sink.left() > 0) {
    std::size_t got = 0;
    const std::size_t want = sink.left() < buf.size() ? sink.left() : buf.size();
    MORV_RETURN_IF_ERROR(in.Read(std::span(buf.data(), want), &got));
    if (got == 0) return sink.Damaged("member data cut short");
    MORV_RETURN_IF_ERROR(sink.Write(std::span(buf.data(), got)));
  }
  return Status::OK();
}

}  // namespace morv
