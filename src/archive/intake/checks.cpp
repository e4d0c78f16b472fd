// The archive test of option "T" for every format the intake reads: a ZIP
// archive through TestZipArchive, any other through its reader's walk and
// its members' decoders, which check what the format stores (ARJ's and
// gzip's CRC-32, the CRC-16 of LZH, ARC and ZOO, a cabinet's block
// checksums). Members of a format no decoder here reads (RAR, 7z beyond
// LZMA and LZMA2) are named "not tested", as ZIP's unknown methods are.
#include "archive/gzip/gzip.h"
#include "archive/intake/intake_internal.h"
#include "archive/tar/tar.h"
#include "archive/zip/member_check.h"
#include "dos/fileutil/crc.h"

namespace morv {
namespace {

using intake_internal::ProbedFormat;

// The content goes nowhere: the decoders check it on the way; its CRC-32
// is kept for the listing.
class CrcOnly final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> bytes) override {
    crc_ = CrcUpdate(crc_, bytes.data(), bytes.size());
    return Status::OK();
  }
  [[nodiscard]] std::uint32_t crc() const { return crc_; }

 private:
  std::uint32_t crc_ = 0;
};

void KeepCrc(ArchiveTestResult& r, std::size_t index, std::uint32_t crc) {
  if (r.decoded_crcs.size() <= index) r.decoded_crcs.resize(index + 1);
  r.decoded_crcs[index] = crc;
}

std::string Reason(const Status& s) {
  if (!s.message().empty()) return s.message();
  return s.ToString();
}

bool IsStop(const Status& s) {
  return s.Is(Status::Code::kAborted) || s.Is(Status::Code::kInterrupted);
}

void Fail(ArchiveTestResult& r, std::string name, const Status& why) {
  r.passed = false;
  r.read_error = r.read_error || why.Is(Status::Code::kIoError);
  r.findings.push_back({std::move(name), Reason(why), true});
}

void NotTested(ArchiveTestResult& r, std::string name, std::string_view why) {
  r.findings.push_back({std::move(name), "not tested: " + std::string(why), false});
}

// Why the member cannot be tested whatever its data holds; empty when it
// can be.
std::string_view Untestable(ArchiveFormat format, const FormatMember& m) {
  if (m.encrypted) return "encrypted";
  if (m.split()) return "split across volumes";
  if (format == ArchiveFormat::kRar || format == ArchiveFormat::kRar5) return "RAR, no decoder";
  return {};
}

// One walk's test, its members decoded through one FormatDecoder (a 7z
// archive's and a cabinet's decoder goes on where the member before
// ended: a solid block or a folder is read once).
class FormatTest {
 public:
  FormatTest(ByteSource& source, const ProbedFormat& probed, const DecodeLimits& limits,
             ArchiveTestResult& result)
      : probed_(probed),
        limits_(limits),
        result_(result),
        decoder_(probed.format, source, probed.start) {}

  Status Run(FormatReader& reader) {
    FormatMember m;
    for (std::size_t index = 0;; ++index) {
      bool end = false;
      if (Status s = reader.Next(&m, &end); !s.ok()) {
        if (IsStop(s)) return s;
        Fail(result_, {}, s);
        return Status::OK();
      }
      if (end) return Status::OK();
      if (m.is_directory) continue;
      MORV_RETURN_IF_ERROR(Member(index, m));
    }
  }

 private:
  Status Member(std::size_t index, const FormatMember& m) {
    if (const std::string_view why = Untestable(probed_.format, m); !why.empty()) {
      NotTested(result_, m.name, why);
      return Status::OK();
    }
    CrcOnly discard;
    Status s = decoder_.Decode(index, m, discard, limits_);
    if (IsStop(s)) return s;
    if (s.ok())
      KeepCrc(result_, index, discard.crc());
    else if (s.Is(Status::Code::kNotFound))
      NotTested(result_, m.name, Reason(s));
    else
      Fail(result_, m.name, s);
    return Status::OK();
  }

  const ProbedFormat& probed_;
  const DecodeLimits& limits_;
  ArchiveTestResult& result_;
  intake_internal::FormatDecoder decoder_;
};

// A gzip file: its content inflated whole (each member checked against
// its trailer); a tar inside is walked too, so that a cut header or
// member of it fails the file.
Status TestGzip(ByteSource& source, const DecodeLimits& limits, ArchiveTestResult& result) {
  auto gzip = OpenGzipReader(source, source.Name());
  FormatMember m;
  bool end = false;
  if (Status s = gzip->Next(&m, &end); !s.ok() || end) {
    if (IsStop(s)) return s;
    Fail(result, {}, s.ok() ? Status::Corruption(source.Name(), "gzip member missing") : s);
    return Status::OK();
  }
  CrcOnly discard;
  if (Status s = DecodeGzipMember(source, discard, limits); !s.ok()) {
    if (IsStop(s)) return s;
    Fail(result, m.name, s);
    return Status::OK();
  }
  GzipContent content(source, limits);
  bool tar = false;
  std::uint64_t at = 0;
  if (!ProbeTar(content, &tar, &at).ok() || !tar) {
    KeepCrc(result, 0, discard.crc());  // the listing's one member
    return Status::OK();
  }
  const ProbedFormat inner{ArchiveFormat::kTar, 0};
  auto reader = OpenTarReader(content, 0);
  return FormatTest(content, inner, limits, result).Run(*reader);
}

// The test of the archive of another format than ZIP that source holds;
// a source that holds none passes untested.
Status TestOtherFormat(ByteSource& source, const DecodeLimits& limits, ArchiveTestResult& result) {
  std::optional<ProbedFormat> probed;
  // A file that cannot be read holds no archive to test: its listing
  // reports the read.
  if (!intake_internal::ProbeFormat(source, probed).ok()) return Status::OK();
  if (!probed) {
    result.no_archive = true;
    return Status::OK();
  }
  result.format = std::string(FormatName(probed->format));
  if (probed->format == ArchiveFormat::kGzip) return TestGzip(source, limits, result);
  auto reader = intake_internal::OpenFormatReader(probed->format, source, probed->start);
  return FormatTest(source, *probed, limits, result).Run(*reader);
}

}  // namespace

Status TestArchiveFile(DosFile& file, std::string_view label, IntakeKind kind,
                       const DecodeLimits& limits, const ArchiveTestResult* zip_tested,
                       ArchiveTestResult* result) {
  *result = ArchiveTestResult{};
  if (kind != IntakeKind::kPlain) {
    if (zip_tested != nullptr)
      *result = *zip_tested;
    else
      MORV_RETURN_IF_ERROR(TestZipArchive(file, label, limits, result));
    result->format = "zip";
    // A ".ZIP" that is no ZIP archive but one of another format is tested
    // as that format.
    if (result->passed || result->read_error || kind != IntakeKind::kZip) return Status::OK();
  }
  std::uint64_t length = 0;
  if (DosLength(file, length) != 0) return Status::OK();
  FileSource source(file, length, std::string(label));
  ArchiveTestResult other;
  MORV_RETURN_IF_ERROR(TestOtherFormat(source, limits, other));
  if (kind == IntakeKind::kPlain || !other.format.empty()) *result = std::move(other);
  return Status::OK();
}

}  // namespace morv
