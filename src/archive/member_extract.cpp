#include "archive/member_extract.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "archive/reader.h"
#include "dos/base/coding.h"

namespace morv {
namespace {

constexpr int kRawDeflateWindowBits = -15;      // raw deflate, no zlib wrapper
constexpr std::size_t kBufferAlignment = 4096;  // page-aligned reads run fastest
constexpr int kErrNotEnoughMemory = 8;          // DOS "insufficient memory"

ExtractResult Result(ExtractOutcome outcome, Status status, std::uint64_t bytes_out = 0) {
  return {outcome, std::move(status), bytes_out};
}

ExtractResult Damaged(std::string_view path, const std::string& why, std::uint64_t out = 0) {
  return Result(ExtractOutcome::kDamaged, Status::Corruption(path, why), out);
}

// A page-aligned buffer of kExtractBufferBytes.
struct AlignedDelete {
  void operator()(std::uint8_t* p) const {
    ::operator delete[](p, std::align_val_t{kBufferAlignment});
  }
};
using Buffer = std::unique_ptr<std::uint8_t[], AlignedDelete>;
Buffer NewBuffer() {
  return Buffer(static_cast<std::uint8_t*>(
      ::operator new[](kExtractBufferBytes, std::align_val_t{kBufferAlignment})));
}

// The member's compressed bytes, read in blocks from a file position on.
struct DataReader {
  DosFile* file = nullptr;
  std::string_view label;
  std::uint64_t pos = 0;
  std::uint64_t remaining = 0;

  // Reads the next block (up to kExtractBufferBytes) into buf.
  ExtractResult Next(std::uint8_t* buf, std::size_t& got) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kExtractBufferBytes));
    if (int rc = DosReadAt(*file, pos, buf, want, got); rc != 0)
      return Result(ExtractOutcome::kReadFailed, Status::IoError(rc, label, "read failed"));
    if (got < want) return Damaged(label, "member data cut short");
    pos += got;
    remaining -= got;
    return Result(ExtractOutcome::kExtracted, Status::OK());
  }
};

// The output file with the count and CRC-32 of what went into it.
struct Sink {
  DosFile file;
  std::string_view path;
  std::uint64_t bound = 0;
  std::uint64_t written = 0;
  std::uint32_t crc = 0;

  // Writes n bytes unless they would take the output beyond the bound.
  ExtractResult Write(const std::uint8_t* p, std::size_t n) {
    if (n > bound - written)
      return Result(ExtractOutcome::kTooLarge,
                    Status::InvalidArgument("member inflates beyond the byte bound"), written);
    if (int rc = DosWrite(file, p, n); rc != 0)
      return Result(ExtractOutcome::kWriteFailed,
                    Status::IoError(rc, path, "cannot write the output"), written);
    written += n;
    crc = CrcUpdate(crc, p, n);
    return Result(ExtractOutcome::kExtracted, Status::OK(), written);
  }
};

// Refusals that need no reading: encryption, the method, the bound.
bool Refused(const CentralEntry& entry, std::uint64_t bound, ExtractResult& result) {
  if ((entry.flags & kZipFlagEncrypted) != 0) {
    result = Result(ExtractOutcome::kUnsupported,
                    Status::InvalidArgument("member " + entry.name + " is encrypted"));
  } else if (entry.method != kZipMethodStored && entry.method != kZipMethodDeflated) {
    result = Result(ExtractOutcome::kUnsupported,
                    Status::InvalidArgument("compression method " + std::to_string(entry.method) +
                                            " not supported"));
  } else if (entry.uncompressed_size > bound ||
             (entry.method == kZipMethodStored && entry.compressed_size > bound)) {
    result = Result(ExtractOutcome::kTooLarge,
                    Status::InvalidArgument("member larger than the byte bound"));
  } else {
    return false;
  }
  return true;
}

// Reads the local header and sets reader to the member's data.
ExtractResult FindData(DosFile& archive, const CentralDirectory& directory,
                       const CentralEntry& entry, DataReader& reader) {
  const std::uint64_t at = directory.LocalPosition(entry);
  std::uint8_t header[kLocalHeaderSize];
  std::size_t got = 0;
  if (int rc = DosReadAt(archive, at, header, sizeof header, got); rc != 0)
    return Result(ExtractOutcome::kReadFailed, Status::IoError(rc, reader.label, "read failed"));
  LocalHeader local;
  if (got < sizeof header || !ParseLocalHeader(header, local))
    return Damaged(reader.label, "no local header for " + entry.name);
  std::uint64_t length = 0;
  if (int rc = DosLength(archive, length); rc != 0)
    return Result(ExtractOutcome::kReadFailed, Status::IoError(rc, reader.label, "read failed"));
  const std::uint64_t data = at + kLocalHeaderSize + local.name_length + local.extra_length;
  if (data > length || entry.compressed_size > length - data)
    return Damaged(reader.label, "member data cut short");
  reader.file = &archive;
  reader.pos = data;
  reader.remaining = entry.compressed_size;
  return Result(ExtractOutcome::kExtracted, Status::OK());
}

ExtractResult CopyStored(DataReader& reader, Sink& sink) {
  Buffer buf = NewBuffer();
  while (reader.remaining > 0) {
    std::size_t got = 0;
    ExtractResult r = reader.Next(buf.get(), got);
    if (r.outcome == ExtractOutcome::kExtracted) r = sink.Write(buf.get(), got);
    if (r.outcome != ExtractOutcome::kExtracted) return r;
  }
  return Result(ExtractOutcome::kExtracted, Status::OK(), sink.written);
}

// Ends the inflate stream whatever way the inflation leaves.
struct InflateStream {
  z_stream z{};
  bool ready = false;
  InflateStream() { ready = inflateInit2(&z, kRawDeflateWindowBits) == Z_OK; }
  ~InflateStream() {
    if (ready) inflateEnd(&z);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

ExtractResult Inflate(DataReader& reader, Sink& sink) {
  InflateStream stream;
  if (!stream.ready)
    return Result(ExtractOutcome::kReadFailed,
                  Status::IoError(kErrNotEnoughMemory, reader.label, "no memory to inflate"));
  Buffer in = NewBuffer(), out = NewBuffer();
  z_stream& z = stream.z;
  for (int zr = Z_OK; zr != Z_STREAM_END;) {
    if (z.avail_in == 0) {
      if (reader.remaining == 0) return Damaged(reader.label, "deflated data cut short");
      std::size_t got = 0;
      ExtractResult r = reader.Next(in.get(), got);
      if (r.outcome != ExtractOutcome::kExtracted) return r;
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(kExtractBufferBytes);
    zr = inflate(&z, Z_NO_FLUSH);
    if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR)
      return Damaged(reader.label, std::string("inflate: ") + (z.msg ? z.msg : "error"));
    ExtractResult r = sink.Write(out.get(), kExtractBufferBytes - z.avail_out);
    if (r.outcome != ExtractOutcome::kExtracted) return r;
  }
  return Result(ExtractOutcome::kExtracted, Status::OK(), sink.written);
}

// Checks the CRC-32 of what came out against the entry and closes the
// output.
ExtractResult Finish(const CentralEntry& entry, std::string_view label, Sink& sink) {
  if (sink.crc != entry.crc)
    return Damaged(label, "CRC-32 of " + entry.name + " does not match", sink.written);
  if (DosClose(sink.file) != 0)
    return Result(ExtractOutcome::kWriteFailed,
                  Status::IoError(kErrDiskFull, sink.path, "cannot close the output"),
                  sink.written);
  return Result(ExtractOutcome::kExtracted, Status::OK(), sink.written);
}

}  // namespace

ExtractResult ExtractMember(DosFile& archive, const CentralDirectory& directory,
                            const CentralEntry& entry, std::string_view output_path,
                            std::uint64_t bound) {
  const std::string_view label = entry.name;
  ExtractResult result;
  if (Refused(entry, bound, result)) return result;
  DataReader reader;
  reader.label = label;
  result = FindData(archive, directory, entry, reader);
  if (result.outcome != ExtractOutcome::kExtracted) return result;
  Sink sink;
  sink.path = output_path;
  sink.bound = bound;
  if (int rc = DosCreateNew(output_path, kShareExclusive, sink.file); rc != 0)
    return Result(ExtractOutcome::kWriteFailed,
                  Status::IoError(rc, output_path, "cannot create the output"));
  const std::string host = HostPath(output_path);
  result = entry.method == kZipMethodStored ? CopyStored(reader, sink) : Inflate(reader, sink);
  if (result.outcome == ExtractOutcome::kExtracted) result = Finish(entry, label, sink);
  if (result.outcome != ExtractOutcome::kExtracted) {
    DosClose(sink.file);
    std::remove(host.c_str());
  }
  return result;
}

}  // namespace morv
