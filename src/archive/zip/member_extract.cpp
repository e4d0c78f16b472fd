/*
 * Extracts one member into a new file and sorts what went wrong into outcomes. ExtractMember first
 * refuses what the directory entry alone rules out, then locates the data, and only then creates
 * the output, so the earlier failures have nothing to clean up. Decoding pulls from a range of the
 * archive and pushes into FileOutput, whose write flag Failed consults afterwards. Once the file
 * exists, a failure on any path closes and deletes it.
 */
#include "archive/zip/member_extract.h"

#include <string>

#include "archive/decode/zip_decode.h"
#include "archive/zip/member_data.h"

namespace morv {
namespace {

ExtractResult Result(ExtractOutcome outcome, Status status, std::uint64_t bytes_out = 0) {
  return {outcome, std::move(status), bytes_out};
}

ExtractResult Damaged(std::string_view path, const std::string& why, std::uint64_t out = 0) {
  return Result(ExtractOutcome::kDamaged, Status::Corruption(path, why), out);
}

// The output file with the count of what went into it; a failing write
// is kept so that it is told apart from a failing read.
class FileOutput final : public DecodeOutput {
 public:
  explicit FileOutput(std::string_view path) : path_(path) {}
  Status Write(std::span<const std::uint8_t> bytes) override {
    if (int rc = DosWrite(file_, bytes.data(), bytes.size()); rc != 0) {
      write_failed_ = true;
      return Status::IoError(rc, path_, "cannot write the output");
    }
    return Status::OK();
  }
  DosFile& file() { return file_; }
  [[nodiscard]] bool write_failed() const { return write_failed_; }

 private:
  DosFile file_;
  // A view only: the caller's path must outlive this object.
  std::string_view path_;
  bool write_failed_ = false;
};

// Refusals that need no reading: what no decoder can do, the bound.
bool Refused(const CentralEntry& entry, std::uint64_t bound, ExtractResult& result) {
  // Result is set only when true is returned; on false the caller goes on with its own untouched.
  if ((entry.flags & kZipFlagEncrypted) != 0) {
    result = Result(ExtractOutcome::kUnsupported,
                    Status::InvalidArgument("member " + entry.name + " is encrypted"));
  } else if (!CanDecodeZipMethod(entry.method)) {
    result = Result(ExtractOutcome::kUnsupported,
                    Status::InvalidArgument("compression method " + std::to_string(entry.method) +
                                            " not supported"));
  } else if (entry.uncompressed_size > bound ||
             (entry.method == kZipMethodStored && entry.compressed_size > bound)) {
    // A stored member yields its compressed size, so that is held to the bound as well: with a
    // bound of 1000, a stored entry stating 10 bytes uncompressed but 5000 compressed is refused
    // here.
    result = Result(ExtractOutcome::kTooLarge,
                    Status::InvalidArgument("member larger than the byte bound"));
  } else {
    return false;
  }
  return true;
}

// The outcome of a decoding that did not succeed.
ExtractResult Failed(const Status& s, const FileOutput& out, std::string_view label,
                     std::uint64_t bytes_out) {
  // Must come before the kIoError test: a failed write carries that code too and would otherwise
  // be reported as a failed read of the archive.
  if (out.write_failed()) return Result(ExtractOutcome::kWriteFailed, s, bytes_out);
  if (s.Is(Status::Code::kIoError)) return Result(ExtractOutcome::kReadFailed, s, bytes_out);
  if (s.Is(Status::Code::kAborted)) return Result(ExtractOutcome::kStopped, s, bytes_out);
  // The bound is recognised by how the decoder's message begins. If that wording changes there,
  // such members fall through to kDamaged.
  if (s.message().rfind("decompression bomb stopped", 0) == 0)
    return Result(ExtractOutcome::kTooLarge,
                  Status::InvalidArgument("member inflates beyond the byte bound"), bytes_out);
  return Damaged(label, s.message(), bytes_out);
}

}  // namespace

ExtractResult ExtractMember(DosFile& archive, const CentralDirectory& directory,
                            const CentralEntry& entry, std::string_view output_path,
                            std::uint64_t bound, const std::function<bool()>& stop) {
  const std::string_view label = entry.name;
  ExtractResult result;
  if (Refused(entry, bound, result)) return result;
  std::uint64_t length = 0;
  if (int rc = DosLength(archive, length); rc != 0)
    return Result(ExtractOutcome::kReadFailed, Status::IoError(rc, label, "read failed"));
  FileSource source(archive, length, std::string(label));
  MemberData where;
  if (Status s = FindMemberData(source, directory, entry, &where); !s.ok())
    return s.Is(Status::Code::kIoError) ? Result(ExtractOutcome::kReadFailed, s)
                                        : Damaged(label, s.message());
  FileOutput out(output_path);
  // Returns without deleting: when the create fails, a file of that name may be someone else's.
  if (int rc = DosCreateNew(output_path, kShareExclusive, out.file()); rc != 0)
    return Result(ExtractOutcome::kWriteFailed,
                  Status::IoError(rc, output_path, "cannot create the output"));
  const std::string host = HostPath(output_path);
  SourceRange in(source, where.offset, where.size);
  DecodeLimits limits;
  // Enforces the bound on what really comes out, since Refused saw only the sizes the entry
  // states.
  limits.allowance = bound;
  limits.poll = stop;
  DecodeResult decoded;
  const Status s = DecodeZipMember({entry.method, entry.flags, entry.uncompressed_size, entry.crc},
                                   in, out, limits, &decoded);
  if (!s.ok()) {
    result = Failed(s, out, label, decoded.bytes_out);
  } else if (DosClose(out.file()) != 0) {
    result = Result(ExtractOutcome::kWriteFailed,
                    Status::IoError(kErrDiskFull, output_path, "cannot close the output"),
                    decoded.bytes_out);
  } else {
    // Reached only after the close succeeded, so a close that fails turns a good decode into
    // kWriteFailed.
    return Result(ExtractOutcome::kExtracted, Status::OK(), decoded.bytes_out);
  }
  // Only failures after the create get here; the partial output is closed, then removed.
  DosClose(out.file());
  RemoveHostFile(host);
  return result;
}

}  // namespace morv
