// Multi-volume sets: the volumes around the one in hand, found by name in
// its directory and read for their headers only, and the rule that makes a
// member split across them one row (intake.h states it).
//
// A part's chain forward goes through the first member of each later
// volume: a volume continues a member when its first member has the same
// stored name and is marked as continued (for ARJ, also at the position
// where the part before it ended). A missing volume inside the chain is
// stepped over when the volume after it still continues the member. The
// chain backward (ARJ's last part) goes through the last member of each
// earlier volume and must hold every part, from position 0 on.
#include <zlib.h>

#include <algorithm>
#include <map>

#include "archive/intake/intake_internal.h"
#include "dos/base/text.h"
#include "dos/fileutil/dir_listing.h"

namespace morv::intake_internal {

PartVerdict JudgePart(const PartFacts& f) {
  if (!f.split_before && !f.split_after) return PartVerdict::kRow;
  if (f.split_after) {
    if (f.last_part_found || !f.noted_here) return PartVerdict::kElsewhere;
    return PartVerdict::kLost;
  }
  if (f.whole_crc_in_last) return PartVerdict::kRow;
  return f.parts_complete ? PartVerdict::kCombinedRow : PartVerdict::kLost;
}

// One volume as the walk of its headers left it.
struct VolumeRead {
  bool readable = false;              // it opened and holds an archive of the set's format
  std::optional<FormatMember> first;  // its first member (no folder)
  std::optional<FormatMember> last;   // its last member, when the walk reached the end
  bool damaged = false;               // the walk stopped on damage
  VolumeFacts facts;                  // continues set when the walk stopped on damage
};

class VolumeSet {
 public:
  VolumeSet(std::string_view path, bool sharing, ArchiveFormat format, VolumeNaming naming)
      : sharing_(sharing), format_(format), naming_(naming) {
    std::string_view dir, last;
    SplitDirectory(path, dir, last);
    dir_ = std::string(dir);
    if (path.empty()) return;
    const std::optional<VolumeName> self = ParseVolumeName(last, naming);
    if (!self) return;
    self_ = *self;
    named_ = true;
    Find(last);
  }

  [[nodiscard]] bool named() const { return named_; }
  [[nodiscard]] int index() const { return self_.index; }
  [[nodiscard]] bool Present(int i) const { return present_.count(i) != 0; }
  [[nodiscard]] int Lowest() const { return present_.empty() ? -1 : present_.begin()->first; }
  [[nodiscard]] int Highest() const { return present_.empty() ? -1 : present_.rbegin()->first; }
  [[nodiscard]] std::string NameOf(int i) const {
    auto it = present_.find(i);
    return it != present_.end() ? it->second : VolumeFileName(naming_, self_, i);
  }
  void Seed(int i, const VolumeFacts& facts) {
    VolumeRead r;
    r.readable = true;
    r.facts = facts;
    read_[i] = std::move(r);
  }
  const VolumeRead& Read(int i) {
    auto it = read_.find(i);
    if (it == read_.end()) it = read_.emplace(i, ReadVolume(dir_ + NameOf(i))).first;
    return it->second;
  }

 private:
  // The volumes in the directory: names of the set's naming and stem (any
  // letter case), the volume in hand under its own name; of two names for
  // one place, the one whose stem is written as the volume in hand's.
  // (A listing of names only: a directory of many volumes is listed once
  // for each of them.)
  void Find(std::string_view own) {
    std::vector<std::string> names;
    present_[self_.index] = std::string(own);
    if (ListHostNames(dir_, names) != 0) return;
    const std::string stem = UpperAscii(self_.stem);
    for (std::string& name : names) {
      // Only a name that begins with the stem can be one.
      if (name.size() <= stem.size() || UpperAscii(name.substr(0, stem.size())) != stem ||
          name.find('\\') != std::string::npos)
        continue;
      const std::optional<VolumeName> v = ParseVolumeName(name, naming_);
      if (!v || v->index == self_.index || UpperAscii(v->stem) != stem) continue;
      auto [it, added] = present_.emplace(v->index, name);
      if (!added && Preferred(name, v->stem, it->second)) it->second = std::move(name);
    }
  }

  // Of two names for one place: the one whose stem is written as the
  // volume in hand's, else the smaller.
  [[nodiscard]] bool Preferred(const std::string& name, const std::string& stem,
                               const std::string& other) const {
    const bool exact = stem == self_.stem;
    const bool other_exact = other.compare(0, self_.stem.size(), self_.stem) == 0;
    return exact != other_exact ? exact : name < other;
  }

  VolumeRead ReadVolume(const std::string& path) const {
    VolumeRead r;
    DosFile file;
    std::uint64_t length = 0;
    if (OpenShared(path, sharing_, file) != 0 || DosLength(file, length) != 0) return r;
    FileSource source(file, length, path);
    std::optional<ProbedFormat> probed;
    if (!ProbeFormat(source, probed).ok() || !probed || probed->format != format_) return r;
    r.readable = true;
    auto reader = OpenFormatReader(format_, source, probed->start);
    FormatMember m;
    for (;;) {
      bool end = false;
      if (!reader->Next(&m, &end).ok()) {
        r.damaged = true;
        r.last.reset();
        r.facts = reader->Volume();
        r.facts.continues = true;
        return r;
      }
      if (end) break;
      if (m.is_directory) continue;
      if (!r.first) r.first = m;
      r.last = m;
    }
    r.facts = reader->Volume();
    return r;
  }

  std::string dir_;
  bool sharing_;
  ArchiveFormat format_;
  VolumeNaming naming_;
  VolumeName self_;
  bool named_ = false;
  std::map<int, std::string> present_;  // index: the name in the directory
  std::map<int, VolumeRead> read_;
};

namespace {

// Where a chain of parts ended: found (the last part forward, every part
// backward), else at which volume and why; holder is the last volume
// forward that holds a part.
struct ChainEnd {
  bool found = false;
  int holder = 0;
  std::string why;
  std::vector<FormatMember> parts;  // backward: every part, first to last
};

// Whether the first member of volume v goes on with the part before it;
// gap: a volume between them is missing (ARJ's position then only grows).
bool GoesOn(const VolumeRead& v, const FormatMember& before, ArchiveFormat format, bool gap) {
  if (!v.readable || !v.first || v.first->name != before.name || !v.first->split_before)
    return false;
  if (format != ArchiveFormat::kArj) return true;
  const std::uint64_t end = before.part_offset + before.uncompressed_size.value_or(0);
  return gap ? v.first->part_offset > end : v.first->part_offset == end;
}

// Why volume i cannot take part in a chain; "" when it can.
std::string Unusable(VolumeSet& set, int i) {
  if (!set.Present(i)) return set.NameOf(i) + " missing";
  const VolumeRead& v = set.Read(i);
  if (!v.readable) return set.NameOf(i) + " unreadable";
  if (v.damaged && !v.first) return set.NameOf(i) + " damaged";
  return "";
}

ChainEnd Forward(VolumeSet& set, const FormatMember& m, ArchiveFormat format) {
  ChainEnd e;
  e.holder = set.index();
  if (!set.named()) {
    e.why = "its other volumes are not at hand";
    return e;
  }
  FormatMember before = m;
  std::string gap;  // why the volumes since the last part found could not be read
  for (int j = set.index() + 1; j <= kMaxVolumeIndex; ++j) {
    if (std::string why = Unusable(set, j); !why.empty()) {
      if (gap.empty()) gap = std::move(why);
      if (j >= set.Highest()) break;
      continue;
    }
    const VolumeRead& v = set.Read(j);
    if (!GoesOn(v, before, format, !gap.empty())) {
      if (gap.empty()) e.why = set.NameOf(j) + " does not continue it";
      break;
    }
    e.holder = j;
    gap.clear();
    before = *v.first;
    if (!before.split_after) {
      e.found = true;
      return e;
    }
  }
  if (!gap.empty()) e.why = std::move(gap);
  return e;
}

// Whether the last member of volume v is the part before part.
bool EndsWith(const VolumeRead& v, const FormatMember& part) {
  return v.readable && v.last && v.last->name == part.name && v.last->split_after &&
         v.last->part_offset + v.last->uncompressed_size.value_or(0) == part.part_offset;
}

ChainEnd Backward(VolumeSet& set, const FormatMember& m) {
  ChainEnd e;
  e.parts.push_back(m);
  if (!set.named()) {
    e.why = "its other volumes are not at hand";
    return e;
  }
  for (int j = set.index() - 1; e.parts.front().split_before; --j) {
    if (j < 0) {
      e.why = "its first part is in no volume of the set";
      return e;
    }
    if (std::string why = Unusable(set, j); !why.empty()) {
      e.why = std::move(why);
      return e;
    }
    const VolumeRead& v = set.Read(j);
    if (!EndsWith(v, e.parts.front())) {
      e.why = set.NameOf(j) + (v.damaged ? " damaged" : " does not hold its part");
      return e;
    }
    e.parts.insert(e.parts.begin(), *v.last);
  }
  e.found = e.parts.front().part_offset == 0;
  if (!e.found) e.why = "its first part is in no volume of the set";
  return e;
}

// The CRC-32 and sizes of the whole member from its parts, first to last.
PartOutcome Combined(const std::vector<FormatMember>& parts) {
  PartOutcome out;
  out.verdict = PartVerdict::kCombinedRow;
  for (const FormatMember& p : parts) {
    const std::uint64_t size = p.uncompressed_size.value_or(0);
    out.crc = static_cast<std::uint32_t>(
        crc32_combine64(out.crc, p.crc32.value_or(0), static_cast<z_off64_t>(size)));
    out.size += size;
    out.compressed_size += p.compressed_size;
  }
  return out;
}

}  // namespace

VolumeParts::VolumeParts(std::string path, bool sharing, ArchiveFormat format, IntakeSink& sink)
    : path_(std::move(path)), sharing_(sharing), format_(format), sink_(sink) {}

VolumeParts::~VolumeParts() = default;

VolumeSet& VolumeParts::Set(const VolumeFacts& facts) {
  if (!set_) {
    std::string_view dir, last;
    SplitDirectory(path_, dir, last);
    set_ = std::make_unique<VolumeSet>(path_, sharing_, format_,
                                       NamingOf(format_, facts.parts_naming, last));
  }
  return *set_;
}

void VolumeParts::NoteLost(const FormatMember& m, const std::string& where,
                           const std::string& why) {
  IntakeNotice n;
  n.kind = IntakeNotice::kMemberLeftOut;
  n.where = where;
  n.member = m.name;
  n.reason = "split across volumes, " + why;
  sink_.Notice(n);
}

PartOutcome VolumeParts::Judge(const FormatMember& m, const VolumeFacts& facts,
                               const std::string& where) {
  judged_ = true;
  PartFacts f;
  f.split_before = m.split_before;
  f.split_after = m.split_after;
  f.whole_crc_in_last = format_ != ArchiveFormat::kArj;
  ChainEnd chain;
  if (f.split_after) {
    chain = Forward(Set(facts), m, format_);
    f.last_part_found = chain.found;
    f.noted_here = chain.holder == Set(facts).index();
  } else if (!f.whole_crc_in_last) {
    chain = Backward(Set(facts), m);
    f.parts_complete = chain.found;
  }
  PartOutcome out;
  out.verdict = JudgePart(f);
  if (out.verdict == PartVerdict::kCombinedRow) out = Combined(chain.parts);
  if (out.verdict == PartVerdict::kLost) NoteLost(m, where, chain.why);
  return out;
}

void VolumeParts::Finish(const VolumeFacts& facts, const std::string& where) {
  if (path_.empty() || (!facts.volume && !judged_)) return;
  std::string_view dir, last;
  SplitDirectory(path_, dir, last);
  // A first volume that is the last as well (a set of one) needs no look
  // around.
  const std::optional<VolumeName> self =
      ParseVolumeName(last, NamingOf(format_, facts.parts_naming, last));
  if (!set_ && self && self->index == 0 && !facts.continues) return;
  VolumeSet& set = Set(facts);
  if (!set.named() || set.index() != set.Lowest()) return;
  set.Seed(set.index(), facts);
  // The set ends with the first volume at hand that does not continue (a
  // damaged one says nothing: the set ends with it when it is the last).
  int end = set.Highest() + 1;
  for (int j = set.Lowest(); j <= set.Highest(); ++j) {
    if (!set.Present(j)) continue;
    const VolumeRead& v = set.Read(j);
    if (!v.facts.continues || (v.damaged && j == set.Highest())) {
      end = j;
      break;
    }
  }
  std::string missing;
  for (int j = 0; j <= end; ++j) {
    if (set.Present(j)) continue;
    if (!missing.empty()) missing += ", ";
    missing += set.NameOf(j);
  }
  if (missing.empty()) return;
  IntakeNotice n;
  n.kind = IntakeNotice::kVolumesMissing;
  n.where = where;
  n.member = std::move(missing);
  sink_.Notice(n);
}

}  // namespace morv::intake_internal
