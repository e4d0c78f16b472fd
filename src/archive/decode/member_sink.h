// MemberSink: the end a member's decoder writes its content into. It
// passes the bytes on to the DecodeOutput, keeps the CRC-16 (ARC family)
// and CRC-32 of what went through, and enforces the bounds of one
// decoding: no more than the member's stated size nor the allowance, and
// the stop flag honoured between two writes.
#ifndef MORV_ARCHIVE_DECODE_MEMBER_SINK_H_
#define MORV_ARCHIVE_DECODE_MEMBER_SINK_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/decode/stream.h"
#include "dos/base/status.h"

namespace morv {

class MemberSink {
 public:
  // name: the archive's name, carried by the errors. size: the content's
  // stated length (more bytes are Corruption).
  MemberSink(DecodeOutput& out, const DecodeLimits& limits, std::string_view name,
             std::uint64_t size);

  // Passes bytes on. Aborted when the stop flag is set or the limits' poll
  // (asked before the first write and then once per 64 KiB) says stop;
  // Corruption when they go beyond the stated size or the allowance.
  Status Write(std::span<const std::uint8_t> bytes);

  // Checks the content against what the headers state: its length, and
  // the CRC-16 and CRC-32 where given. Corruption "CRC-16 wrong: 1A2B,
  // stated 1A2C" (or CRC-32, eight digits each) when a sum differs.
  Status Finish(std::optional<std::uint16_t> crc16, std::optional<std::uint32_t> crc32) const;

  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] std::uint64_t left() const { return size_ - written_; }
  [[nodiscard]] std::uint32_t crc32() const { return crc32_; }
  [[nodiscard]] std::uint16_t crc16() const { return crc16_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  // Corruption "<what>" carrying the archive's name.
  [[nodiscard]] Status Damaged(std::string_view what) const;

 private:
  DecodeOutput& out_;
  const DecodeLimits& limits_;
  std::string name_;
  std::uint64_t size_;
  std::uint64_t written_ = 0;
  std::uint32_t crc32_ = 0;
  std::uint16_t crc16_ = 0;
  static constexpr std::uint64_t kPollEvery = std::uint64_t{64} << 10;
  std::uint64_t next_poll_ = 0;  // the output after which limits' poll is asked next
};

// Copies size bytes of stored data from in to sink.
Status CopyStored(DecodeInput& in, MemberSink& sink);

}  // namespace morv

#endif  // MORV_ARCHIVE_DECODE_MEMBER_SINK_H_
