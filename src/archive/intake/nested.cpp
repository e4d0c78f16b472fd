// Nested archives: each member a listing set aside by its name is found
// in the archive holding it (the same stored name, the same place among
// members of that name), then each member set aside to be looked into
// whose first bytes begin an archive; each is extracted into the scratch directory and listed, and
// the nested archives inside it follow, depth first.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/intake/intake_internal.h"
#include "archive/intake/nested_box.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

using intake_internal::MemberEmitter;
using intake_internal::NestedBox;

constexpr const char* kScratchName = "MORV.TMP";
// An archive whose nested members are expanded: the DOS path it is opened
// by, the path its rows carry, and its format with where it begins.
struct Container {
  std::string path;
  std::string where;
  std::string name;  // the file's path, or the nested archive's stored name
  ArchiveFormat format = ArchiveFormat::kZip;
  std::uint64_t start = 0;
};

// The state of one expansion: the scratch directory of the top-level
// member in hand, the (CRC-32, size) of every nested member on the current
// chain, the stored names around the rows listed, and the rows appended.
struct Pass {
  IntakeSink& sink;
  IntakeListing& listing;
  const std::string& file_path;
  std::string scratch_parent;
  std::string scratch;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> chain;
  std::vector<std::string> names;
  std::int64_t appended = 0;
};

// A member to expand: how the archive states it, and how the listing met it.
struct Candidate {
  const NestedBox::Member& entry;
  const NestedMember& member;
  NestedBy by;
  bool zip_bytes = false;  // by bytes: they begin with a ZIP local header
};

// The nested archives a listing set aside: by name, and those to be
// looked into by their bytes.
struct SetAside {
  std::vector<NestedMember> by_name;
  std::vector<NestedMember> by_bytes;
  [[nodiscard]] bool empty() const { return by_name.empty() && by_bytes.empty(); }
};

Status ExpandMembers(Pass& p, const Container& box, const SetAside& list, int depth);

void Notice(Pass& p, IntakeNotice::Kind kind, const Container& box, const NestedMember& m,
            std::uint64_t size = 0, std::uint64_t allowed = 0, int code = 0) {
  IntakeNotice n;
  n.kind = kind;
  n.where = box.where;
  n.member = m.RowName;
  n.scratch = p.scratch;
  n.size = size;
  n.allowed = allowed;
  n.code = code;
  p.sink.Notice(n);
}

// What the scratch directory may still take: the smaller of the cap and
// half its file system's free space.
std::uint64_t ScratchAllowance(const std::string& scratch) {
  return std::min(kScratchCap, FreeBytes(scratch) / 2);
}

// True when the member set aside to be looked into is a nested archive by
// its bytes; zip when they begin with a ZIP local header.
bool NestedByBytes(NestedBox& open, const NestedBox::Member& e, bool& zip) {
  if ((e.crc && *e.crc == 0) || (e.size && *e.size < kSmallestNestedArchive)) return false;
  const std::vector<std::uint8_t> prefix = open.Prefix(e, kNestedProbeBytes);
  zip = prefix.size() >= 4 && std::memcmp(prefix.data(), "PK\x03\x04", 4) == 0;
  return NestedArchiveBy(e.name, prefix) == NestedBy::kBytes;
}

// Lists the extracted archive with its decorated path and gives back its
// nested archives and its format; opened false when no reader here takes
// it. A ZIP archive is tried first when the member is one by name or
// begins with a local header.
Status ListExtracted(Pass& p, const std::string& path, Container& inner, bool zip_first,
                     SetAside& nested, bool& opened) {
  IntakeListing listing;
  listing.folders_noted = p.listing.folders_noted;
  MemberEmitter emit(p.sink, p.file_path, inner.where, p.names, listing);
  opened = false;
  Status s;
  if (zip_first) s = intake_internal::ListZip(path, nullptr, emit, p.sink, true, opened);
  if (s.ok() && !opened) {
    DosFile handle;
    std::uint64_t length = 0;
    if (DosOpen(path, kAccessRead, kShareDenyWrite, handle) == 0 &&
        DosLength(handle, length) == 0) {
      FileSource source(handle, length, path);
      std::optional<intake_internal::ProbedFormat> probed;
      if (intake_internal::ProbeFormat(source, probed).ok() && probed) {
        opened = true;
        inner.format = probed->format;
        inner.start = probed->start;
        intake_internal::FormatLimits limits;
        limits.allowance = ScratchAllowance(p.scratch);
        s = intake_internal::ListFormatSource(source, *probed, limits, emit, p.sink, inner.where,
                                              inner.name);
      }
    }
  }
  p.appended += listing.rows;
  p.listing.folders_noted = listing.folders_noted;
  nested.by_name = std::move(listing.nested);
  nested.by_bytes = std::move(listing.by_bytes);
  return s;
}

// Why no decoder can extract the entry: "encrypted", "method 98".
std::string NotOpenedReason(const NestedBox::Member& e, const ExtractResult& r) {
  if (e.zip == nullptr) return r.status.message();
  if ((e.zip->flags & kZipFlagEncrypted) != 0) return "encrypted";
  return "method " + std::to_string(e.zip->method);
}

// The notice of an extraction that gave no archive (none when it did).
void ReportFailure(Pass& p, const Container& box, const Candidate& c, const ExtractResult& r,
                   std::uint64_t allowance) {
  switch (r.outcome) {
    case ExtractOutcome::kExtracted:
    case ExtractOutcome::kStopped:
      return;
    case ExtractOutcome::kUnsupported: {
      IntakeNotice n;
      n.kind = IntakeNotice::kNestedNotOpened;
      n.where = box.where;
      n.member = c.member.RowName;
      n.reason = NotOpenedReason(c.entry, r);
      p.sink.Notice(n);
      return;
    }
    case ExtractOutcome::kTooLarge:
      Notice(p, IntakeNotice::kNestedInflates, box, c.member,
             std::min(allowance, c.entry.size.value_or(allowance)));
      return;
    case ExtractOutcome::kWriteFailed:
      Notice(p, IntakeNotice::kNestedWriteFailed, box, c.member, 0, 0, r.status.detail());
      return;
    case ExtractOutcome::kDamaged:
    case ExtractOutcome::kReadFailed:
      Notice(p, IntakeNotice::kNestedDamaged, box, c.member);
      return;
  }
}

bool OnChain(const Pass& p, std::uint32_t crc, std::uint64_t size) {
  return std::find(p.chain.begin(), p.chain.end(), std::make_pair(crc, size)) != p.chain.end();
}

// Whether the member may be extracted at this depth; the notice of a
// refusal. What the archive does not state is checked after the
// extraction.
bool MayExtract(Pass& p, const Container& box, const Candidate& c, int depth,
                std::uint64_t allowance) {
  const NestedBox::Member& e = c.entry;
  if (e.crc && e.size && OnChain(p, *e.crc, *e.size)) {
    Notice(p, IntakeNotice::kNestedLoop, box, c.member);
  } else if (depth > kMaxNestingDepth) {
    Notice(p, IntakeNotice::kNestedTooDeep, box, c.member);
  } else if (e.size && *e.size > allowance) {
    Notice(p, IntakeNotice::kNestedTooLarge, box, c.member, *e.size, allowance);
  } else {
    return true;
  }
  return false;
}

// The extracted member at out: listed, its own nested archives expanded.
Status ListAndExpand(Pass& p, const Container& box, const Candidate& c, const std::string& out,
                     std::uint32_t crc, std::uint64_t size, int depth) {
  Container inner{out, DecoratedPath(c.member.StoredName, box.where), c.member.StoredName};
  SetAside nested;
  bool opened = false;
  const bool zip_first = c.by == NestedBy::kName || c.zip_bytes;
  p.names.push_back(c.member.StoredName);
  Status s = ListExtracted(p, out, inner, zip_first, nested, opened);
  if (!opened) Notice(p, IntakeNotice::kNestedDamaged, box, c.member);
  if (s.ok() && opened && !nested.empty()) {
    p.chain.emplace_back(crc, size);
    s = ExpandMembers(p, inner, nested, depth + 1);
    p.chain.pop_back();
  }
  p.names.pop_back();
  return s;
}

// One nested member of the open container: extracted, listed, its own
// nested archives expanded, its file removed.
Status ExpandOne(Pass& p, const Container& box, NestedBox& open, const Candidate& c, int depth) {
  const std::uint64_t allowance = ScratchAllowance(p.scratch);
  if (!MayExtract(p, box, c, depth, allowance)) return Status::OK();
  const std::string out = p.scratch + "\\N" + std::to_string(depth) + ".ZIP";
  Status stop;
  const auto stopping = [&p, &stop] {
    stop = p.sink.CheckStep();
    return !stop.ok();
  };
  std::uint32_t crc = 0;
  const ExtractResult result = open.Extract(c.entry, out, allowance, stopping, &crc);
  MORV_RETURN_IF_ERROR(stop);
  if (result.outcome != ExtractOutcome::kExtracted) {
    ReportFailure(p, box, c, result, allowance);
    return Status::OK();
  }
  Status s;
  if (OnChain(p, crc, result.bytes_out))
    Notice(p, IntakeNotice::kNestedLoop, box, c.member);
  else
    s = ListAndExpand(p, box, c, out, crc, result.bytes_out, depth);
  RemoveFile(out);
  return s;
}

// A top-level nested member, in a scratch directory of its own that is
// removed afterwards (also when the run is being stopped).
Status ExpandTopLevel(Pass& p, const Container& box, NestedBox& open, const Candidate& c) {
  if (int rc = MakeScratchDirIn(p.scratch_parent, kScratchName, p.scratch); rc != 0) {
    Notice(p, IntakeNotice::kScratchNotCreated, box, c.member, 0, 0, rc);
    return Status::OK();
  }
  Status s = ExpandOne(p, box, open, c, 1);
  if (DeleteTree(p.scratch) != 0) Notice(p, IntakeNotice::kScratchNotDeleted, box, c.member);
  return s;
}

Status Expand(Pass& p, const Container& box, NestedBox& open, const Candidate& c, int depth) {
  if (depth != 1) return ExpandOne(p, box, open, c, depth);
  MORV_RETURN_IF_ERROR(ExpandTopLevel(p, box, open, c));
  p.sink.NestedHandled(p.appended);
  return Status::OK();
}

Status ExpandMembers(Pass& p, const Container& box, const SetAside& list, int depth) {
  NestedBox open;
  open.Open(box.path, box.name, box.format, box.start, kScratchCap);
  for (const NestedMember& m : list.by_name) {
    MORV_RETURN_IF_ERROR(p.sink.CheckStep());
    const NestedBox::Member* e = open.Find(m);
    if (e == nullptr) {
      Notice(p, IntakeNotice::kNestedDamaged, box, m);
      continue;
    }
    MORV_RETURN_IF_ERROR(Expand(p, box, open, Candidate{*e, m, NestedBy::kName}, depth));
  }
  for (const NestedMember& m : list.by_bytes) {
    MORV_RETURN_IF_ERROR(p.sink.CheckStep());
    const NestedBox::Member* e = open.Find(m);
    bool zip = false;
    if (e == nullptr || !NestedByBytes(open, *e, zip)) continue;
    MORV_RETURN_IF_ERROR(Expand(p, box, open, Candidate{*e, m, NestedBy::kBytes, zip}, depth));
  }
  return Status::OK();
}

}  // namespace

Status ListFile(const IntakeFile& file, IntakeKind kind, IntakeSink& sink, IntakeListing& out) {
  const std::vector<std::string> top_level;  // no nested archive around the file's rows
  intake_internal::MemberEmitter emit(sink, file.path, file.path, top_level, out);
  if (kind == IntakeKind::kSelfExtracting) return intake_internal::ListSfx(file, emit, sink);
  return intake_internal::ListZipOrOther(file, emit, sink, out);
}

Status ExpandNested(const IntakeFile& file, IntakeListing& listing, std::string_view scratch_parent,
                    IntakeSink& sink, std::int64_t& appended) {
  appended = 0;
  const SetAside nested{std::move(listing.nested), std::move(listing.by_bytes)};
  listing.nested.clear();
  listing.by_bytes.clear();
  if (nested.empty()) return Status::OK();
  Pass p{sink, listing, file.path, std::string(scratch_parent), {}, {}, {}, 0};
  const Container box{file.path, file.path, file.path, listing.format, listing.format_start};
  Status s = ExpandMembers(p, box, nested, 1);
  appended = p.appended;
  return s;
}

int ReclaimLeftScratch(std::string_view scratch_parent) {
  return ReclaimScratchDirsIn(scratch_parent, kScratchName);
}

}  // namespace morv
