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
// unsigned 32-bit number, except for members with flag bit 3 (a data
// descriptor) or zip64 sizes, stepped over as archive/zip/local_steps.h says.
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
#include "archive/zip/reader.h"

#include <algorithm>
#include <cstring>

#include "archive/zip/listing_ahead.h"
#include "dos/fileutil/errors.h"

namespace morv {
namespace {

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
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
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

std::string Cut(std::string_view s, std::size_t width) { return std::string(s.substr(0, width)); }

// The run log's words for a central directory that could not be read.
std::string DirectoryProblemText(std::string_view problem) {
  if (problem == "no end of central directory record")
    return "start of central directory not found";
  return "central directory unreadable: " + std::string(problem);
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
    early_stop = !AtDirectoryRecord(p, got);
    if (at == 0 && !early_stop)
      local_stop_ = "no member before the central directory at byte 0";
    else if (got == 0)
      local_stop_ = at == 0 ? std::string("the file is empty")
                            : "the file ends before byte " + std::to_string(at);
    else if (got < kLocalHeaderSize && got >= 4 && std::memcmp(p, "PK\x03\x04", 4) == 0)
      local_stop_ = "local header cut short at byte " + std::to_string(at);
    else
      local_stop_ = "no local header at byte " + std::to_string(at);
    return kArchiveFailed;
  }
  const std::uint16_t n = fields_.name_length;
  const std::uint64_t name_pos = at + kLocalHeaderSize;
  last_read_error_ = blocks_.At(name_pos, n, p, got);
  if (last_read_error_ != 0) return kArchiveFailed;
  if (got < n) {
    early_stop = true;
    local_stop_ = "stored name cut short at byte " + std::to_string(name_pos);
    return kArchiveFailed;
  }
  name_.assign(reinterpret_cast<const char*>(p), n);
  if (!FilterAdmits(name_)) return kArchiveFailed;
  StoredHead(blocks_, at, fields_, head_);
  next_ = NextHeader(at, fields_, unresolved_stream_);
  return 0;
}

// The step from the header at `at`: the plain 32-bit one, or the one
// LocalSteps decides.
std::uint64_t ArchiveReader::NextHeader(std::uint64_t at, LocalHeader& header, bool& unresolved) {
  const std::uint32_t step =
      header.compressed_size + static_cast<std::uint32_t>(header.extra_length);
  const std::uint64_t plain = at + kLocalHeaderSize + header.name_length + step;
  if (!LocalSteps::Decides(header)) {
    unresolved = false;
    return plain;
  }
  return steps_.Next(at, header, plain, unresolved);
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
  const CentralDirectory& dir = *steps_.Directory();
  while (central_next_ < dir.entries.size()) {
    const CentralEntry& e = dir.entries[central_next_++];
    if (std::binary_search(visited_.begin(), visited_.end(), dir.LocalPosition(e))) continue;
    if (!FilterAdmits(e.name)) return kArchiveFailed;
    name_ = e.name;
    head_.clear();
    fields_ = LocalHeader();
    fields_.flags = e.flags;
    fields_.method = e.method;
    fields_.crc = e.crc;
    fields_.date = e.date;
    fields_.uncompressed_size = Clamped32(e.uncompressed_size);
    fields_.compressed_size = Clamped32(e.compressed_size);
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
  if (last_read_error_ != 0) return kArchiveFailed;
  if (!early_stop) {
    if (stop == 0) stop_reason_ = local_stop_;
    return kArchiveFailed;
  }
  if (steps_.Directory() == nullptr) {
    last_read_error_ = steps_.DirectoryReadError();
    if (after_stream && last_read_error_ == 0) {
      stream_stop_ = true;
      stream_member_ = std::move(streamed_name);
    } else if (last_read_error_ == 0) {
      stop_reason_ = local_stop_ + "; " + DirectoryProblemText(steps_.DirectoryProblem());
    }
    return kArchiveFailed;
  }
  CollectVisited(stop);
  from_central_ = true;
  central_next_ = 0;
  const int first = NextFromCentral();
  if (first != 0 && stop == 0)
    stop_reason_ = local_stop_ + "; the central directory names no other member";
  return first;
}

namespace {

// The open's result code a Status carries: an IoError's DOS code (63 for
// "?" in the path among them), kArchiveFailed for any other refusal.
Status OpenRefusal(int code, std::string_view path, std::string_view why) {
  if (code == kArchiveFailed) return Status::InvalidArgument(why);
  return Status::IoError(code, path, why);
}
int OpenCode(const Status& s) {
  if (s.ok()) return 0;
  return s.Is(Status::Code::kIoError) ? s.detail() : kArchiveFailed;
}

}  // namespace

// The checks before the file is opened.
Status ArchiveReader::StartOpen(std::string_view path, std::string_view filter) {
  if (file_.fd >= 0) return OpenRefusal(kArchiveFailed, path, "an archive is already open");
  if (path.empty()) return OpenRefusal(kErrPathNotFound, path, "empty path");
  failed_ = false;
  last_read_error_ = 0;
  path_ = Cut(path, kPathField);  // the full path is opened
  if (std::size_t wild = path.find_first_of("?*"); wild != std::string_view::npos)
    return OpenRefusal(path[wild] == '?' ? kArchiveBadPath : kArchiveFailed, path,
                       "wildcard in the path");
  zip_mode_ = path.size() >= 3 && path[path.size() - 3] == 'Z' && path[path.size() - 2] == 'I';
  if (filter.empty()) return OpenRefusal(kArchiveFailed, path, "empty filter");
  filter_ = Cut(filter, kFilterField);
  Form83(filter_, true, filter83_);
  return Status::OK();
}

ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() { Close(); }

// The walk from the first entry of the file now open.
Status ArchiveReader::Begin() {
  blocks_.Reset(&file_);
  next_ = 0;
  name_.clear();
  steps_.Reset(path_);
  visited_.clear();
  from_central_ = false;
  central_next_ = 0;
  unresolved_stream_ = false;
  stream_stop_ = false;
  stream_member_.clear();
  local_stop_.clear();
  stop_reason_.clear();
  if (ReadEntry() != 0) {
    failed_ = true;
    return OpenRefusal(kArchiveFailed, path_, "no first entry");
  }
  return Status::OK();
}

// Takes the walk read ahead of the file now open, when there is one made
// with the same filter: its first entry is current, *taken true and the
// walk's open result returned. *taken false: none.
Status ArchiveReader::Replay(std::string_view path, std::string_view filter, bool* taken) {
  *taken = false;
  if (ahead_ == nullptr) return Status::OK();
  std::unique_ptr<AheadWork> work = ahead_->Take(path, file_, ahead_go_on_);
  auto* listing = dynamic_cast<ListingAhead*>(work.get());
  if (listing == nullptr || listing->Filter() != filter) return Status::OK();
  *taken = true;
  replay_ = std::make_unique<ArchiveWalk>(std::move(listing->Walk()));
  replay_next_ = 0;
  blocks_.Reset(&file_);
  steps_.Reset(path_);
  visited_.clear();
  stream_stop_ = false;
  stream_member_.clear();
  stop_reason_.clear();
  Status opened = Status::OK();
  if (replay_->open_status != 0) {
    stop_reason_ = replay_->stop_reason;
    opened = OpenRefusal(replay_->open_status, path, "the walk read ahead did not open");
  } else if (ReplayEntry() != 0) {
    opened = OpenRefusal(kArchiveFailed, path, "no first entry");
  }
  if (!opened.ok()) failed_ = true;
  return opened;
}

// The next entry of the walk read ahead; at its end the walk's end.
int ArchiveReader::ReplayEntry() {
  if (replay_next_ >= replay_->entries.size()) {
    last_read_error_ = replay_->read_error;
    stream_stop_ = replay_->stream_stop;
    stream_member_ = replay_->stream_member;
    stop_reason_ = replay_->stop_reason;
    return kArchiveFailed;
  }
  WalkedEntry& e = replay_->entries[replay_next_++];
  name_ = std::move(e.name);
  head_ = std::move(e.head);
  fields_ = e.fields;
  return 0;
}

void ArchiveReader::Open(std::string_view path, std::string_view filter, int& status) {
  status = OpenCode(OpenOwned(path, filter));
}

Status ArchiveReader::OpenOwned(std::string_view path, std::string_view filter) {
  if (Status s = StartOpen(path, filter); !s.ok()) {
    failed_ = true;
    return s;
  }
  if (int rc = DosOpen(path, kAccessRead, kShareDenyWrite, file_); rc != 0) {
    failed_ = true;
    return Status::IoError(rc, path, "cannot open");
  }
  lent_ = false;
  bool replayed = false;
  Status s = Replay(path, filter, &replayed);
  return replayed ? s : Begin();
}

void ArchiveReader::OpenLent(DosFile& file, std::string_view path, std::string_view filter,
                             int& status) {
  if (Status s = StartOpen(path, filter); !s.ok()) {
    failed_ = true;
    status = OpenCode(s);
    return;
  }
  file_ = DosFile::Borrow(file.fd);
  lent_ = true;
  status = OpenCode(Begin());
}

void ArchiveReader::Next(int& status) {
  if (failed_ || file_.fd < 0) {
    status = kArchiveFailed;
    return;
  }
  status = replay_ != nullptr ? ReplayEntry() : ReadEntry();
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
  if (lent_)
    file_.Release();
  else
    DosClose(file_);  // a failure to close is ignored
  lent_ = false;
  replay_.reset();
  blocks_.Reset(nullptr);
  steps_.Release();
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

const std::string& ArchiveStopReason(const ArchiveReader& reader) { return reader.StopReason(); }

}  // namespace morv
