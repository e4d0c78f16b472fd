// The listing of a ZIP archive: the archive reader's walk (local headers
// from the start, with its fallbacks on the central directory), and the
// notices of how it ended.
#include "archive/intake/intake_internal.h"
#include "archive/zip/reader.h"

namespace morv::intake_internal {
namespace {

IntakeNotice FileNotice(IntakeNotice::Kind kind, const std::string& path) {
  IntakeNotice n;
  n.kind = kind;
  n.where = path;
  return n;
}

void NoteDamaged(IntakeSink& sink, const std::string& path, const std::string& reason) {
  IntakeNotice n = FileNotice(IntakeNotice::kDamaged, path);
  n.reason = reason;
  sink.Notice(n);
}

// The current entry and every one after it.
Status ListEntries(ArchiveReader& reader, MemberEmitter& emit, IntakeSink& sink) {
  for (int status = 0; status == 0; NextEntry(reader, status)) {
    MORV_RETURN_IF_ERROR(emit.Member(WalkedMember{
        reader.StoredName(), static_cast<std::uint32_t>(reader.Crc()), reader.Date(),
        reader.UncompressedSize(), reader.CompressedSize(), reader.Method(), reader.Head()}));
    MORV_RETURN_IF_ERROR(sink.CheckStep());
  }
  return Status::OK();
}

// How the walk of the file in hand ended, when not at the archive's end.
void NoteEnd(const ArchiveReader& reader, IntakeSink& sink, const std::string& path) {
  std::string streamed;
  if (const int read_error = ArchiveReadError(reader); read_error != 0) {
    NoteCannotRead(sink, path, read_error);
  } else if (ArchiveStreamStop(reader, streamed)) {
    IntakeNotice n = FileNotice(IntakeNotice::kStreamStop, path);
    n.member = std::move(streamed);
    sink.Notice(n);
  } else if (!ArchiveStopReason(reader).empty()) {
    NoteDamaged(sink, path, ArchiveStopReason(reader));
  }
}

}  // namespace

void NoteCannotRead(IntakeSink& sink, const std::string& path, int code) {
  IntakeNotice n = FileNotice(IntakeNotice::kCannotRead, path);
  n.code = code;
  sink.Notice(n);
}

Status ListZip(const std::string& path, AheadResults* ahead, MemberEmitter& emit, IntakeSink& sink,
               bool nested, bool& opened) {
  ArchiveReader reader;  // closes the archive on every way out
  int status = 0;
  // The open may wait for a worker still reading the archive ahead: the
  // step boundary is met meanwhile.
  Status stop;
  reader.UseAhead(ahead, [&] {
    stop = sink.CheckStep();
    return stop.ok();
  });
  OpenArchive(reader, path, "*.*", status);
  reader.UseAhead(nullptr, nullptr);
  MORV_RETURN_IF_ERROR(stop);
  opened = status == 0;
  if (nested) return opened ? ListEntries(reader, emit, sink) : Status::OK();
  if (status > 0) {
    NoteCannotRead(sink, path, status);
  } else if (status != 0) {
    const int read_error = ArchiveReadError(reader);
    if (read_error != 0)
      NoteCannotRead(sink, path, read_error);
    else
      NoteDamaged(sink, path, ArchiveStopReason(reader));
  } else {
    MORV_RETURN_IF_ERROR(ListEntries(reader, emit, sink));
    NoteEnd(reader, sink, path);
  }
  return Status::OK();
}

}  // namespace morv::intake_internal
