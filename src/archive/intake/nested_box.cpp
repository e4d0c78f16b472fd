/*
 * Gives one archive's members a common form, so callers can list, look up, sample and extract them
 * without knowing the format. Open fills members_ by one of two routes, and Member::zip records
 * which: when set, later calls read through the ZIP directory entry; when null, they pass the
 * walk's index and format record to the decoder. Open must come first, as the other calls use the
 * file, source and decoder it leaves in State. The name maps, and what Find returns, point into
 * members_, so that vector must not change after Open.
 */
#include "archive/intake/nested_box.h"

#include <zlib.h>

#include <algorithm>

#include "archive/decode/zip_decode.h"
#include "archive/gzip/gzip.h"
#include "archive/tar/tar.h"
#include "archive/zip/member_data.h"
#include "dos/fileutil/fileutil.h"

namespace morv::intake_internal {
namespace {

constexpr int kZipMethodDeflated = 8;
// Both the size of Inflate's buffer and the most InflateInto reads into it at once; the two uses
// must agree.
constexpr std::size_t kInflateChunk = 1024;

// Takes the first n bytes a decoder gives, then stops it.
class PrefixOutput final : public DecodeOutput {
 public:
  explicit PrefixOutput(std::size_t n) : n_(n) {}
  Status Write(std::span<const std::uint8_t> bytes) override {
    // The subtraction cannot wrap, because no write takes bytes_ past n_. With n_ 8 and 6 bytes
    // held, a write of 5 takes 2.
    const std::size_t take = std::min(bytes.size(), n_ - bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (bytes_.size() < n_) return Status::OK();
    full_ = true;
    // An error is how the decoder is made to stop, so a caller must ask full() before it takes a
    // failed status for damage.
    return Status::Corruption({}, "prefix taken");
  }
  [[nodiscard]] bool full() const { return full_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::size_t n_;
  std::vector<std::uint8_t> bytes_;
  bool full_ = false;
};

// The output file of an extraction, with the CRC-32 of what went in.
class FileOutput final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> bytes) override {
    if (int rc = DosWrite(file, bytes.data(), bytes.size()); rc != 0) {
      // Noted apart from the status because a failed read is an I/O error too; FormatOutcome tells
      // them apart by this flag.
      write_failed = true;
      return Status::IoError(rc, {}, "cannot write the output");
    }
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
    bytes_out += bytes.size();
    return Status::OK();
  }
  DosFile file;
  bool write_failed = false;
  std::uint32_t crc = 0;
  std::uint64_t bytes_out = 0;
};

ExtractResult Outcome(ExtractOutcome outcome, Status status, std::uint64_t bytes_out = 0) {
  return {outcome, std::move(status), bytes_out};
}

// The outcome of a format decoder's status.
ExtractResult FormatOutcome(const Status& s, const FileOutput& out) {
  // Asked first: the status of a failed write is kIoError, which would otherwise come out as
  // kReadFailed below.
  if (out.write_failed) return Outcome(ExtractOutcome::kWriteFailed, s, out.bytes_out);
  if (s.Is(Status::Code::kNotFound)) return Outcome(ExtractOutcome::kUnsupported, s);
  if (s.Is(Status::Code::kAborted)) return Outcome(ExtractOutcome::kStopped, s, out.bytes_out);
  if (s.Is(Status::Code::kIoError)) return Outcome(ExtractOutcome::kReadFailed, s, out.bytes_out);
  // Only the message text tells a passed limit from damage here. If the decoders' wording changes,
  // these cases turn into kDamaged.
  if (s.message().find("inflates beyond") != std::string::npos ||
      s.message().rfind("decompression bomb stopped", 0) == 0)
    return Outcome(ExtractOutcome::kTooLarge, s, out.bytes_out);
  return Outcome(ExtractOutcome::kDamaged, s, out.bytes_out);
}

}  // namespace

struct NestedBox::State {
  // Destruction runs from the last field to the first, so the decoder goes before the content and
  // source it was built over, and the file goes after them all.
  DosFile file;
  std::uint64_t length = 0;
  std::string path;
  CentralDirectory directory;
  std::unique_ptr<FileSource> source;
  std::unique_ptr<GzipContent> content;  // a .tar.gz's tar
  // Not owned: points at source, or at content when a gzip file holds a tar.
  ByteSource* walked = nullptr;          // what the members' reader walks
  std::unique_ptr<FormatDecoder> decoder;
  // Zeroed, so its allocator fields are null and zlib uses its own.
  z_stream z{};
  // Set once inflateInit2 has succeeded; only then is there anything for inflateEnd to free.
  bool z_ready = false;

  State() = default;
  ~State() {
    if (z_ready) inflateEnd(&z);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Inflates into out until it is full or the data ends; false on damage.
  bool InflateInto(std::uint64_t& at, std::uint64_t end, std::uint8_t* in) {
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        std::size_t got = 0;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kInflateChunk, end - at));
        // A failed or empty read counts as the end of the data, so the bytes inflated so far are
        // kept.
        if (want == 0 || !source->ReadAt(at, in, want, &got).ok() || got == 0) return true;
        at += got;
        z.next_in = in;
        z.avail_in = static_cast<uInt>(got);
      }
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) return true;
      if (rc != Z_OK) return false;
    }
    return true;
  }

  // The first n bytes of a deflated member whose data lies at where.
  std::vector<std::uint8_t> Inflate(const MemberData& where, std::size_t n) {
    // Negative window bits mean raw deflate: a ZIP member's data has no zlib header or trailer.
    if (!z_ready) z_ready = inflateInit2(&z, -MAX_WBITS) == Z_OK;
    // A prefix often stops in mid-stream, so the previous member's state must be dropped before
    // this one starts.
    if (!z_ready || inflateReset(&z) != Z_OK) return {};
    std::vector<std::uint8_t> out(n);
    std::uint8_t in[kInflateChunk];
    std::uint64_t at = where.offset;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(n);
    const bool sound = InflateInto(at, where.offset + where.size, in);
    // Unused input may remain, and next_in points into a buffer that goes away on return. Zero
    // makes the next call read afresh.
    z.avail_in = 0;
    if (!sound) return {};
    // avail_out is the room left over: with n 512 and 112 left, 400 bytes came out.
    out.resize(n - z.avail_out);
    return out;
  }
};

NestedBox::NestedBox() : state_(std::make_unique<State>()) {}
NestedBox::~NestedBox() = default;

void NestedBox::Open(std::string_view path, std::string_view name, ArchiveFormat format,
                     std::uint64_t start, std::uint64_t allowance) {
  State& st = *state_;
  st.path = std::string(path);
  // On failure readable_ stays false and members_ empty, so Find gives nullptr.
  if (DosOpen(path, kAccessRead, kShareDenyWrite, st.file) != 0 ||
      DosLength(st.file, st.length) != 0)
    return;
  st.source = std::make_unique<FileSource>(st.file, st.length, st.path);
  zip_ = format == ArchiveFormat::kZip;
  if (zip_)
    OpenZip(path);
  else
    OpenFormat(name, format, start, allowance);
  // Done only once members_ is complete, since a growing vector would move the members these
  // pointers name.
  for (const Member& m : members_)
    if (IsNestedArchiveName(m.name)) by_name_[m.name].push_back(&m);
}

void NestedBox::OpenZip(std::string_view path) {
  State& st = *state_;
  if (!ReadCentralDirectory(st.file, path, st.directory).ok()) return;
  readable_ = true;
  std::vector<const CentralEntry*> order;
  order.reserve(st.directory.entries.size());
  for (const CentralEntry& e : st.directory.entries) order.push_back(&e);
  // The directory may list entries in another order than their data lies in: positions 900, 0, 400
  // become 0, 400, 900. Only pointers are sorted, so the entries stay where Member::zip will
  // point.
  std::stable_sort(order.begin(), order.end(), [&](const CentralEntry* a, const CentralEntry* b) {
    return st.directory.LocalPosition(*a) < st.directory.LocalPosition(*b);
  });
  members_.reserve(order.size());
  for (const CentralEntry* e : order)
    members_.push_back(Member{e->name, e->crc, e->uncompressed_size, e, {}, 0});
}

void NestedBox::OpenFormat(std::string_view name, ArchiveFormat format, std::uint64_t start,
                           std::uint64_t allowance) {
  State& st = *state_;
  st.walked = st.source.get();
  if (format == ArchiveFormat::kGzip) {
    DecodeLimits limits;
    limits.allowance = allowance;
    st.content = std::make_unique<GzipContent>(*st.source, limits);
    bool tar = false;
    std::uint64_t at = 0;
    // When the probe fails or finds no tar, the file is walked as plain gzip. For a tar, start
    // goes back to 0, because positions now count in the inflated content and not in the file.
    if (ProbeTar(*st.content, &tar, &at).ok() && tar) {
      st.walked = st.content.get();
      format = ArchiveFormat::kTar;
      start = 0;
    }
  }
  // Decoder and reader get the same format, source and start, so that an index counted in the walk
  // means the same member to Decode.
  st.decoder = std::make_unique<FormatDecoder>(format, *st.walked, start);
  std::unique_ptr<FormatReader> reader = OpenFormatReader(format, *st.walked, start, name);
  if (!reader) return;
  FormatMember m;
  // The index counts directories too, though they are not kept: in a walk of a folder and two
  // files, the files have indexes 1 and 2 but places 0 and 1 in members_.
  for (std::size_t index = 0;; ++index) {
    bool end = false;
    if (!reader->Next(&m, &end).ok()) return;
    if (end) break;
    if (m.is_directory) continue;
    Member box{m.name, m.crc32, m.uncompressed_size, nullptr, m, index};
    // With no CRC-32, Find goes by place alone and Extract has nothing to compare.
    if (format == ArchiveFormat::kGzip) box.crc.reset();  // the trailer's is the last member's
    members_.push_back(std::move(box));
  }
  readable_ = true;
}

const NestedBox::Member* NestedBox::Find(const NestedMember& m) {
  if (!IsNestedArchiveName(m.StoredName) && !others_made_) {
    others_made_ = true;
    for (const Member& e : members_)
      if (!IsNestedArchiveName(e.name)) others_[e.name].push_back(&e);
  }
  auto& names = IsNestedArchiveName(m.StoredName) ? by_name_ : others_;
  auto it = names.find(m.StoredName);
  if (it == names.end()) return nullptr;
  const std::vector<const Member*>& same = it->second;
  const auto k = static_cast<std::size_t>(m.Ordinal);
  // The place counts from 0. With CRCs 7, 9, 7 under one name, place 1 and CRC 9 give the second
  // member; place 1 and CRC 7 do not agree, so the search below gives the first.
  if (k < same.size() && (!same[k]->crc || *same[k]->crc == m.Crc)) return same[k];
  for (const Member* e : same)
    if (e->crc && *e->crc == m.Crc) return e;
  return nullptr;
}

std::vector<std::uint8_t> NestedBox::Prefix(const Member& m, std::size_t n) {
  State& st = *state_;
  if (m.zip == nullptr) {
    PrefixOutput out(n);
    DecodeLimits limits;
    const Status s = st.decoder->Decode(m.index, m.format, out, limits);
    // Stopping at n bytes makes s an error, so full() counts as success. A decoder that fails
    // earlier yields nothing, even if some bytes came out.
    return s.ok() || out.full() ? std::move(out.bytes()) : std::vector<std::uint8_t>{};
  }
  const CentralEntry& e = *m.zip;
  if ((e.flags & kZipFlagEncrypted) != 0 || !CanDecodeZipMethod(e.method)) return {};
  MemberData where;
  if (!FindMemberData(*st.source, st.directory, e, &where).ok()) return {};
  // Stored data is the content itself, so it is read straight from the file, and got cuts the
  // result when the file ends early.
  if (e.method == kZipMethodStored) {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(n, where.size)));
    std::size_t got = 0;
    if (!st.source->ReadAt(where.offset, bytes.data(), bytes.size(), &got).ok()) return {};
    bytes.resize(got);
    return bytes;
  }
  if (e.method == kZipMethodDeflated) return st.Inflate(where, n);
  PrefixOutput out(n);
  SourceRange in(*st.source, where.offset, where.size);
  DecodeResult decoded;
  const Status s = DecodeZipMember({e.method, e.flags, e.uncompressed_size, e.crc}, in, out,
                                   DecodeLimits{}, &decoded);
  return s.ok() || out.full() ? std::move(out.bytes()) : std::vector<std::uint8_t>{};
}

ExtractResult NestedBox::Extract(const Member& m, std::string_view output_path, std::uint64_t bound,
                                 const std::function<bool()>& stop, std::uint32_t* crc) {
  State& st = *state_;
  // *crc is set from the directory before the outcome is known, so it means something only with
  // kExtracted.
  if (m.zip != nullptr) {
    *crc = m.zip->crc;
    // The smaller limit holds: a member stated as 500 bytes gets 500 even under a bound of 2000.
    return ExtractMember(st.file, st.directory, *m.zip, output_path,
                         std::min(bound, m.zip->uncompressed_size), stop);
  }
  if (m.format.encrypted)
    return Outcome(ExtractOutcome::kUnsupported, Status::NotFound(st.path, "encrypted"));
  // Refused before any output exists. A member with no stated size passes here and is held by
  // limits.allowance while decoding.
  if (m.size && *m.size > bound)
    return Outcome(ExtractOutcome::kTooLarge,
                   Status::InvalidArgument("member larger than the byte bound"));
  FileOutput out;
  // Returns at once and not through the removal below, which would delete a file that was already
  // there under this name.
  if (int rc = DosCreateNew(output_path, kShareExclusive, out.file); rc != 0)
    return Outcome(ExtractOutcome::kWriteFailed,
                   Status::IoError(rc, output_path, "cannot create the output"));
  DecodeLimits limits;
  limits.allowance = bound;
  limits.poll = stop;
  const Status s = st.decoder->Decode(m.index, m.format, out, limits);
  ExtractResult result;
  // Success needs all three in turn: a full decode, an agreeing CRC-32 where one is stated, and a
  // close without error, since a write may fail only then.
  if (!s.ok()) {
    result = FormatOutcome(s, out);
  } else if (m.crc && *m.crc != out.crc) {
    result = Outcome(ExtractOutcome::kDamaged, Status::Corruption(st.path, "CRC-32 wrong"));
  } else if (DosClose(out.file) != 0) {
    result = Outcome(ExtractOutcome::kWriteFailed,
                     Status::IoError(kErrDiskFull, output_path, "cannot close the output"));
  } else {
    *crc = out.crc;
    return Outcome(ExtractOutcome::kExtracted, Status::OK(), out.bytes_out);
  }
  // Failures after the output was created end here, closing it before the removal so that no
  // partial file is left behind.
  DosClose(out.file);
  RemoveFile(output_path);
  return result;
}

}  // namespace morv::intake_internal
