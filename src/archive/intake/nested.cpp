// Nested archives: each member a listing set aside is found in the central
// directory of the archive holding it (the same stored name, the same
// place among entries of that name), extracted into the scratch directory
// and listed; the nested archives inside it follow, depth first.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/intake/intake_internal.h"
#include "archive/zip/central_directory.h"
#include "archive/zip/member_extract.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

using intake_internal::MemberEmitter;

constexpr const char* kScratchName = "MORV.TMP";

// An archive whose nested members are expanded: the DOS path it is opened
// by, and the path its rows carry.
struct Container {
  std::string path;
  std::string where;
};

// The open container with its central directory, and its nested-archive
// entries by stored name in file order.
struct OpenContainer {
  DosFile file;
  CentralDirectory directory;
  bool readable = false;
  std::unordered_map<std::string, std::vector<const CentralEntry*>> by_name;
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

Status ExpandMembers(Pass& p, const Container& box, const std::vector<NestedMember>& list,
                     int depth);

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

void Open(OpenContainer& box, std::string_view path) {
  if (DosOpen(path, kAccessRead, kShareDenyWrite, box.file) != 0) return;
  if (!ReadCentralDirectory(box.file, path, box.directory).ok()) return;
  box.readable = true;
  for (const CentralEntry& e : box.directory.entries)
    if (IsNestedArchiveName(e.name)) box.by_name[e.name].push_back(&e);
  for (auto& [name, entries] : box.by_name)
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const CentralEntry* a, const CentralEntry* b) {
                       return box.directory.LocalPosition(*a) < box.directory.LocalPosition(*b);
                     });
}

// The central entry of the member the listing met: the same stored name,
// the same place among entries of that name when its CRC-32 agrees, else
// the first of that name and CRC-32. nullptr when there is none.
const CentralEntry* FindEntry(const OpenContainer& box, const NestedMember& m) {
  auto it = box.by_name.find(m.StoredName);
  if (it == box.by_name.end()) return nullptr;
  const std::vector<const CentralEntry*>& same = it->second;
  const auto k = static_cast<std::size_t>(m.Ordinal);
  if (k < same.size() && same[k]->crc == m.Crc) return same[k];
  for (const CentralEntry* e : same)
    if (e->crc == m.Crc) return e;
  return nullptr;
}

// What the scratch directory may still take: the smaller of the cap and
// half its file system's free space.
std::uint64_t ScratchAllowance(const std::string& scratch) {
  return std::min(kScratchCap, FreeBytes(scratch) / 2);
}

// Lists the extracted archive with its decorated path and gives back its
// nested archives; opened false when it cannot be opened.
Status ListExtracted(Pass& p, const std::string& path, const std::string& where,
                     std::vector<NestedMember>& nested, bool& opened) {
  IntakeListing inner;
  inner.folders_noted = p.listing.folders_noted;
  MemberEmitter emit(p.sink, p.file_path, where, p.names, inner);
  Status s = intake_internal::ListZip(path, nullptr, emit, p.sink, true, opened);
  p.appended += inner.rows;
  p.listing.folders_noted = inner.folders_noted;
  nested = std::move(inner.nested);
  return s;
}

// Extracts the entry into out, never more than its stated size nor the
// allowance. The sink's step check is met between the decoder's blocks:
// not OK (the extraction then left nothing behind) when it stops the run.
Status Extract(Pass& p, OpenContainer& open, const CentralEntry& e, const std::string& out,
               std::uint64_t allowance, ExtractResult& result) {
  Status stop;
  const auto stopping = [&p, &stop] {
    stop = p.sink.CheckStep();
    return !stop.ok();
  };
  result = ExtractMember(open.file, open.directory, e, out,
                         std::min(allowance, e.uncompressed_size), stopping);
  return stop;
}

// Why no decoder can extract the entry: "encrypted", "method 98".
std::string NotOpenedReason(const CentralEntry& e) {
  if ((e.flags & kZipFlagEncrypted) != 0) return "encrypted";
  return "method " + std::to_string(e.method);
}

// The notice of an extraction that gave no archive (none when it did).
void ReportFailure(Pass& p, const Container& box, const NestedMember& m, const CentralEntry& e,
                   const ExtractResult& r, std::uint64_t allowance) {
  switch (r.outcome) {
    case ExtractOutcome::kExtracted:
    case ExtractOutcome::kStopped:
      return;
    case ExtractOutcome::kUnsupported: {
      IntakeNotice n;
      n.kind = IntakeNotice::kNestedNotOpened;
      n.where = box.where;
      n.member = m.RowName;
      n.reason = NotOpenedReason(e);
      p.sink.Notice(n);
      return;
    }
    case ExtractOutcome::kTooLarge:
      Notice(p, IntakeNotice::kNestedInflates, box, m, std::min(allowance, e.uncompressed_size));
      return;
    case ExtractOutcome::kWriteFailed:
      Notice(p, IntakeNotice::kNestedWriteFailed, box, m, 0, 0, r.status.detail());
      return;
    case ExtractOutcome::kDamaged:
    case ExtractOutcome::kReadFailed:
      Notice(p, IntakeNotice::kNestedDamaged, box, m);
      return;
  }
}

// Whether the entry may be extracted at this depth; the notice of a
// refusal.
bool MayExtract(Pass& p, const Container& box, const NestedMember& m, const CentralEntry& e,
                int depth, std::uint64_t allowance) {
  const auto key = std::make_pair(e.crc, e.uncompressed_size);
  if (std::find(p.chain.begin(), p.chain.end(), key) != p.chain.end()) {
    Notice(p, IntakeNotice::kNestedLoop, box, m);
  } else if (depth > kMaxNestingDepth) {
    Notice(p, IntakeNotice::kNestedTooDeep, box, m);
  } else if (e.uncompressed_size > allowance) {
    Notice(p, IntakeNotice::kNestedTooLarge, box, m, e.uncompressed_size, allowance);
  } else {
    return true;
  }
  return false;
}

// One nested member of the open container: extracted, listed, its own
// nested archives expanded, its file removed.
Status ExpandOne(Pass& p, const Container& box, OpenContainer& open, const NestedMember& m,
                 int depth) {
  const CentralEntry* e = open.readable ? FindEntry(open, m) : nullptr;
  if (e == nullptr) {
    Notice(p, IntakeNotice::kNestedDamaged, box, m);
    return Status::OK();
  }
  const std::uint64_t allowance = ScratchAllowance(p.scratch);
  if (!MayExtract(p, box, m, *e, depth, allowance)) return Status::OK();
  const std::string out = p.scratch + "\\N" + std::to_string(depth) + ".ZIP";
  ExtractResult result;
  MORV_RETURN_IF_ERROR(Extract(p, open, *e, out, allowance, result));
  if (result.outcome != ExtractOutcome::kExtracted) {
    ReportFailure(p, box, m, *e, result, allowance);
    return Status::OK();
  }
  const Container inner{out, DecoratedPath(m.StoredName, box.where)};
  std::vector<NestedMember> nested;
  bool opened = false;
  p.names.push_back(m.StoredName);
  Status s = ListExtracted(p, out, inner.where, nested, opened);
  if (!opened) Notice(p, IntakeNotice::kNestedDamaged, box, m);
  if (s.ok() && !nested.empty()) {
    p.chain.emplace_back(e->crc, e->uncompressed_size);
    s = ExpandMembers(p, inner, nested, depth + 1);
    p.chain.pop_back();
  }
  p.names.pop_back();
  RemoveFile(out);
  return s;
}

// A top-level nested member, in a scratch directory of its own that is
// removed afterwards (also when the run is being stopped).
Status ExpandTopLevel(Pass& p, const Container& box, OpenContainer& open, const NestedMember& m) {
  if (int rc = MakeScratchDirIn(p.scratch_parent, kScratchName, p.scratch); rc != 0) {
    Notice(p, IntakeNotice::kScratchNotCreated, box, m, 0, 0, rc);
    return Status::OK();
  }
  Status s = ExpandOne(p, box, open, m, 1);
  if (DeleteTree(p.scratch) != 0) Notice(p, IntakeNotice::kScratchNotDeleted, box, m);
  return s;
}

Status ExpandMembers(Pass& p, const Container& box, const std::vector<NestedMember>& list,
                     int depth) {
  OpenContainer open;
  Open(open, box.path);
  for (const NestedMember& m : list) {
    MORV_RETURN_IF_ERROR(p.sink.CheckStep());
    if (depth == 1) {
      MORV_RETURN_IF_ERROR(ExpandTopLevel(p, box, open, m));
      p.sink.NestedHandled(p.appended);
    } else {
      MORV_RETURN_IF_ERROR(ExpandOne(p, box, open, m, depth));
    }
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
  const std::vector<NestedMember> nested = std::move(listing.nested);
  listing.nested.clear();
  if (nested.empty()) return Status::OK();
  Pass p{sink, listing, file.path, std::string(scratch_parent), {}, {}, {}, 0};
  Status s = ExpandMembers(p, Container{file.path, file.path}, nested, 1);
  appended = p.appended;
  return s;
}

int ReclaimLeftScratch(std::string_view scratch_parent) {
  return ReclaimScratchDirsIn(scratch_parent, kScratchName);
}

}  // namespace morv
