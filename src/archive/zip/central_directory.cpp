#include "archive/zip/central_directory.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "dos/base/coding.h"

namespace morv {
namespace {

// Fixed lengths of the records (their signatures beside them).
constexpr std::size_t kEndRecordSize = 22;       // "PK\5\6"
constexpr std::size_t kLocatorSize = 20;         // "PK\6\7"
constexpr std::size_t kZip64EndRecordSize = 56;  // "PK\6\6", fixed part
constexpr std::size_t kCentralHeaderSize = 46;   // "PK\1\2"
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;

bool HasSignature(std::string_view bytes, std::size_t at, char kind1, char kind2) {
  return at + 4 <= bytes.size() && bytes[at] == 'P' && bytes[at + 1] == 'K' &&
         bytes[at + 2] == kind1 && bytes[at + 3] == kind2;
}

// Reads n bytes at a file position: out views them (in storage or in the
// source's own memory). Fewer than n bytes is Corruption ("cut short").
struct ByteSource {
  std::uint64_t size = 0;
  std::string label;
  std::function<Status(std::uint64_t, std::size_t, std::string&, std::string_view&)> read;

  Status Read(std::uint64_t pos, std::uint64_t n, std::string& storage,
              std::string_view& out) const {
    if (pos > size || n > size - pos) return Status::Corruption(label, "archive cut short");
    return read(pos, static_cast<std::size_t>(n), storage, out);
  }
};

// What the end record (or the zip64 record) says about the directory.
struct EndFacts {
  std::uint64_t end_position = 0;  // "PK\5\6"
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t stated_offset = 0;
  std::uint64_t ends_at = 0;  // where the directory should end
  bool zip64 = false;
};

// The end record at tail[at] when its directory can fit in front of it
// (or a zip64 locator precedes it); its comment must end the file when
// exact is set.
bool TakeEndRecord(std::string_view tail, std::uint64_t tail_pos, std::size_t at, bool exact,
                   EndFacts& facts) {
  if (!HasSignature(tail, at, 5, 6)) return false;
  const char* p = tail.data() + at;
  const std::uint32_t size = DecodeFixed32(p + 12);
  const std::uint64_t position = tail_pos + at;
  if (exact && at + kEndRecordSize + DecodeFixed16(p + 20) != tail.size()) return false;
  const bool locator = at >= kLocatorSize && HasSignature(tail, at - kLocatorSize, 6, 7);
  if (!locator && size > position) return false;
  facts.end_position = position;
  facts.entries = DecodeFixed16(p + 10);
  facts.size = size;
  facts.stated_offset = DecodeFixed32(p + 16);
  facts.ends_at = position;
  facts.zip64 = locator;
  return true;
}

// The end record in tail, the file's final bytes from file position
// tail_pos on: the last one whose comment ends the file or, when there is
// none (bytes after the archive, a comment cut short), the last one.
bool FindEndRecord(std::string_view tail, std::uint64_t tail_pos, EndFacts& facts) {
  if (tail.size() < kEndRecordSize) return false;
  const std::size_t lowest =
      tail.size() > kEndRecordSearchBytes ? tail.size() - kEndRecordSearchBytes : 0;
  for (bool exact : {true, false}) {
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > lowest;)
      if (TakeEndRecord(tail, tail_pos, at, exact, facts)) return true;
  }
  return false;
}

// Replaces the facts by those of the zip64 record the locator (just before
// the end record) points to, found at its stated position or, when bytes in
// front of the archive shifted it, right before the locator.
Status ReadZip64End(const ByteSource& source, std::string_view locator, EndFacts& facts) {
  const std::uint64_t locator_pos = facts.end_position - kLocatorSize;
  const std::uint64_t stated = DecodeFixed64(locator.data() + 8);
  std::string storage;
  std::string_view record;
  std::uint64_t at = stated;
  if (stated > locator_pos || locator_pos - stated < kZip64EndRecordSize ||
      !source.Read(stated, kZip64EndRecordSize, storage, record).ok() ||
      !HasSignature(record, 0, 6, 6)) {
    if (locator_pos < kZip64EndRecordSize)
      return Status::Corruption(source.label, "zip64 end record missing");
    at = locator_pos - kZip64EndRecordSize;
    MORV_RETURN_IF_ERROR(source.Read(at, kZip64EndRecordSize, storage, record));
    if (!HasSignature(record, 0, 6, 6))
      return Status::Corruption(source.label, "zip64 end record missing");
  }
  const std::uint64_t size = DecodeFixed64(record.data() + 40);
  if (size > at) return Status::Corruption(source.label, "central directory cut short");
  facts.entries = DecodeFixed64(record.data() + 32);
  facts.size = size;
  facts.stated_offset = DecodeFixed64(record.data() + 48);
  facts.ends_at = at;
  return Status::OK();
}

// Takes the zip64 values of the saturated fields from the extra field.
void ApplyZip64Extra(std::string_view extra, CentralEntry& e) {
  while (extra.size() >= 4) {
    const std::uint16_t id = DecodeFixed16(extra.data());
    const std::size_t len =
        std::min<std::size_t>(DecodeFixed16(extra.data() + 2), extra.size() - 4);
    if (id == kZip64ExtraId) {
      std::string_view data = extra.substr(4, len);
      for (std::uint64_t* field : {&e.uncompressed_size, &e.compressed_size, &e.local_offset}) {
        if (*field != kSaturated32) continue;
        if (data.size() < 8) return;
        *field = DecodeFixed64(data.data());
        data.remove_prefix(8);
      }
      return;
    }
    extra.remove_prefix(4 + len);
  }
}

// Decodes the central header at the start of dir into e; the header's
// whole length (fixed part, name, extra field, comment) in length.
bool DecodeCentralHeader(std::string_view dir, CentralEntry& e, std::size_t& length) {
  if (dir.size() < kCentralHeaderSize || !HasSignature(dir, 0, 1, 2)) return false;
  const char* p = dir.data();
  const std::size_t n = DecodeFixed16(p + 28), m = DecodeFixed16(p + 30), k = DecodeFixed16(p + 32);
  length = kCentralHeaderSize + n + m + k;
  if (length > dir.size()) return false;
  e.version_made_by = DecodeFixed16(p + 4);
  e.flags = DecodeFixed16(p + 8);
  e.method = DecodeFixed16(p + 10);
  e.time = DecodeFixed16(p + 12);
  e.date = DecodeFixed16(p + 14);
  e.crc = DecodeFixed32(p + 16);
  e.compressed_size = DecodeFixed32(p + 20);
  e.uncompressed_size = DecodeFixed32(p + 24);
  e.external_attributes = DecodeFixed32(p + 38);
  e.local_offset = DecodeFixed32(p + 42);
  e.name.assign(p + kCentralHeaderSize, n);
  ApplyZip64Extra(dir.substr(kCentralHeaderSize + n, m), e);
  return true;
}

Status DecodeEntries(std::string_view dir, std::uint64_t count, std::string_view label,
                     std::vector<CentralEntry>& entries) {
  entries.clear();
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    CentralEntry e;
    std::size_t length = 0;
    if (!DecodeCentralHeader(dir, e, length))
      return Status::Corruption(
          label, "central directory header " + std::to_string(i + 1) + " damaged or cut short");
    entries.push_back(std::move(e));
    dir.remove_prefix(length);
  }
  return Status::OK();
}

// Where the directory begins (position) and its bytes (dir): right before
// where it should end, or, when no header is there but one is at the
// stated offset, at the stated offset.
Status LocateDirectory(const ByteSource& source, const EndFacts& facts, std::string& storage,
                       std::string_view& dir, std::uint64_t& position) {
  position = facts.ends_at - facts.size;
  MORV_RETURN_IF_ERROR(source.Read(position, facts.size, storage, dir));
  if (facts.entries == 0 || HasSignature(dir, 0, 1, 2) || position == facts.stated_offset ||
      facts.stated_offset > facts.ends_at - facts.size)
    return Status::OK();
  std::string other_storage;
  std::string_view other;
  if (source.Read(facts.stated_offset, facts.size, other_storage, other).ok() &&
      HasSignature(other, 0, 1, 2)) {
    storage = std::move(other_storage);
    dir = storage.empty() ? other : std::string_view(storage);
    position = facts.stated_offset;
  }
  return Status::OK();
}

bool Saturated(const EndFacts& facts) {
  return facts.entries == 0xFFFF || facts.size == kSaturated32 ||
         facts.stated_offset == kSaturated32;
}

Status ParseFromSource(const ByteSource& source, CentralDirectory& out) {
  out = CentralDirectory();
  const std::uint64_t tail_len =
      std::min<std::uint64_t>(source.size, kEndRecordSearchBytes + kLocatorSize);
  const std::uint64_t tail_pos = source.size - tail_len;
  std::string tail_storage;
  std::string_view tail;
  MORV_RETURN_IF_ERROR(source.Read(tail_pos, tail_len, tail_storage, tail));
  EndFacts facts;
  if (!FindEndRecord(tail, tail_pos, facts))
    return Status::Corruption(source.label, "no end of central directory record");
  if (facts.zip64) {
    const std::size_t at = static_cast<std::size_t>(facts.end_position - tail_pos);
    Status zip64 = ReadZip64End(source, tail.substr(at - kLocatorSize), facts);
    // Without its record a locator is taken for chance bytes, unless the
    // end record needs the zip64 values.
    if (!zip64.ok() && (Saturated(facts) || facts.size > facts.end_position)) return zip64;
    facts.zip64 = zip64.ok();
  }
  if (facts.size > kMaxCentralDirectoryBytes)
    return Status::Corruption(source.label, "central directory too large");
  if (facts.entries > facts.size / kCentralHeaderSize)
    return Status::Corruption(source.label, "more central entries stated than fit");
  std::string storage;
  std::string_view dir;
  std::uint64_t position = 0;
  MORV_RETURN_IF_ERROR(LocateDirectory(source, facts, storage, dir, position));
  CentralDirectory decoded;
  MORV_RETURN_IF_ERROR(DecodeEntries(dir, facts.entries, source.label, decoded.entries));
  decoded.offset_delta = static_cast<std::int64_t>(position - facts.stated_offset);
  decoded.directory_position = position;
  decoded.directory_size = facts.size;
  decoded.end_record_position = facts.end_position;
  decoded.zip64 = facts.zip64;
  decoded.BuildOffsetIndex();
  out = std::move(decoded);
  return Status::OK();
}

}  // namespace

void CentralDirectory::BuildOffsetIndex() {
  by_position_.clear();
  by_position_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    by_position_.emplace_back(LocalPosition(entries[i]), i);
  std::sort(by_position_.begin(), by_position_.end());
}

const CentralEntry* CentralDirectory::FindByLocalPosition(std::uint64_t position) const {
  auto it = std::lower_bound(by_position_.begin(), by_position_.end(),
                             std::make_pair(position, std::size_t{0}));
  if (it == by_position_.end() || it->first != position) return nullptr;
  return &entries[it->second];
}

Status ParseCentralDirectory(std::string_view bytes, std::string_view label,
                             CentralDirectory& out) {
  ByteSource source;
  source.size = bytes.size();
  source.label = std::string(label);
  source.read = [bytes](std::uint64_t pos, std::size_t n, std::string&, std::string_view& v) {
    v = bytes.substr(static_cast<std::size_t>(pos), n);
    return Status::OK();
  };
  return ParseFromSource(source, out);
}

Status ReadCentralDirectory(DosFile& file, std::string_view label, CentralDirectory& out) {
  ByteSource source;
  source.label = std::string(label);
  if (int rc = DosLength(file, source.size); rc != 0)
    return Status::IoError(rc, label, "cannot take the archive's length");
  source.read = [&file, &source](std::uint64_t pos, std::size_t n, std::string& storage,
                                 std::string_view& v) {
    storage.resize(n);
    std::size_t got = 0;
    if (int rc = DosReadAt(file, pos, storage.data(), n, got); rc != 0)
      return Status::IoError(rc, source.label, "read failed");
    if (got < n) return Status::Corruption(source.label, "archive cut short");
    v = storage;
    return Status::OK();
  };
  return ParseFromSource(source, out);
}

Status ReadCentralDirectory(std::string_view path, CentralDirectory& out) {
  DosFile file;
  if (int rc = DosOpen(path, kAccessRead, kShareDenyWrite, file); rc != 0)
    return Status::IoError(rc, path, "cannot open the archive");
  return ReadCentralDirectory(file, path, out);
}

}  // namespace morv
