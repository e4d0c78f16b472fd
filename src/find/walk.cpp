// The walk over every copy, and the search by name.
#include <fnmatch.h>

#include <algorithm>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/stored_path.h"
#include "dos/base/text.h"
#include "find/actions.h"
#include "find/held_records.h"
#include "find/output.h"

namespace morv {

void SortCopiesByPath(std::vector<FoundCopy>* copies) {
  if (copies->size() < 2) return;
  std::vector<std::pair<std::string, std::size_t>> order;  // (file on disk, index)
  order.reserve(copies->size());
  for (std::size_t i = 0; i < copies->size(); ++i)
    order.emplace_back(StoredPathFile((*copies)[i].Path), i);
  std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
    const FoundCopy& a = (*copies)[x.second];
    const FoundCopy& b = (*copies)[y.second];
    if (x.first != y.first) return x.first < y.first;
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.RecordNumber < b.RecordNumber;
  });
  std::vector<FoundCopy> sorted;
  sorted.reserve(copies->size());
  for (const auto& [file, i] : order) sorted.push_back(std::move((*copies)[i]));
  *copies = std::move(sorted);
}

Status WalkCopies(CatalogueReader& reader, const std::function<Status(const FoundCopy&)>& visit,
                  const WantedCopy& wanted) {
  HeldRecords held(reader);
  // By record number - 1: the records wanted.
  std::vector<bool> wanted_records;
  if (wanted) {
    wanted_records.resize(held.records());
    for (std::size_t i = 0; i < wanted_records.size(); ++i) {
      const auto number = static_cast<std::int32_t>(i + 1);
      wanted_records[i] = wanted(number, held.RecordBytes(number));
    }
  }
  Status first_problem;
  // The copies of the CRC in hand (at most 1001), given once it is done.
  std::vector<FoundCopy> group;
  auto give_group = [&]() {
    SortCopiesByPath(&group);
    Status given;
    for (const FoundCopy& c : group) {
      given = visit(c);
      if (!given.ok()) break;
    }
    group.clear();
    return given;
  };
  const Status walked = reader.WalkKeys([&](const std::string& key, std::int32_t value) {
    if (wanted && held.Holds(key, value) && !wanted_records[static_cast<std::size_t>(value - 1)]) {
      // The copy is not given, but its CRC still ends the group before.
      if (!group.empty() && group.front().Key.compare(0, 8, key, 0, 8) != 0)
        MORV_RETURN_IF_ERROR(give_group());
      return Status::OK();
    }
    FoundCopy c;
    const Status s = held.ReadCopy(key, value, &c);
    if (!s.ok()) {
      if (!s.Is(Status::Code::kNotFound) && first_problem.ok())
        first_problem = s;  // a record not (yet) written is passed over
      return Status::OK();
    }
    if (!group.empty() && group.front().Key.compare(0, 8, c.Key, 0, 8) != 0)
      MORV_RETURN_IF_ERROR(give_group());
    group.push_back(std::move(c));
    return Status::OK();
  });
  // The copies met before a failed walk are given too.
  const Status given = give_group();
  MORV_RETURN_IF_ERROR(walked);
  MORV_RETURN_IF_ERROR(given);
  if (first_problem.ok()) return first_problem;
  return Status::Corruption({}, first_problem.ToString() + " (and maybe more; see --check)");
}

Status KeyedRecords::Read(CatalogueReader& reader) {
  records_ = reader.Lengths().RecordFile / kRecordSize;
  keyed_.assign(records_ + 1, false);
  keyed_count_ = 0;
  return reader.WalkKeys([&](const std::string&, std::int32_t value) {
    if (value >= 1 && static_cast<std::uint64_t>(value) <= records_ &&
        !keyed_[static_cast<std::size_t>(value)]) {
      keyed_[static_cast<std::size_t>(value)] = true;
      ++keyed_count_;
    }
    return Status::OK();
  });
}

bool IsWholeFileRecord(const CatalogueRecord& record, std::string_view path) {
  if (path.empty() || path[0] == '(') return false;
  const std::size_t slash = path.find_last_of("\\:");
  const std::string_view last = slash == std::string::npos ? path : path.substr(slash + 1);
  // A plain file's record holds its own name, cut to the 12 bytes of the
  // name field.
  return !last.empty() && TrimRight(last.substr(0, kRecordNameWidth)) == TrimRight(record.Name);
}

bool IsPlainFileCopy(const FoundCopy& copy) { return IsWholeFileRecord(copy.Record, copy.Path); }

namespace {

// The part of a member name a pattern is matched against (FindByName).
std::string MatchedPart(const std::string& pattern, const std::string& name) {
  if (pattern.find('/') != std::string::npos) return name;
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The value of CRC text (8 hexadecimal digits); 0 for any other text (no
// catalogued member has CRC 0).
std::uint32_t CrcNumber(std::string_view text) {
  if (text.size() != 8) return 0;
  std::uint32_t v = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
    if (d < 0) return 0;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// Whether names (bytes as stored) match the pattern, each distinct name
// matched once: names repeat over a catalogue (one archive's members in
// the next, README.TXT everywhere). part: the part MatchedPart gives (a
// full name), else the whole name.
class NameMatcher {
 public:
  NameMatcher(const std::string& pattern, int flags, bool part)
      : pattern_(pattern), flags_(flags), part_(part) {}

  bool Matches(std::string_view bytes) {
    if (const auto it = known_.find(std::string(bytes)); it != known_.end()) return it->second;
    const std::string decoded = DecodeField(bytes);
    const std::string name = part_ ? MatchedPart(pattern_, decoded) : decoded;
    const bool matches = fnmatch(pattern_.c_str(), name.c_str(), flags_) == 0;
    if (known_.size() < kMostNames) known_.emplace(bytes, matches);
    return matches;
  }

 private:
  static constexpr std::size_t kMostNames = 1u << 16;

  const std::string& pattern_;
  int flags_;
  bool part_;
  std::unordered_map<std::string, bool> known_;
};

// The pattern against the full names of MORV.DB, matched in one pass in
// record order before the walk over the keys (which meets the records in
// key order, where a query per record would cost more than the walk):
// per record number below the records of MORV.DAT, the CRC of its row (0:
// no row) and whether its full name matches: 4 bytes and a bit per record.
class FullNameMatches {
 public:
  FullNameMatches(RecordDetails& details, const std::string& pattern, int flags,
                  std::uint64_t records)
      : available_(details.Available()) {
    if (!available_) return;
    crcs_.assign(records + 1, 0);
    matches_.assign(records + 1, false);
    NameMatcher matcher(pattern, flags, true);
    complete_ = details.ForEach([&](std::int32_t n, const RecordDetail& d) {
      if (n < 1 || static_cast<std::uint64_t>(n) > records) return true;
      crcs_[n] = CrcNumber(d.Crc);
      matches_[n] = !d.FullName.empty() && matcher.Matches(d.FullName);
      if (matches_[n] && matched_.size() < kMostHeld) matched_.emplace(n, d);
      return true;
    });
  }

  enum Answer { kNotKnown, kNoRow, kMatches, kDoesNotMatch };
  // DetailOf(details, c) for a copy that matches, from the pass where it
  // kept it.
  RecordDetail DetailOfMatch(RecordDetails& details, const FoundCopy& c) const {
    const auto it = matched_.find(c.RecordNumber);
    if (it == matched_.end()) return DetailOf(details, c);
    return it->second.Crc == c.Record.Crc ? it->second : RecordDetail();
  }
  // What the pass says of the copy's record: not known (no complete pass,
  // or a record added since), no row of its CRC (its own name decides), or
  // whether its full name matches.
  Answer Of(const FoundCopy& c) const {
    if (!complete_ || c.RecordNumber < 1 ||
        static_cast<std::size_t>(c.RecordNumber) >= crcs_.size())
      return kNotKnown;
    const std::uint32_t crc = crcs_[static_cast<std::size_t>(c.RecordNumber)];
    // A row of another CRC is not the record's.
    if (crc == 0 || crc != CrcNumber(c.Record.Crc)) return kNoRow;
    return matches_[static_cast<std::size_t>(c.RecordNumber)] ? kMatches : kDoesNotMatch;
  }
  // Of for the copy of a record whose CRC text is crc.
  Answer OfRecord(std::int32_t record_number, std::string_view crc_text) const {
    // Without a source every record's own name decides.
    if (!available_) return kNoRow;
    if (!complete_ || record_number < 1 || static_cast<std::size_t>(record_number) >= crcs_.size())
      return kNotKnown;
    const std::uint32_t crc = crcs_[static_cast<std::size_t>(record_number)];
    if (crc == 0 || crc != CrcNumber(crc_text)) return kNoRow;
    return matches_[static_cast<std::size_t>(record_number)] ? kMatches : kDoesNotMatch;
  }

 private:
  // The details of matching records kept from the pass, so that a match
  // needs no query of its own.
  static constexpr std::size_t kMostHeld = 1u << 20;
  std::unordered_map<std::int32_t, RecordDetail> matched_;
  bool available_ = false;
  bool complete_ = false;
  std::vector<std::uint32_t> crcs_;
  std::vector<bool> matches_;
};

// Whether the copy's member name matches; *detail: the copy's detail
// (looked up only for a match or where the pass does not know it).
bool NameMatches(const std::string& pattern, int flags, RecordDetails& details,
                 const FullNameMatches& full, const FoundCopy& c, RecordDetail* detail) {
  switch (full.Of(c)) {
    case FullNameMatches::kMatches:
      *detail = full.DetailOfMatch(details, c);
      return true;
    case FullNameMatches::kDoesNotMatch:
      return false;
    case FullNameMatches::kNoRow:
      *detail = RecordDetail();
      break;
    case FullNameMatches::kNotKnown:
      *detail = DetailOf(details, c);
      break;
  }
  // The record's own name is matched whole, as it always was.
  const std::string name = detail->FullName.empty()
                               ? MemberNameText(*detail, c)
                               : MatchedPart(pattern, MemberNameText(*detail, c));
  return fnmatch(pattern.c_str(), name.c_str(), flags) == 0;
}

}  // namespace

Status FindByName(CatalogueReader& reader, RecordDetails& details, const FindOptions& o,
                  std::ostream& out, bool* found) {
  const char end = o.NulEnds ? '\0' : '\n';
  const int flags = o.MatchCase ? 0 : FNM_CASEFOLD;
  const FullNameMatches full(details, o.NamePattern, flags,
                             reader.Lengths().RecordFile / kRecordSize);
  HostPathList host_paths(end);
  if (o.Json)
    out << "{\"query\":" << JsonString(DecodeField(o.NamePattern))
        << ",\"kind\":\"name\",\"copies\":[";
  // Copies that cannot match are not read: the pass over the full names,
  // or the record's own name where the pass knows no row, rules them out.
  NameMatcher own_names(o.NamePattern, flags, false);
  const WantedCopy may_match = [&](std::int32_t number, std::string_view record) {
    switch (full.OfRecord(number, record.substr(0, 8))) {
      case FullNameMatches::kMatches:
      case FullNameMatches::kNotKnown:
        return true;
      case FullNameMatches::kDoesNotMatch:
        return false;
      case FullNameMatches::kNoRow:
        break;
    }
    return own_names.Matches(TrimRight(record.substr(8, kRecordNameWidth)));
  };
  Status s = WalkCopies(
      reader,
      [&](const FoundCopy& c) {
        if (!out) return Status::IoError(0, {}, "cannot write the output");  // stop walking
        RecordDetail detail;
        if (!NameMatches(o.NamePattern, flags, details, full, c, &detail)) return Status::OK();
        if (o.Json)
          out << (*found ? "," : "") << CopyJson(c, o.HostPaths, detail);
        else if (o.PathsOnly)
          host_paths.Add(c, out);
        else
          WriteCopyLine("", c, o.HostPaths, out, end, DetailSuffix(detail));
        *found = true;
        return Status::OK();
      },
      may_match);
  if (o.Json) out << "]}" << end;
  return s;
}

}  // namespace morv
