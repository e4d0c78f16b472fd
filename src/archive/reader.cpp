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
// unsigned 32-bit number. Two kinds of member step otherwise, by 64-bit
// sizes (reader.h says where they come from):
//  - streamed (flag bit 3 with CRC or compressed size 0): the data is
//    followed by a data descriptor, optionally signed 50 4B 07 08, of 12
//    bytes (CRC, sizes) or 20 (zip64 sizes); the next header stands after
//    the first of these lengths that is followed by a ZIP record signature
//    (so also after a flag bit 3 member whose header states its values);
//  - zip64 (compressed size FFFFFFFFh): the zip64 extra field (id 0001h)
//    holds the uncompressed and then the compressed size, 8 bytes each.
// The walk ends at the first position that does not hold a local header:
// normally the central directory after the last member. Anything else
// there (damage, bytes in front of the archive) hands the rest of the
// listing to the central directory.
//
// Reading: every header and name comes out of one 64 KiB read-ahead block
// (BlockReader), so a run of small members costs one read; a header outside
// the block refills it from that header's position. The entries found are
// exactly those of reading 30 bytes, then n bytes, then seeking over the
// data.
#include "archive/reader.h"

#include <algorithm>
#include <cstring>

#include "dos/base/coding.h"
#include "dos/fileutil/errors.h"

namespace morv {
namespace {

constexpr char kLocalSignature[] = "PK\x03\x04";
constexpr std::size_t kFormWidth = ArchiveReader::kFormWidth;
constexpr std::size_t kNameBufferMin = 12;
constexpr int kNoNameCopied = -1;  // EntryName: the buffer is too short
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;
constexpr std::size_t kDescriptorSignature = 4;
constexpr std::size_t kDescriptor32 = 12;  // CRC, 32-bit sizes
constexpr std::size_t kDescriptor64 = 20;  // CRC, 64-bit sizes
// Enough bytes after a streamed member's data for its signed zip64
// descriptor and the signature after it.
constexpr std::size_t kDescriptorProbe = kDescriptorSignature + kDescriptor64 + 4;
// A 64-bit step never leads past this position (beyond every file, yet a
// valid offset to read at: the read finds the end of the file).
constexpr std::uint64_t kFarPosition = std::uint64_t{1} << 62;

bool IsSignature(const std::uint8_t* p, char kind1, char kind2) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == kind1 && p[3] == kind2;
}

// The records that end the walk normally: a central directory header, an
// end record, a zip64 end record (an archive without members).
bool IsDirectoryRecord(const std::uint8_t* p) {
  return IsSignature(p, 1, 2) || IsSignature(p, 5, 6) || IsSignature(p, 6, 6);
}

// The records that may follow a member: those and a local header.
bool IsRecordAfterMember(const std::uint8_t* p) {
  return IsSignature(p, 3, 4) || IsDirectoryRecord(p);
}

std::uint64_t FarAdd(std::uint64_t a, std::uint64_t b) {
  return (a >= kFarPosition || b >= kFarPosition - a) ? kFarPosition : a + b;
}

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

// Reads the local entry at next_: header, name, filter, step. 0 or -1;
// early_stop tells a stop at anything but the central directory, a read
// error or a rejected name.
int ArchiveReader::ReadLocalEntry(bool& early_stop) {
  early_stop = false;
  const std::uint8_t* p = nullptr;
  std::size_t got = 0;
  const std::uint64_t at = next_;
  last_read_error_ = blocks_.At(at, kLocalHeaderSize, p, got);
  if (last_read_error_ != 0) return kArchiveFailed;
  if (got < kLocalHeaderSize || !ParseLocalHeader(p, fields_)) {
    early_stop = got < 4 || !IsDirectoryRecord(p);
    return kArchiveFailed;
  }
  const std::uint16_t n = fields_.name_length;
  const std::uint64_t name_pos = at + kLocalHeaderSize;
  last_read_error_ = blocks_.At(name_pos, n, p, got);
  if (last_read_error_ != 0) return kArchiveFailed;
  if (got < n) {
    early_stop = true;
    return kArchiveFailed;
  }
  name_.assign(reinterpret_cast<const char*>(p), n);
  if (!FilterAdmits(name_)) return kArchiveFailed;
  next_ = NextHeader(at, fields_, unresolved_stream_);
  return 0;
}

// The position of the local header after the one at `at`, whose fields
// are in header (a streamed member's CRC and date are set from its
// directory entry there). unresolved tells a streamed member whose size
// no directory gave.
std::uint64_t ArchiveReader::NextHeader(std::uint64_t at, LocalHeader& header,
                                        bool& unresolved) {
  const std::uint64_t extra_pos = at + kLocalHeaderSize + header.name_length;
  std::uint64_t next = 0;
  unresolved = false;
  if (ResolveStep(at, header, unresolved, next)) return next;
  const std::uint32_t step =
      header.compressed_size + static_cast<std::uint32_t>(header.extra_length);
  return extra_pos + step;
}

// The step of a member with a data descriptor or zip64 sizes, with the CRC
// and date of a streamed one; false for the plain 32-bit step.
bool ArchiveReader::ResolveStep(std::uint64_t at, LocalHeader& header, bool& unresolved,
                                std::uint64_t& next) {
  const bool described = (header.flags & kZipFlagDataDescriptor) != 0;
  const bool streamed = described && (header.crc == 0 || header.compressed_size == 0);
  const bool saturated = header.compressed_size == kSaturated32;
  const std::uint64_t extra_pos = at + kLocalHeaderSize + header.name_length;
  if (!streamed && !saturated) {
    if (!described) return false;
    // The header states the values and a descriptor follows the data all
    // the same.
    const std::uint32_t step =
        header.compressed_size + static_cast<std::uint32_t>(header.extra_length);
    next = AfterDescriptor(extra_pos + step, false);
    return true;
  }
  bool zip64 = false;
  std::uint64_t size = header.compressed_size;
  bool known = Zip64Size(extra_pos, header, zip64, size) && saturated && !streamed;
  if (!known) {
    const CentralDirectory* dir = Directory();
    const CentralEntry* e = dir != nullptr ? dir->FindByLocalPosition(at) : nullptr;
    if (e != nullptr) {
      if (streamed) {
        // Some streaming writers leave the local date 0 too.
        header.crc = e->crc;
        header.date = e->date;
      }
      size = e->compressed_size;
      known = true;
    }
  }
  if (!known) {
    // Streamed without a directory entry: the header's own values, as
    // far as they go; a later stop is reported (StreamStop).
    unresolved = streamed;
    if (saturated || !streamed) return false;
    size = header.compressed_size;
  }
  const std::uint64_t data_end = FarAdd(extra_pos + header.extra_length, size);
  next = streamed ? AfterDescriptor(data_end, zip64) : data_end;
  return true;
}

// The 64-bit compressed size of the zip64 extra field among the header's
// extra bytes at extra_pos; zip64 tells that the field is there.
bool ArchiveReader::Zip64Size(std::uint64_t extra_pos, const LocalHeader& header, bool& zip64,
                              std::uint64_t& size) {
  const std::uint8_t* p = nullptr;
  std::size_t got = 0;
  if (blocks_.At(extra_pos, header.extra_length, p, got) != 0) return false;
  while (got >= 4) {
    const std::uint16_t id = DecodeFixed16(p);
    const std::size_t len = std::min<std::size_t>(DecodeFixed16(p + 2), got - 4);
    if (id == kZip64ExtraId) {
      zip64 = true;
      const std::uint8_t* data = p + 4;
      if (len >= 16) {
        size = DecodeFixed64(data + 8);
      } else if (len >= 8 && header.uncompressed_size != kSaturated32) {
        size = DecodeFixed64(data);  // only the saturated field is there
      } else {
        return false;
      }
      return true;
    }
    p += 4 + len;
    got -= 4 + len;
  }
  return false;
}

// The position after the data descriptor that follows a streamed member's
// data at data_end.
std::uint64_t ArchiveReader::AfterDescriptor(std::uint64_t data_end, bool zip64) {
  const std::uint8_t* p = nullptr;
  std::size_t got = 0;
  if (blocks_.At(data_end, kDescriptorProbe, p, got) != 0) return data_end;
  if (got >= 4 && IsRecordAfterMember(p)) return data_end;  // no descriptor written
  const std::size_t sig = got >= 4 && IsSignature(p, 7, 8) ? kDescriptorSignature : 0;
  const std::size_t first = zip64 ? kDescriptor64 : kDescriptor32;
  const std::size_t second = zip64 ? kDescriptor32 : kDescriptor64;
  for (std::size_t body : {first, second}) {
    const std::size_t after = sig + body;
    if (after + 4 <= got && IsRecordAfterMember(p + after)) return data_end + after;
  }
  return data_end + sig + first;
}

// The central directory, read at the first need; nullptr when the archive
// has none that can be read.
const CentralDirectory* ArchiveReader::Directory() {
  if (central_state_ == Central::kNotRead) {
    const Status read = ReadCentralDirectory(file_, path_, central_);
    central_state_ = read.ok() ? Central::kRead : Central::kUnreadable;
    if (read.Is(Status::Code::kIoError)) central_read_error_ = read.detail();
  }
  return central_state_ == Central::kRead ? &central_ : nullptr;
}

// The positions of the local headers the walk read before it stopped at
// stop: the same walk again (only after an early stop, so that an ordinary
// walk keeps no list).
void ArchiveReader::CollectVisited(std::uint64_t stop) {
  visited_.clear();
  for (std::uint64_t at = 0; at < stop;) {
    const std::uint8_t* p = nullptr;
    std::size_t got = 0;
    LocalHeader header;
    if (blocks_.At(at, kLocalHeaderSize, p, got) != 0 || got < kLocalHeaderSize ||
        !ParseLocalHeader(p, header))
      return;
    visited_.push_back(at);
    bool unresolved = false;
    at = NextHeader(at, header, unresolved);
  }
}

// The next directory entry whose local header the walk did not read.
int ArchiveReader::NextFromCentral() {
  const std::vector<CentralEntry>& entries = central_.entries;
  while (central_next_ < entries.size()) {
    const CentralEntry& e = entries[central_next_++];
    if (std::binary_search(visited_.begin(), visited_.end(), central_.LocalPosition(e)))
      continue;
    if (!FilterAdmits(e.name)) return kArchiveFailed;
    name_ = e.name;
    fields_ = LocalHeader();
    fields_.flags = e.flags;
    fields_.crc = e.crc;
    fields_.date = e.date;
    return 0;
  }
  return kArchiveFailed;
}

// The next entry: from the local headers while they last, then from the
// central directory when the walk stopped early. 0 or -1.
int ArchiveReader::ReadEntry() {
  if (from_central_) return NextFromCentral();
  const bool after_stream = unresolved_stream_;
  std::string streamed_name = after_stream ? name_ : std::string();
  const std::uint64_t stop = next_;
  bool early_stop = false;
  if (ReadLocalEntry(early_stop) == 0) return 0;
  if (!early_stop || last_read_error_ != 0) return kArchiveFailed;
  if (Directory() == nullptr) {
    last_read_error_ = central_read_error_;
    if (after_stream && last_read_error_ == 0) {
      stream_stop_ = true;
      stream_member_ = std::move(streamed_name);
    }
    return kArchiveFailed;
  }
  CollectVisited(stop);
  from_central_ = true;
  central_next_ = 0;
  return NextFromCentral();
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
  central_state_ = Central::kNotRead;
  central_ = CentralDirectory();
  central_read_error_ = 0;
  visited_.clear();
  from_central_ = false;
  central_next_ = 0;
  unresolved_stream_ = false;
  stream_stop_ = false;
  stream_member_.clear();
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
  central_ = CentralDirectory();
  central_state_ = Central::kNotRead;
  std::vector<std::uint64_t>().swap(visited_);
}

bool ArchiveReader::StreamStop(std::string& member) const {
  if (stream_stop_) member = stream_member_;
  return stream_stop_;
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

bool ArchiveStreamStop(const ArchiveReader& reader, std::string& member) {
  return reader.StreamStop(member);
}

bool ParseLocalHeader(const std::uint8_t* p, LocalHeader& header) {
  if (std::memcmp(p, kLocalSignature, 4) != 0) return false;
  header.flags = DecodeFixed16(p + 6);
  header.date = DecodeFixed16(p + 12);
  header.crc = DecodeFixed32(p + 14);
  header.compressed_size = DecodeFixed32(p + 18);
  header.uncompressed_size = DecodeFixed32(p + 22);
  header.name_length = DecodeFixed16(p + 26);
  header.extra_length = DecodeFixed16(p + 28);
  return true;
}

}  // namespace morv
