#include "catalogue/record_scan.h"

#include <string>
#include <vector>

#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

// Records read at once, and the bytes of the path store read at once.
constexpr std::size_t kRecordsPerRead = 4096;
constexpr std::size_t kPathBlock = 1u << 16;

// Reads paths through one block: the paths of consecutive records lie
// mostly back to back.
class PathReader {
 public:
  explicit PathReader(DosFile& file) : file_(file) {}

  // The bytes at 1-based position pos; false when they are not all there.
  bool Read(std::int32_t pos, std::int16_t len, std::string* out, int* rc) {
    out->clear();
    if (len < 0 || (len > 0 && pos < 1)) return false;
    if (len == 0) return true;
    const auto start = static_cast<std::uint64_t>(pos - 1);
    const auto n = static_cast<std::size_t>(len);
    if (start < block_start_ || start + n > block_start_ + block_.size()) {
      block_.resize(kPathBlock);
      std::size_t got = 0;
      *rc = DosReadAt(file_, start, block_.data(), block_.size(), got);
      block_.resize(*rc == 0 ? got : 0);
      block_start_ = start;
      if (*rc != 0) return false;
    }
    if (start + n > block_start_ + block_.size()) return false;
    out->assign(block_.data() + (start - block_start_), n);
    return true;
  }

 private:
  DosFile& file_;
  std::vector<char> block_;
  std::uint64_t block_start_ = 0;
};

}  // namespace

Status ScanRecords(const CataloguePaths& paths, const RecordVisitor& visit,
                   std::uint64_t* damaged) {
  DosFile records, store;
  MORV_RETURN_IF_ERROR(OpenReadOnly(paths.RecordFilePath, paths.RecordFileName, &records));
  Status s = OpenReadOnly(paths.PathStorePath, paths.PathStoreName, &store);
  if (!s.ok()) {
    DosClose(records);
    return s;
  }
  PathReader path_reader(store);
  std::vector<char> buffer(kRecordsPerRead * kRecordSize);
  std::string path;
  std::int32_t number = 0;
  for (std::uint64_t offset = 0; s.ok();) {
    std::size_t got = 0;
    if (int rc = DosReadAt(records, offset, buffer.data(), buffer.size(), got); rc != 0) {
      s = Status::IoError(rc, paths.RecordFileName, DosErrorText(rc));
      break;
    }
    const std::size_t whole = got / kRecordSize;
    for (std::size_t i = 0; i < whole && s.ok(); ++i) {
      ++number;
      const CatalogueRecord r =
          DecodeRecord(std::string_view(buffer.data() + i * kRecordSize, kRecordSize));
      int rc = 0;
      if (path_reader.Read(r.PathPosition, r.PathLength, &path, &rc)) {
        s = visit(number, r, path);
      } else if (rc != 0) {
        s = Status::IoError(rc, paths.PathStoreName, DosErrorText(rc));
      } else if (damaged != nullptr) {
        ++*damaged;
      }
    }
    if (whole < kRecordsPerRead) break;  // the end, or a record not yet whole
    offset += whole * kRecordSize;
  }
  DosClose(records);
  DosClose(store);
  return s;
}

}  // namespace morv
