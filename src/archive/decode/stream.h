// The two ends every decoder works between: the member's compressed bytes
// come in through DecodeInput, its content goes out through DecodeOutput.
// A decoder holds no more than its own fixed working memory (its window
// and tables), whatever the member's size.
#ifndef MORV_ARCHIVE_DECODE_STREAM_H_
#define MORV_ARCHIVE_DECODE_STREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "archive/format/byte_source.h"
#include "dos/base/status.h"

namespace morv {

// The compressed bytes of one member.
class DecodeInput {
 public:
  virtual ~DecodeInput() = default;
  // Fills up to buf.size() bytes; *got is 0 only at the end of the
  // member's compressed data. Not OK on a read error.
  virtual Status Read(std::span<std::uint8_t> buf, std::size_t* got) = 0;
};

// Where the content goes (a CRC, a file in the scratch directory, memory).
class DecodeOutput {
 public:
  virtual ~DecodeOutput() = default;
  // Takes the next bytes of the content. Not OK stops the decoding, and
  // the decoder returns that status as it is (a full disk, a stop).
  virtual Status Write(std::span<const std::uint8_t> bytes) = 0;
};

// The compressed bytes of a member that lie at [offset, offset + size) of
// a source.
class SourceRange final : public DecodeInput {
 public:
  SourceRange(ByteSource& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), pos_(offset), left_(size) {}
  Status Read(std::span<std::uint8_t> buf, std::size_t* got) override;

 private:
  ByteSource& source_;
  std::uint64_t pos_;
  std::uint64_t left_;
};

// What bounds one decoding: at most allowance bytes come out (more is
// Corruption "decompression bomb stopped: more than N bytes"), and a set
// stop flag (F10, a signal), or a poll that returns true, ends it between
// two blocks with Status::Aborted(). The poll is called on the decoding
// thread, once per block of output (64 KiB at most).
struct DecodeLimits {
  std::uint64_t allowance = std::uint64_t{4} << 30;
  const std::atomic<bool>* stop = nullptr;
  std::function<bool()> poll{};
  // True when the stop flag is set or the poll says stop: asked once a
  // block by the decoders that do not go through a DecodeSink or
  // MemberSink.
  [[nodiscard]] bool Stopped() const {
    return (stop != nullptr && stop->load(std::memory_order_relaxed)) || (poll && poll());
  }
};

}  // namespace morv

#endif  // MORV_ARCHIVE_DECODE_STREAM_H_
