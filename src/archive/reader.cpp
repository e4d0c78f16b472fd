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
// Reading: every header and name comes out of one 64 KiB read-ahead block,
// so a run of small members costs one read; a header outside the block
// refills it from that header's position. The entries found are exactly
// those of reading 30 bytes, then n bytes, then seeking over the data.
#include "archive/reader.h"

#include <cstring>

#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

constexpr std::size_t kHeaderSize = kLocalHeaderSize;
constexpr std::size_t kBlockSize = 1u << 16;
constexpr std::size_t kPathField = 78;
constexpr std::size_t kFilterField = 12;

// The one reader state of the process.
struct ReaderState {
  DosFile file;              // fd -1: closed
  std::uint8_t error = 0;    // 0xFF after a failed operation
  std::uint8_t zip_mode = 1; // 1: ZIP; every archive is read as ZIP here
  char path[kPathField + 1] = {};
  char filter[kFilterField + 1] = {};
  char filter83[12] = {};    // filter in 8.3 form
  int last_read_error = 0;   // DOS code of the read that ended the walk
  std::uint64_t next = 0;    // file position of the next local header
  std::uint8_t header[kHeaderSize] = {};  // as stored
  LocalHeader fields;                      // parsed from header
  std::uint16_t name_length = 0;
  char name[65535] = {};
  std::uint64_t block_start = 0;
  std::size_t block_length = 0;  // 0: block empty
  alignas(4096) std::uint8_t block[kBlockSize];
};

ReaderState state;

// Copies up to n bytes at pos into dst through the read-ahead block
// (n <= kBlockSize). got < n only at the end of the file. 0 or a DOS code.
int ReadThrough(std::uint64_t pos, void* dst, std::size_t n, std::size_t& got) {
  got = 0;
  if (state.block_length == 0 || pos < state.block_start ||
      pos - state.block_start + n > state.block_length) {
    std::size_t filled = 0;
    state.block_length = 0;
    int rc = DosReadAt(state.file, pos, state.block, kBlockSize, filled);
    if (rc != 0) return rc;
    state.block_start = pos;
    state.block_length = filled;
  }
  std::size_t offset = static_cast<std::size_t>(pos - state.block_start);
  std::size_t have = state.block_length > offset ? state.block_length - offset : 0;
  got = have < n ? have : n;
  if (got > 0) std::memcpy(dst, state.block + offset, got);
  return 0;
}

// 8.3 form: up to 8 characters before the first ".", padded with empty
// positions ('\0'), ".", up to 3 characters after it. In a filter, "*"
// fills the rest of its part with "*".
void Form83(std::string_view s, bool is_filter, char out[12]) {
  std::memset(out, 0, 12);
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

bool FilterAdmits(std::string_view name) {
  char form[12];
  Form83(name, false, form);
  for (int i = 0; i < 12; ++i) {
    char f = state.filter83[i];
    if (f == '*') continue;
    if (f == '?') {
      if (form[i] == '\0') return false;
      continue;
    }
    if (Upper(f) != Upper(form[i])) return false;
  }
  return true;
}

// Reads the entry at state.next: header, name, filter, step. 0 or -1.
int ReadEntry() {
  std::size_t got = 0;
  int rc = ReadThrough(state.next, state.header, kHeaderSize, got);
  state.last_read_error = rc;
  if (rc != 0 || got < kHeaderSize) return -1;
  if (!ParseLocalHeader(state.header, state.fields)) return -1;
  std::uint16_t n = state.fields.name_length;
  std::uint16_t m = state.fields.extra_length;
  std::uint64_t name_pos = state.next + kHeaderSize;
  rc = ReadThrough(name_pos, state.name, n, got);
  state.last_read_error = rc;
  if (rc != 0 || got < n) return -1;
  state.name_length = n;
  if (!FilterAdmits(std::string_view(state.name, n))) return -1;
  std::uint32_t step = state.fields.compressed_size + static_cast<std::uint32_t>(m);
  state.next = name_pos + n + step;
  return 0;
}

}  // namespace

void OpenArchive(std::string_view path, std::string_view filter, int& status) {
  if (state.file.fd >= 0) {
    state.error = 0xFF;
    status = -1;
    return;
  }
  if (path.empty()) {
    state.error = 0xFF;
    status = 3;
    return;
  }
  state.error = 0;
  state.last_read_error = 0;
  std::size_t keep = path.size() < kPathField ? path.size() : kPathField;
  std::memcpy(state.path, path.data(), keep);
  state.path[keep] = '\0';
  for (char c : path) {
    if (c == '?' || c == '*') {
      state.error = 0xFF;
      status = c == '?' ? 63 : -1;
      return;
    }
  }
  state.zip_mode = (path.size() >= 3 && path[path.size() - 3] == 'Z' &&
                    path[path.size() - 2] == 'I')
                       ? 1
                       : 0;
  if (filter.empty()) {
    state.error = 0xFF;
    status = -1;
    return;
  }
  keep = filter.size() < kFilterField ? filter.size() : kFilterField;
  std::memcpy(state.filter, filter.data(), keep);
  state.filter[keep] = '\0';
  Form83(std::string_view(state.filter, keep), true, state.filter83);
  // The full path is opened; the 78-character field only records it.
  int rc = DosOpen(path, kAccessRead, kShareDenyWrite, state.file);
  if (rc != 0) {
    state.file.fd = -1;
    state.error = 0xFF;
    status = rc;
    return;
  }
  state.next = 0;
  state.block_length = 0;
  state.name_length = 0;
  if (ReadEntry() != 0) {
    state.error = 0xFF;
    status = -1;
    return;
  }
  status = 0;
}

void NextEntry(int& status) {
  if (state.error != 0 || state.file.fd < 0) {
    status = -1;
    return;
  }
  if (ReadEntry() != 0) {
    state.error = 0xFF;
    status = -1;
    return;
  }
  status = 0;
}

void EntryName(std::string& buffer, int& length) {
  if (buffer.size() < 12) {
    length = -1;
    return;
  }
  std::size_t n = state.name_length;
  std::size_t copy = n < buffer.size() ? n : buffer.size();
  if (copy > 0) std::memcpy(buffer.data(), state.name, copy);
  length = static_cast<int>(n);
}

void EntryCrc(std::int32_t& crc) {
  crc = static_cast<std::int32_t>(state.fields.crc);
}

void EntryDate(int& month, int& day, int& year) {
  std::uint16_t d = state.fields.date;
  month = (d >> 5) & 15;
  day = d & 31;
  year = (d >> 9) + 1980;
}

void CloseArchive() {
  if (state.file.fd < 0) return;
  DosClose(state.file);  // a failure to close is ignored
  state.file.fd = -1;
  state.block_length = 0;
}

int ArchiveReadError() { return state.last_read_error; }

bool ParseLocalHeader(const std::uint8_t* p, LocalHeader& header) {
  if (std::memcmp(p, "PK\x03\x04", 4) != 0) return false;
  auto get16 = [p](int at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
  };
  auto get32 = [&](int at) {
    return static_cast<std::uint32_t>(get16(at)) |
           (static_cast<std::uint32_t>(get16(at + 2)) << 16);
  };
  header.date = get16(12);
  header.crc = get32(14);
  header.compressed_size = get32(18);
  header.name_length = get16(26);
  header.extra_length = get16(28);
  return true;
}

}  // namespace morv
