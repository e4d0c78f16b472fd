/*
 * Loads the whole record file and the paths its records point to into memory, so that later
 * lookups need no file access. The constructor runs Read once, which fills the record bytes, then
 * has ReadPaths give each record an index into the list of paths, and last derives a numeric CRC
 * for each record whose path was found. Holds answers from those CRCs alone, while ReadCopy builds
 * a full copy from the held bytes and path. Whatever could not be held goes to the reader instead,
 * so a failed or partial load costs speed and not answers.
 */
#include "find/held_records.h"

#include "dos/base/coding.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

// Where a record holds its path's position and length.
constexpr int kRecordPathPosition = 32;
constexpr int kRecordPathLength = 36;
// Bytes read at once from each file.
constexpr std::size_t kBlock = 1u << 20;

// The path store read forward in blocks: the paths of consecutive records
// lie back to back.
class PathBlocks {
 public:
  explicit PathBlocks(DosFile& file) : file_(file) {}

  // The bytes at 0-based offset start; false when they are not all there
  // or cannot be read.
  bool Read(std::uint64_t start, std::size_t n, std::string_view* out) {
    // A request that runs past the block restarts it at start: with a block of 0 to 1048575, 20
    // bytes at 1048570 load a new block from 1048570. The views handed out earlier point into the
    // old block, so a caller must copy them before the next Read.
    if (start < block_start_ || start + n > block_start_ + block_.size()) {
      block_.resize(n > kBlock ? n : kBlock);
      std::size_t got = 0;
      const int rc = DosReadAt(file_, start, block_.data(), block_.size(), got);
      // Trimmed to what was read, so a short or failed read leaves no stale bytes to match a later
      // request.
      block_.resize(rc == 0 ? got : 0);
      block_start_ = start;
      if (rc != 0) return false;
    }
    if (start + n > block_start_ + block_.size()) return false;
    *out = std::string_view(block_.data() + (start - block_start_), n);
    return true;
  }

 private:
  DosFile& file_;
  std::string block_;
  std::uint64_t block_start_ = 0;
};

}  // namespace

HeldRecords::HeldRecords(CatalogueReader& reader) : reader_(reader) { Read(); }

void HeldRecords::Read() {
  const CataloguePaths& paths = reader_.paths();
  DosFile records, store;
  if (!OpenReadOnly(paths.RecordFilePath, paths.RecordFileName, &records).ok() ||
      !OpenReadOnly(paths.PathStorePath, paths.PathStoreName, &store).ok())
    return;
  std::uint64_t length = 0;
  if (DosLength(records, length) != 0) return;
  // The division drops a partial record at the end of the file.
  bytes_.resize(static_cast<std::size_t>(length / kRecordSize * kRecordSize));
  for (std::size_t at = 0; at < bytes_.size();) {
    std::size_t got = 0;
    const std::size_t n = bytes_.size() - at < kBlock ? bytes_.size() - at : kBlock;
    // A read of nothing ends the loop too, as at would otherwise never advance.
    if (DosReadAt(records, at, bytes_.data() + at, n, got) != 0 || got == 0) {
      bytes_.resize(at / kRecordSize * kRecordSize);
      break;
    }
    at += got;
  }
  if (!ReadPaths(store)) {
    // Swapping with an empty temporary gives the memory back, which clear() need not do.
    std::string().swap(bytes_);
    std::vector<std::uint32_t>().swap(path_of_);
    std::vector<std::string>().swap(paths_);
    return;
  }
  // Records without a held path keep 0, which Holds takes as not held.
  crc_of_.assign(path_of_.size(), 0);
  for (std::size_t i = 0; i < crc_of_.size(); ++i)
    if (path_of_[i] != kNoPath)
      crc_of_[i] = CrcValue(std::string_view(bytes_).substr(i * kRecordSize, 8));
}

// Reads eight upper-case hex digits, so "0000001A" gives 26. Shorter text or any other character
// gives 0, the same as "00000000".
std::uint32_t HeldRecords::CrcValue(std::string_view text) {
  if (text.size() < 8) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[static_cast<std::size_t>(i)];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

bool HeldRecords::Holds(std::string_view key, std::int32_t record_number) const {
  if (record_number < 1 || static_cast<std::size_t>(record_number) > crc_of_.size()) return false;
  const std::uint32_t crc = crc_of_[static_cast<std::size_t>(record_number - 1)];
  return crc != 0 && crc == CrcValue(key);
}

bool HeldRecords::ReadPaths(DosFile& store) {
  const std::size_t count = bytes_.size() / kRecordSize;
  path_of_.assign(count, kNoPath);
  PathBlocks blocks(store);
  for (std::size_t i = 0; i < count; ++i) {
    const char* r = bytes_.data() + i * kRecordSize;
    const auto pos = static_cast<std::int32_t>(DecodeFixed32(r + kRecordPathPosition));
    const auto len = static_cast<std::int16_t>(DecodeFixed16(r + kRecordPathLength));
    // A path that is not all there is left to the reader.
    std::string_view path;
    // Positions count from 1. A length of 0 needs no read and is held as an empty path.
    if (len < 0 || (len > 0 && pos < 1)) continue;
    if (len > 0 &&
        !blocks.Read(static_cast<std::uint64_t>(pos - 1), static_cast<std::size_t>(len), &path))
      continue;
    // Only the last path is compared, so a run of equal paths shares one entry: A, A, B, A gives
    // the indices 0, 0, 1, 2.
    if (paths_.empty() || paths_.back() != path) {
      // An index equal to kNoPath would read as no path, so the load is given up first.
      if (paths_.size() == kNoPath) return false;
      paths_.emplace_back(path);
    }
    path_of_[i] = static_cast<std::uint32_t>(paths_.size() - 1);
  }
  return true;
}

Status HeldRecords::ReadCopy(std::string_view key, std::int32_t record_number, FoundCopy* copy) {
  if (record_number < 1 || static_cast<std::uint64_t>(record_number) > records() ||
      path_of_[static_cast<std::size_t>(record_number - 1)] == kNoPath)
    return reader_.ReadCopy(key, record_number, copy);
  const std::string_view bytes = RecordBytes(record_number);
  // A record of another CRC than its key's is damage: the reader says so.
  if (key.size() < 8 || bytes.compare(0, 8, key.substr(0, 8)) != 0)
    return reader_.ReadCopy(key, record_number, copy);
  // The whole key is kept, though only its first 8 characters were compared.
  copy->Key.assign(key);
  copy->RecordNumber = record_number;
  CatalogueRecord& r = copy->Record;
  r.Crc.assign(bytes.substr(0, 8));
  r.Name.assign(bytes.substr(8, 12));
  r.MemberDate.assign(bytes.substr(20, 6));
  r.RunDate.assign(bytes.substr(26, 6));
  r.PathPosition = static_cast<std::int32_t>(DecodeFixed32(bytes.data() + kRecordPathPosition));
  r.PathLength = static_cast<std::int16_t>(DecodeFixed16(bytes.data() + kRecordPathLength));
  copy->Path = paths_[path_of_[static_cast<std::size_t>(record_number - 1)]];
  return Status::OK();
}

}  // namespace morv
