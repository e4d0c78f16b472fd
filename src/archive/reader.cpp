// The archive reader walks ZIP local file headers from the start of the
// file. Layout of one local header (all integers little-endian):
//
//   offset size field
//        0    4 signature 50 4B 03 04
//        4    2 version needed to extract
//        6    2 general-purpose flags
//        8    2 compression method
//       10    2 last-modified time (DOS packed)
//       12    2 last-modified date (DOS packed: day 0-4, month 5-8,
//               years since 1980 9-15)
//       14    4 CRC-32 of the uncompressed data
//       18    4 compressed size
//       22    4 uncompressed size
//       26    2 name length n
//       28    2 extra field length m
//       30    n stored name (no terminator; "/" separates folders)
//
// The extra field and the member data follow the name. The next header
// stands at (end of name) + (compressed size + m), the sum taken as an
// unsigned 32-bit number. The walk ends at the first position that does not
// hold a local header: normally the central directory after the last member.
//
// Reading: every header and name comes out of one 64 KiB read-ahead block
// (BlockReader), so a run of small members costs one read; a header outside
// the block refills it from that header's position. The entries found are
// exactly those of reading 30 bytes, then n bytes, then seeking over the
// data.
#include "archive/reader.h"

#include <cstring>

#include "dos/base/coding.h"
#include "dos/fileutil/errors.h"

namespace morv {
namespace {

constexpr char kLocalSignature[] = "PK\x03\x04";
constexpr std::size_t kFormWidth = ArchiveReader::kFormWidth;
constexpr std::size_t kNameBufferMin = 12;
constexpr int kNoNameCopied = -1;  // EntryName: the buffer is too short

// 8.3 form: up to 8 characters before the first ".", padded with empty
// positions ('\0'), ".", up to 3 characters after it. In a filter, "*"
// fills the rest of its part with "*".
void Form83(std::string_view s, bool is_filter, char out[kFormWidth]) {
  std::memset(out, 0, kFormWidth);
  out[8] = '.';
  std::size_t dot = s.find('.');
  std::string_view base = s.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  auto fill = [&](std::string_view part, char* dst, std::size_t width) {
    for (std::size_t i = 0; i < width && i < part.size(); ++i) {
      if (is_filter && part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) dst[j] = '*';
        return;
      }
      dst[i] = part[i];
    }
  };
  fill(base, out, 8);
  fill(ext, out + 9, 3);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string Cut(std::string_view s, std::size_t width) {
  return std::string(s.substr(0, width));
}

}  // namespace

bool ArchiveReader::FilterAdmits(std::string_view name) const {
  char form[kFormWidth];
  Form83(name, false, form);
  for (std::size_t i = 0; i < kFormWidth; ++i) {
    char f = filter83_[i];
    if (f == '*') continue;
    if (f == '?') {
      if (form[i] == '\0') return false;
      continue;
    }
    if (Upper(f) != Upper(form[i])) return false;
  }
  return true;
}

// Reads the entry at next_: header, name, filter, step. 0 or -1.
int ArchiveReader::ReadEntry() {
  const std::uint8_t* p = nullptr;
  std::size_t got = 0;
  last_read_error_ = blocks_.At(next_, kLocalHeaderSize, p, got);
  if (last_read_error_ != 0 || got < kLocalHeaderSize) return kArchiveFailed;
  if (!ParseLocalHeader(p, fields_)) return kArchiveFailed;
  const std::uint16_t n = fields_.name_length;
  const std::uint16_t m = fields_.extra_length;
  const std::uint64_t name_pos = next_ + kLocalHeaderSize;
  last_read_error_ = blocks_.At(name_pos, n, p, got);
  if (last_read_error_ != 0 || got < n) return kArchiveFailed;
  name_.assign(reinterpret_cast<const char*>(p), n);
  if (!FilterAdmits(name_)) return kArchiveFailed;
  const std::uint32_t step = fields_.compressed_size + static_cast<std::uint32_t>(m);
  next_ = name_pos + n + step;
  return 0;
}

// The checks before the file is opened; false with status when one fails.
bool ArchiveReader::StartOpen(std::string_view path, std::string_view filter,
                              int& status) {
  if (file_.fd >= 0) {
    status = kArchiveFailed;
    return false;
  }
  if (path.empty()) {
    status = kErrPathNotFound;
    return false;
  }
  failed_ = false;
  last_read_error_ = 0;
  path_ = Cut(path, kPathField);  // the full path is opened
  if (std::size_t wild = path.find_first_of("?*"); wild != std::string_view::npos) {
    status = path[wild] == '?' ? kArchiveBadPath : kArchiveFailed;
    return false;
  }
  zip_mode_ = path.size() >= 3 && path[path.size() - 3] == 'Z' &&
              path[path.size() - 2] == 'I';
  if (filter.empty()) {
    status = kArchiveFailed;
    return false;
  }
  filter_ = Cut(filter, kFilterField);
  Form83(filter_, true, filter83_);
  return true;
}

void ArchiveReader::Open(std::string_view path, std::string_view filter, int& status) {
  status = 0;
  if (!StartOpen(path, filter, status)) {
    failed_ = true;
    return;
  }
  if (int rc = DosOpen(path, kAccessRead, kShareDenyWrite, file_); rc != 0) {
    failed_ = true;
    status = rc;
    return;
  }
  blocks_.Reset(&file_);
  next_ = 0;
  name_.clear();
  if (ReadEntry() != 0) {
    failed_ = true;
    status = kArchiveFailed;
  }
}

void ArchiveReader::Next(int& status) {
  if (failed_ || file_.fd < 0) {
    status = kArchiveFailed;
    return;
  }
  status = ReadEntry();
  if (status != 0) failed_ = true;
}

void ArchiveReader::Name(std::string& buffer, int& length) const {
  if (buffer.size() < kNameBufferMin) {
    length = kNoNameCopied;
    return;
  }
  const std::size_t copy = name_.size() < buffer.size() ? name_.size() : buffer.size();
  buffer.replace(0, copy, name_, 0, copy);
  length = static_cast<int>(name_.size());
}

void ArchiveReader::Close() {
  if (file_.fd < 0) return;
  DosClose(file_);  // a failure to close is ignored
  blocks_.Reset(nullptr);
}

void OpenArchive(ArchiveReader& reader, std::string_view path, std::string_view filter,
                 int& status) {
  reader.Open(path, filter, status);
}

void NextEntry(ArchiveReader& reader, int& status) { reader.Next(status); }

void EntryName(const ArchiveReader& reader, std::string& buffer, int& length) {
  reader.Name(buffer, length);
}

void EntryCrc(const ArchiveReader& reader, std::int32_t& crc) { crc = reader.Crc(); }

void EntryDate(const ArchiveReader& reader, int& month, int& day, int& year) {
  const std::uint16_t d = reader.Date();
  month = (d >> 5) & 15;
  day = d & 31;
  year = (d >> 9) + 1980;
}

void CloseArchive(ArchiveReader& reader) { reader.Close(); }

int ArchiveReadError(const ArchiveReader& reader) { return reader.ReadError(); }

bool ParseLocalHeader(const std::uint8_t* p, LocalHeader& header) {
  if (std::memcmp(p, kLocalSignature, 4) != 0) return false;
  header.method = DecodeFixed16(p + 8);
  header.date = DecodeFixed16(p + 12);
  header.crc = DecodeFixed32(p + 14);
  header.compressed_size = DecodeFixed32(p + 18);
  header.uncompressed_size = DecodeFixed32(p + 22);
  header.name_length = DecodeFixed16(p + 26);
  header.extra_length = DecodeFixed16(p + 28);
  return true;
}

}  // namespace morv
