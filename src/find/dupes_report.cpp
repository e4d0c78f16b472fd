// --dupes: the records a key names read in record order, grouped by
// content (dupes.h), each group with the archives' sizes on disk and the
// bytes to free.
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/record_scan.h"
#include "catalogue/stored_path.h"
#include "dos/base/text.h"
#include "find/actions.h"
#include "find/dupes.h"
#include "find/output.h"

namespace morv {
namespace {

// The archives (stored paths) numbered in the order first met; each path's
// text is held once.
class ArchiveNumbers {
 public:
  std::uint32_t Of(std::string_view path) {
    auto it = numbers_.find(path);
    if (it != numbers_.end()) return it->second;
    const auto n = static_cast<std::uint32_t>(paths_.size());
    paths_.emplace_back(path);
    numbers_.emplace(paths_.back(), n);
    return n;
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(paths_.size()); }
  const std::string& Path(std::uint32_t n) const { return paths_[n]; }

 private:
  std::deque<std::string> paths_;  // stable: the map's keys view them
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

std::uint32_t CrcValue(std::string_view text) {
  std::uint32_t v = 0;
  for (char c : text.substr(0, 8)) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : 0;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// The size on disk of an archive file: none for a nested archive (it lies
// inside another file) or a file that does not open.
std::optional<std::uint64_t> SizeOnDisk(const std::string& stored_path) {
  if (!stored_path.empty() && stored_path[0] == '(') return std::nullopt;
  const HostInfo host = HostOf(stored_path);
  if (!host.Exists) return std::nullopt;
  DosFile f;
  std::uint64_t length = 0;
  if (DosOpen(DosPathFromHost(host.Path), kAccessRead, kShareDenyNone, f) != 0 ||
      DosLength(f, length) != 0)
    return std::nullopt;
  return length;
}

// Identical: every size but the smallest (keeping that one). Contained:
// every size but the container's. Unknown when one of them is.
std::optional<std::uint64_t> BytesToFree(const ContentGroup& g,
                                         const std::vector<std::optional<std::uint64_t>>& s) {
  std::uint64_t total = 0, smallest = UINT64_MAX;
  for (std::size_t i = g.Type == ContentGroup::kContained ? 1 : 0; i < s.size(); ++i) {
    if (!s[i]) return std::nullopt;
    total += *s[i];
    smallest = std::min(smallest, *s[i]);
  }
  return g.Type == ContentGroup::kIdentical ? total - smallest : total;
}

std::string SizeText(const std::optional<std::uint64_t>& size) {
  return size ? std::to_string(*size) : "unknown";
}

std::string SizeJson(const std::optional<std::uint64_t>& size) {
  return size ? std::to_string(*size) : "null";
}

void WriteText(const DupeGroup& g, char end, std::ostream& out) {
  if (g.Identical)
    out << "identical, " << SizeText(g.Free) << " bytes to free:" << end;
  else
    out << "contained in " << ShownField(g.Archives[0].Path) << ", " << SizeText(g.Free)
        << " bytes to free:" << end;
  for (const DupeArchive& a : g.Archives)
    out << "  " << CountOf(a.Members, "member") << "  " << SizeText(a.Size) << " bytes  "
        << ShownField(a.Path) << end;
}

void WriteJson(const DupeGroup& g, char end, std::ostream& out) {
  out << "{\"kind\":" << (g.Identical ? "\"identical\"" : "\"contained\"")
      << ",\"free_bytes\":" << SizeJson(g.Free) << ",\"archives\":[";
  for (std::size_t i = 0; i < g.Archives.size(); ++i) {
    const DupeArchive& a = g.Archives[i];
    out << (i ? "," : "") << "{\"path\":" << JsonString(DecodeField(a.Path))
        << ",\"host_path\":" << JsonString(DecodeField(HostPathOf(a.Path)))
        << ",\"members\":" << a.Members << ",\"bytes\":" << SizeJson(a.Size) << "}";
  }
  out << "]}" << end;
}

}  // namespace

Status CollectDupes(CatalogueReader& reader, RecordDetails& details, std::vector<DupeGroup>* out) {
  // Records in MORV.DAT that no key names are no copies: an archive that an
  // update run retired (changed, renamed, moved, deleted) is no group's.
  KeyedRecords keyed;
  MORV_RETURN_IF_ERROR(keyed.Read(reader));
  // Self-extracting ZIP programs never keep a whole-file record: a member
  // of one named as the program (SETUP.EXE in SETUP.EXE) is a member.
  std::unordered_set<std::string> sfx_programs;
  details.ForEachFile([&](const FileFact& f) {
    if (f.Live && f.Kind == "sfx") sfx_programs.insert(f.DosPath);
    return true;
  });
  ArchiveNumbers numbers;
  std::vector<ContentItem> items;
  std::vector<bool> whole;        // by item: a whole-file record
  std::vector<bool> has_members;  // by archive number: records beside its whole-file one
  const std::hash<std::string_view> hash;
  MORV_RETURN_IF_ERROR(ScanRecords(
      reader.paths(), [&](std::int32_t number, const CatalogueRecord& r, std::string_view path) {
        if (!keyed.Has(number)) return Status::OK();
        RecordDetail detail;
        // A row naming another CRC is not this record's (a MORV.DB left from
        // another catalogue): its size is not used.
        if (!details.Lookup(number, &detail) || detail.Crc != r.Crc) detail.Size.reset();
        const std::string name_and_date = std::string(TrimRight(r.Name)) + '\0' + r.MemberDate;
        items.push_back({numbers.Of(path), CrcValue(r.Crc),
                         static_cast<std::uint32_t>(hash(name_and_date)), detail.Size.value_or(0)});
        whole.push_back(IsWholeFileRecord(r, path) &&
                        sfx_programs.find(std::string(path)) == sfx_programs.end());
        if (has_members.size() < numbers.size()) has_members.resize(numbers.size(), false);
        if (!whole.back()) has_members[items.back().Archive] = true;
        return Status::OK();
      }));
  // An archive of another format than ZIP keeps a whole-file record beside
  // its members': it is grouped by its members alone, as a ZIP archive is.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!whole[i] || !has_members[items[i].Archive]) items[kept++] = items[i];
  items.resize(kept);
  std::vector<bool>().swap(whole);
  std::vector<std::uint32_t> members;
  const std::vector<ContentGroup> groups = GroupByContent(items, numbers.size(), &members);
  std::vector<ContentItem>().swap(items);
  for (const ContentGroup& g : groups) {
    DupeGroup d;
    d.Identical = g.Type == ContentGroup::kIdentical;
    std::vector<std::optional<std::uint64_t>> sizes;
    for (std::uint32_t a : g.Archives) {
      sizes.push_back(SizeOnDisk(numbers.Path(a)));
      d.Archives.push_back({numbers.Path(a), members[a], sizes.back()});
    }
    d.Free = BytesToFree(g, sizes);
    out->push_back(std::move(d));
  }
  // The most bytes first; unknown ones last.
  std::stable_sort(out->begin(), out->end(), [](const DupeGroup& a, const DupeGroup& b) {
    return a.Free.has_value() != b.Free.has_value() ? a.Free.has_value()
                                                    : a.Free.value_or(0) > b.Free.value_or(0);
  });
  return Status::OK();
}

Status FindDupes(CatalogueReader& reader, RecordDetails& details, const FindOptions& o,
                 std::ostream& out, bool* found) {
  std::vector<DupeGroup> groups;
  MORV_RETURN_IF_ERROR(CollectDupes(reader, details, &groups));
  const char end = o.NulEnds ? '\0' : '\n';
  for (const DupeGroup& g : groups) {
    if (o.Json)
      WriteJson(g, end, out);
    else
      WriteText(g, end, out);
  }
  *found = !groups.empty();
  return out ? Status::OK() : Status::IoError(0, {}, "cannot write the output");
}

}  // namespace morv
