// 7z archives: the walk over the files the archive's header names, with
// the CRC-32 the header holds for each. The header, often packed with
// LZMA itself, is unpacked in memory (at most kMaxHeaderBytes); the files'
// data is decoded by SevenZipDecoder (copy, LZMA, LZMA2, through liblzma).
#ifndef MORV_ARCHIVE_SEVENZIP_SEVENZIP_H_
#define MORV_ARCHIVE_SEVENZIP_SEVENZIP_H_

#include <cstdint>
#include <memory>

#include "archive/decode/stream.h"
#include "archive/format/byte_source.h"
#include "archive/format/format_member.h"
#include "dos/base/status.h"

namespace morv {

// The largest header (packed or unpacked) and the most items (files,
// folders, packed streams, streams) a 7z archive's header may hold here;
// more is Corruption. They bound the memory a hostile header can claim.
inline constexpr std::uint64_t kMaxSevenZipHeaderBytes = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kMaxSevenZipItems = std::uint64_t{1} << 20;

// Whether the source holds a 7z archive: its signature and a start header
// whose CRC is right, at byte 0 or (for a program beginning "MZ") anywhere
// in it. *start is the signature's position when *found. Not OK only on a
// read error.
Status ProbeSevenZip(ByteSource& source, bool* found, std::uint64_t* start);

// The walk over the archive whose signature stands at start. The first
// Next reads the whole header. Members of one solid block share its data:
// data_offset is where the block's packed data begins, and its packed size
// is given with the first of them (0 with the others). Empty files come
// with the CRC-32 of no bytes (0); directories with none; deleted (anti)
// items not at all. A header packed with an encryption method ends the walk
// with Corruption "encrypted headers at byte N".
std::unique_ptr<FormatReader> OpenSevenZipReader(ByteSource& source, std::uint64_t start);

// Decodes members of one archive: folders of one coder (copy, LZMA or
// LZMA2) over one packed stream. Keeps the folder's decoder between calls,
// so that the members of a solid folder decoded in their order cost one
// pass over it (an earlier member starts the folder again). The source
// must outlive the decoder.
class SevenZipDecoder {
 public:
  SevenZipDecoder(ByteSource& source, std::uint64_t start);
  ~SevenZipDecoder();
  SevenZipDecoder(const SevenZipDecoder&) = delete;
  SevenZipDecoder& operator=(const SevenZipDecoder&) = delete;

  // Writes the content of the index-th member of the walk (from 0) to out,
  // in blocks of 64 KiB at most, and checks it against the CRC-32 stated:
  // NotFound (message "encrypted", or "7z method 030401": the coder id in
  // hexadecimal) when no decoder here reads its folder; Corruption when
  // the archive is damaged or the member is longer than limits.allowance
  // ("member inflates beyond N bytes"); Aborted when limits.stop is set or
  // limits.poll says so; the output's status when it fails.
  Status Decode(std::size_t index, DecodeOutput& out, const DecodeLimits& limits);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace morv

#endif  // MORV_ARCHIVE_SEVENZIP_SEVENZIP_H_
