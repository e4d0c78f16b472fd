// The listing of an archive of a format other than ZIP: the formats'
// probes tried in a fixed order on the file's bytes (a signature and a
// valid first header, never the name), the walk of the reader that
// accepts it, and for a member whose headers state no CRC-32 the CRC-32
// of its content, decoded under the run's bounds.
#include <zlib.h>

#include "archive/arc/arc_decode.h"
#include "archive/arc/arc_reader.h"
#include "archive/arj/arj_decode.h"
#include "archive/arj/arj_reader.h"
#include "archive/cab/cab.h"
#include "archive/decode/member_sink.h"
#include "archive/gzip/gzip.h"
#include "archive/intake/intake_internal.h"
#include "archive/lzh/lzh_decode.h"
#include "archive/lzh/lzh_reader.h"
#include "archive/rar/rar.h"
#include "archive/sevenzip/sevenzip.h"
#include "archive/tar/tar.h"
#include "archive/zoo/zoo_decode.h"
#include "archive/zoo/zoo_reader.h"

namespace morv::intake_internal {
namespace {

// RAR 1.5 to 4's method byte of a stored member.
constexpr int kRar4Store = 0x30;

using Probe = Status (*)(ByteSource&, bool*, std::uint64_t*);

struct FormatProbe {
  ArchiveFormat format;
  Probe probe;
};

// The order matters only where two probes could accept one file: those of
// the longest signatures and checked headers first, ARC's (one byte and a
// method) last.
constexpr FormatProbe kProbes[] = {
    {ArchiveFormat::kArj, ProbeArj},   {ArchiveFormat::kRar, ProbeRar},
    {ArchiveFormat::kRar5, ProbeRar5}, {ArchiveFormat::kSevenZip, ProbeSevenZip},
    {ArchiveFormat::kCab, ProbeCab},   {ArchiveFormat::kZoo, ProbeZoo},
    {ArchiveFormat::kLzh, ProbeLzh},   {ArchiveFormat::kGzip, ProbeGzip},
    {ArchiveFormat::kTar, ProbeTar},   {ArchiveFormat::kArc, ProbeArc},
};

// The CRC-32 of what a decoder writes.
class CrcOutput final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> bytes) override {
    crc_ = static_cast<std::uint32_t>(crc32(crc_, bytes.data(), static_cast<uInt>(bytes.size())));
    return Status::OK();
  }
  [[nodiscard]] std::uint32_t crc() const { return crc_; }

 private:
  uLong crc_ = crc32(0, nullptr, 0);
};

void NoteLeftOut(IntakeSink& sink, const std::string& where, const std::string& member,
                 std::string reason) {
  IntakeNotice n;
  n.kind = IntakeNotice::kMemberLeftOut;
  n.where = where;
  n.member = member;
  n.reason = std::move(reason);
  sink.Notice(n);
}

void NoteFormatDamaged(IntakeSink& sink, const std::string& where, ArchiveFormat format,
                       const Status& why) {
  IntakeNotice n;
  n.kind = IntakeNotice::kFormatDamaged;
  n.where = where;
  n.member = std::string(FormatName(format));
  n.reason = why.message();
  sink.Notice(n);
}

struct Walk {
  ArchiveFormat format;
  ByteSource& source;
  std::uint64_t start;
  FormatDecoder decoder{format, source, start};
  const FormatLimits& limits;
  MemberEmitter& emit;
  IntakeSink& sink;
  const std::string& where;
  VolumeParts* volumes = nullptr;
  std::string_view name;  // a gzip member's default name comes from it
};

// The CRC-32 of the member: stored, else decoded; nullopt (and a note)
// when neither can be had.
Status MemberCrc(Walk& w, std::size_t index, const FormatMember& m,
                 std::optional<std::uint32_t>& crc) {
  // gzip's trailer states the last member's CRC only: its content is
  // always decoded.
  if (m.crc32 && w.format != ArchiveFormat::kGzip) {
    crc = m.crc32;
    return Status::OK();
  }
  if (m.encrypted) {
    NoteLeftOut(w.sink, w.where, m.name, "encrypted");
    return Status::OK();
  }
  if (const auto* known = w.limits.decoded;
      known != nullptr && index < known->size() && (*known)[index].has_value()) {
    crc = (*known)[index];
    return Status::OK();
  }
  DecodeLimits limits;
  limits.allowance = w.limits.allowance;
  Status stop;
  limits.poll = [&] {
    stop = w.sink.CheckStep();
    return !stop.ok();
  };
  CrcOutput out;
  // A RAR member's CRC-32 is the one its header states, or none: its data
  // is copied only to extract a nested archive.
  const bool rar = w.format == ArchiveFormat::kRar || w.format == ArchiveFormat::kRar5;
  const Status s =
      rar ? Status::NotFound({}, "no decoder") : w.decoder.Decode(index, m, out, limits);
  MORV_RETURN_IF_ERROR(stop);
  if (s.ok()) {
    crc = out.crc();
  } else if (s.code() == Status::Code::kNotFound) {
    NoteLeftOut(w.sink, w.where, m.name, "no CRC-32 stored and no decoder for its method");
  } else {
    NoteLeftOut(w.sink, w.where, m.name, s.message());
  }
  return Status::OK();
}

// The formats whose volumes the multi-volume rule knows.
bool HasVolumes(ArchiveFormat format) {
  return format == ArchiveFormat::kArj || format == ArchiveFormat::kRar ||
         format == ArchiveFormat::kRar5;
}

// The member's row, when it gives one: a part of a split member as the
// multi-volume rule says, any other under its CRC-32.
Status WalkOne(Walk& w, FormatReader& reader, std::size_t index, FormatMember& m) {
  WalkedMember out{m.name,
                   0,
                   m.dos_date,
                   m.uncompressed_size.value_or(0),
                   m.compressed_size,
                   static_cast<std::uint16_t>(m.method),
                   {}};
  if (m.split() && HasVolumes(w.format)) {
    VolumeParts none("", false, w.format, w.sink);
    VolumeParts& rule = w.volumes != nullptr ? *w.volumes : none;
    const PartOutcome part = rule.Judge(m, reader.Volume(), w.where);
    if (part.verdict == PartVerdict::kElsewhere || part.verdict == PartVerdict::kLost)
      return Status::OK();
    if (part.verdict == PartVerdict::kCombinedRow) {
      out.crc = part.crc;
      out.uncompressed_size = part.size;
      out.compressed_size = part.compressed_size;
      return w.emit.Member(std::move(out));
    }
  }
  std::optional<std::uint32_t> crc;
  MORV_RETURN_IF_ERROR(MemberCrc(w, index, m, crc));
  if (!crc) return Status::OK();
  out.crc = *crc;
  return w.emit.Member(std::move(out));
}

Status WalkMembers(Walk& w, FormatReader& reader) {
  FormatMember m;
  for (std::size_t index = 0;; ++index) {
    bool end = false;
    if (Status s = reader.Next(&m, &end); !s.ok()) {
      if (s.code() == Status::Code::kAborted || s.code() == Status::Code::kInterrupted) return s;
      NoteFormatDamaged(w.sink, w.where, w.format, s);
      end = true;
    }
    if (end) {
      if (w.volumes != nullptr) w.volumes->Finish(reader.Volume(), w.where);
      return Status::OK();
    }
    MORV_RETURN_IF_ERROR(w.sink.CheckStep());
    if (m.is_directory) continue;
    MORV_RETURN_IF_ERROR(WalkOne(w, reader, index, m));
  }
}

// A gzip file holding a tar archive (.tar.gz, .tgz): the tar's members.
Status WalkGzip(Walk& w) {
  DecodeLimits limits;
  limits.allowance = w.limits.allowance;
  GzipContent content(w.source, limits);
  bool tar = false;
  std::uint64_t at = 0;
  if (ProbeTar(content, &tar, &at).ok() && tar) {
    Walk inner{ArchiveFormat::kTar,
               content,
               0,
               {ArchiveFormat::kTar, content, 0},
               w.limits,
               w.emit,
               w.sink,
               w.where,
               nullptr,
               w.name};
    auto reader = OpenTarReader(content, 0);
    return WalkMembers(inner, *reader);
  }
  auto reader = OpenGzipReader(w.source, w.name);
  return WalkMembers(w, *reader);
}

// The sink of a ZIP walk that holds back the notice of a file that is no
// ZIP archive when it holds another format.
class OtherFormatFilter final : public IntakeSink {
 public:
  OtherFormatFilter(IntakeSink& sink, const IntakeFile& file, IntakeListing& out)
      : sink_(sink), file_(file), out_(out) {}
  Status Row(IntakeRow& row) override { return sink_.Row(row); }
  void Notice(const IntakeNotice& n) override {
    if (n.kind == IntakeNotice::kDamaged && n.where == file_.path && out_.rows == 0 &&
        HoldsOtherFormat(file_.path, file_.sharing)) {
      out_.other_format = true;
      return;
    }
    sink_.Notice(n);
  }
  Status CheckStep() override { return sink_.CheckStep(); }

 private:
  IntakeSink& sink_;
  const IntakeFile& file_;
  IntakeListing& out_;
};

// The file opened for the probes; false when it cannot be.
bool OpenForProbe(const std::string& path, bool sharing, DosFile& handle, std::uint64_t& length) {
  return OpenShared(path, sharing, handle) == 0 && DosLength(handle, length) == 0;
}

}  // namespace

FormatDecoder::FormatDecoder(ArchiveFormat format, ByteSource& source, std::uint64_t start)
    : format_(format), source_(source), start_(start) {}
FormatDecoder::~FormatDecoder() = default;

// Copies a stored member's data (RAR's method "store").
Status FormatDecoder::CopyStoredData(const FormatMember& m, DecodeOutput& out,
                                     const DecodeLimits& limits) {
  MemberSink sink(out, limits, source_.Name(), m.compressed_size);
  SourceRange in(source_, m.data_offset, m.compressed_size);
  MORV_RETURN_IF_ERROR(CopyStored(in, sink));
  return sink.Finish(std::nullopt, m.crc32);
}

Status FormatDecoder::Decode(std::size_t index, const FormatMember& m, DecodeOutput& out,
                             const DecodeLimits& limits) {
  if (m.encrypted) return Status::NotFound(source_.Name(), "encrypted");
  switch (format_) {
    case ArchiveFormat::kArj:
      return DecodeArjMember(source_, m, out, limits);
    case ArchiveFormat::kLzh:
      return DecodeLzhMember(source_, m, out, limits);
    case ArchiveFormat::kArc:
      return DecodeArcMember(source_, m, out, limits);
    case ArchiveFormat::kZoo:
      return DecodeZooMember(source_, m, out, limits);
    case ArchiveFormat::kCab:
      if (!cab_) cab_ = std::make_unique<CabDecoder>(source_, start_);
      return cab_->Decode(index, out, limits);
    case ArchiveFormat::kSevenZip:
      if (!seven_) seven_ = std::make_unique<SevenZipDecoder>(source_, start_);
      return seven_->Decode(index, out, limits);
    case ArchiveFormat::kTar:
      return DecodeTarMember(source_, m, out, limits);
    case ArchiveFormat::kGzip:
      return DecodeGzipMember(source_, out, limits);
    case ArchiveFormat::kRar:
      if (m.method == kRar4Store && !m.split()) return CopyStoredData(m, out, limits);
      break;
    case ArchiveFormat::kRar5:
      if (m.method == 0 && !m.split()) return CopyStoredData(m, out, limits);
      break;
    case ArchiveFormat::kZip:
      break;
  }
  return Status::NotFound(source_.Name(),
                          std::string(FormatName(format_)) + " method " + std::to_string(m.method));
}

Status ListZipOrOther(const IntakeFile& file, MemberEmitter& emit, IntakeSink& sink,
                      IntakeListing& out) {
  OtherFormatFilter filter(sink, file, out);
  bool opened = false;
  // The emitter still writes rows to sink directly; only the notices of
  // the walk's end pass the filter.
  return ListZip(file.path, file.ahead, emit, filter, false, opened);
}

Status ProbeFormat(ByteSource& source, std::optional<ProbedFormat>& out) {
  out.reset();
  for (const FormatProbe& p : kProbes) {
    bool found = false;
    std::uint64_t start = 0;
    MORV_RETURN_IF_ERROR(p.probe(source, &found, &start));
    if (found) {
      out = ProbedFormat{p.format, start};
      return Status::OK();
    }
  }
  return Status::OK();
}

std::unique_ptr<FormatReader> OpenFormatReader(ArchiveFormat format, ByteSource& source,
                                               std::uint64_t start, std::string_view name) {
  switch (format) {
    case ArchiveFormat::kArj:
      return OpenArjReader(source, start);
    case ArchiveFormat::kLzh:
      return OpenLzhReader(source, start);
    case ArchiveFormat::kRar:
      return OpenRarReader(source, start);
    case ArchiveFormat::kRar5:
      return OpenRar5Reader(source, start);
    case ArchiveFormat::kSevenZip:
      return OpenSevenZipReader(source, start);
    case ArchiveFormat::kArc:
      return OpenArcReader(source, start);
    case ArchiveFormat::kZoo:
      return OpenZooReader(source, start);
    case ArchiveFormat::kCab:
      return OpenCabReader(source, start);
    case ArchiveFormat::kTar:
      return OpenTarReader(source, start);
    case ArchiveFormat::kGzip:
      return OpenGzipReader(source, name.empty() ? std::string_view(source.Name()) : name);
    case ArchiveFormat::kZip:
      break;
  }
  return nullptr;
}

Status ListFormatSource(ByteSource& source, const ProbedFormat& probed, const FormatLimits& limits,
                        MemberEmitter& emit, IntakeSink& sink, const std::string& where,
                        std::string_view name, VolumeParts* volumes) {
  Walk w{probed.format, source, probed.start, {probed.format, source, probed.start},
         limits,        emit,   sink,         where,
         volumes,       name};
  if (probed.format == ArchiveFormat::kGzip) return WalkGzip(w);
  std::unique_ptr<FormatReader> reader =
      OpenFormatReader(probed.format, source, probed.start, name);
  return reader ? WalkMembers(w, *reader) : Status::OK();
}

}  // namespace morv::intake_internal

namespace morv {

bool HoldsOtherFormat(std::string_view path, bool sharing) {
  DosFile handle;
  std::uint64_t length = 0;
  const std::string p(path);
  if (!intake_internal::OpenForProbe(p, sharing, handle, length)) return false;
  FileSource source(handle, length, p);
  std::optional<intake_internal::ProbedFormat> probed;
  return intake_internal::ProbeFormat(source, probed).ok() && probed.has_value();
}

bool HoldsNoOtherFormat(DosFile& file, std::string_view path) {
  std::uint64_t length = 0;
  if (DosLength(file, length) != 0) return false;
  FileSource source(file, length, std::string(path));
  std::optional<intake_internal::ProbedFormat> probed;
  return intake_internal::ProbeFormat(source, probed).ok() && !probed.has_value();
}

Status ListFormatFile(const IntakeFile& file, IntakeSink& sink, IntakeListing& out,
                      std::string* format) {
  format->clear();
  DosFile handle;
  std::uint64_t length = 0;
  if (!intake_internal::OpenForProbe(file.path, file.sharing, handle, length)) return Status::OK();
  FileSource source(handle, length, file.path);
  std::optional<intake_internal::ProbedFormat> probed;
  if (const Status s = intake_internal::ProbeFormat(source, probed); !s.ok()) {
    intake_internal::NoteCannotRead(sink, file.path, s.detail());
    return Status::OK();
  }
  if (!probed) return Status::OK();
  *format = std::string(FormatName(probed->format));
  const std::vector<std::string> no_nesting;
  intake_internal::MemberEmitter emit(sink, file.path, file.path, no_nesting, out);
  intake_internal::VolumeParts volumes(file.path, file.sharing, probed->format, sink);
  intake_internal::FormatLimits limits;
  limits.decoded = file.decoded_crcs;
  MORV_RETURN_IF_ERROR(intake_internal::ListFormatSource(source, *probed, limits, emit, sink,
                                                         file.path, file.path, &volumes));
  out.format = probed->format;
  out.format_start = probed->start;
  return Status::OK();
}

}  // namespace morv
