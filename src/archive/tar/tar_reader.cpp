// tar archives: 512-byte blocks; each entry a header block, then its data
// padded to a whole block. The header (text fields zero-ended or full,
// numbers in octal ASCII, or base-256 with the high bit of the first byte
// set):
//
//   offset size field
//        0  100 name
//      100    8 mode
//      108    8 uid
//      116    8 gid
//      124   12 size
//      136   12 mtime: Unix seconds
//      148    8 chksum: the sum of the header's bytes, this field as spaces
//      156    1 typeflag: '0' or 0 file, '1' hard link, '2' symbolic link,
//               '3' '4' devices, '5' directory, '6' FIFO, '7' contiguous;
//               'L' GNU long name and 'K' long link name of the next entry
//               (data: the name), 'x' pax records of the next entry, 'g'
//               global ones, 'S' GNU sparse file, 'V' volume label, 'M'
//               continued from another volume
//      157  100 linkname
//      257    6 magic: "ustar" 00 (POSIX, version "00") or "ustar " (GNU,
//               version " " 00)
//      263    2 version
//      265   32 uname
//      297   32 gname
//      329    8 devmajor
//      337    8 devminor
//      345  155 prefix (POSIX magic only): the name's folders
//
// A pax record is "<length> <key>=<value>\n", length counting the whole
// record; "path", "size" and "mtime" are the keys read here. Two zero
// blocks end the archive.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/header_bytes.h"
#include "archive/tar/tar.h"

namespace morv {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::uint64_t kMaxExtension = 1024 * 1024;  // long names and pax records

std::string Field(const std::uint8_t* h, std::size_t at, std::size_t width) {
  const auto* p = reinterpret_cast<const char*>(h + at);
  return {p, strnlen(p, width)};
}

// An octal or base-256 number field; false when it is neither.
bool Number(const std::uint8_t* h, std::size_t at, std::size_t width, std::uint64_t* value) {
  *value = 0;
  if ((h[at] & 0x80) != 0) {
    if ((h[at] & 0x40) != 0) return false;  // negative
    for (std::size_t i = 0; i < width; ++i) {
      const std::uint8_t b = i == 0 ? h[at] & 0x7F : h[at + i];
      if (*value >> 55 != 0) return false;
      *value = *value << 8 | b;
    }
    return true;
  }
  std::size_t i = 0;
  while (i < width && h[at + i] == ' ') ++i;
  bool digits = false;
  for (; i < width && h[at + i] >= '0' && h[at + i] <= '7'; ++i) {
    if (*value >> 60 != 0) return false;
    *value = *value << 3 | (h[at + i] - '0');
    digits = true;
  }
  for (; i < width; ++i)
    if (h[at + i] != ' ' && h[at + i] != 0) return false;
  return digits || h[at] == 0 || h[at] == ' ';
}

bool ChecksumRight(const std::uint8_t* h) {
  std::uint64_t stated = 0;
  if (!Number(h, 148, 8, &stated)) return false;
  std::uint64_t sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const std::uint8_t b = i >= 148 && i < 156 ? ' ' : h[i];
    sum += b;
    signed_sum += static_cast<std::int8_t>(b);
  }
  return stated == sum || static_cast<std::int64_t>(stated) == signed_sum;
}

bool IsZeroBlock(const std::uint8_t* h) {
  for (std::size_t i = 0; i < kBlock; ++i)
    if (h[i] != 0) return false;
  return true;
}

// The records of an extended header that matter here.
struct Pax {
  std::string path;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
};

// A decimal number (its fraction dropped); false when it is none.
bool Decimal(std::string_view text, std::uint64_t* n) {
  *n = 0;
  text = text.substr(0, text.find('.'));
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9' || *n >> 59 != 0) return false;
    *n = *n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

void ParseRecord(std::string_view record, Pax* pax) {
  const std::size_t eq = record.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view key = record.substr(0, eq);
  const std::string_view value = record.substr(eq + 1);
  std::uint64_t n = 0;
  if (key == "path") pax->path = value;
  if (key == "size" && Decimal(value, &n)) pax->size = n;
  if (key == "mtime" && Decimal(value, &n)) pax->mtime = static_cast<std::int64_t>(n);
}

void ParsePax(std::string_view data, Pax* pax) {
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    std::uint64_t length = 0;
    if (space == std::string_view::npos || space > 20 || !Decimal(data.substr(0, space), &length))
      return;
    if (length <= space + 1 || length > data.size()) return;
    ParseRecord(data.substr(space + 1, length - space - 2), pax);  // without the "\n"
    data.remove_prefix(length);
  }
}

class TarReader final : public SteppedFormatReader {
 public:
  TarReader(ByteSource& source, std::uint64_t start) : source_(source), next_(start) {}

  [[nodiscard]] ArchiveFormat Format() const override { return ArchiveFormat::kTar; }

 private:
  Status ReadData(std::uint64_t at, std::uint64_t size, std::string* data) {
    if (size > kMaxExtension) return HeaderDamage(source_, "tar extension header too long", at);
    data->resize(size);
    return ReadExact(source_, at, data->data(), data->size(), "tar extension data");
  }

  // The entry at next_: *member filled when it gives one.
  Status Entry(const std::uint8_t* h, FormatMember* member, bool* gives) {
    *gives = false;
    const std::uint64_t at = next_;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    if (!ChecksumRight(h) || !Number(h, 124, 12, &size) || !Number(h, 136, 12, &mtime))
      return HeaderDamage(source_, "tar header checksum wrong", at);
    const char type = static_cast<char>(h[156]);
    if (pax_.size && (type != 'x' && type != 'g')) size = *pax_.size;
    if (size > (std::uint64_t{1} << 62)) return HeaderDamage(source_, "tar size too large", at);
    const std::uint64_t data_at = at + kBlock;
    next_ = data_at + (size + kBlock - 1) / kBlock * kBlock;
    std::string data;
    switch (type) {
      case 'L':
        MORV_RETURN_IF_ERROR(ReadData(data_at, size, &data));
        long_name_ = std::string(data.c_str());
        return Status::OK();
      case 'x':
        MORV_RETURN_IF_ERROR(ReadData(data_at, size, &data));
        ParsePax(data, &pax_);
        return Status::OK();
      case '0':
      case '\0':
      case '7':
      case '5':
      case 'S':
        break;
      default:  // links, devices, volume labels, global records, ...
        Forget();
        return Status::OK();
    }
    FormatMember m;
    const bool posix = std::memcmp(h + 257, "ustar\0", 6) == 0;
    const std::string prefix = posix ? Field(h, 345, 155) : "";
    m.name = !long_name_.empty()  ? long_name_
             : !pax_.path.empty() ? pax_.path
             : prefix.empty()     ? Field(h, 0, 100)
                                  : prefix + "/" + Field(h, 0, 100);
    m.is_directory = type == '5' || (type != 'S' && !m.name.empty() && m.name.back() == '/');
    while (m.is_directory && m.name.size() > 1 && m.name.back() == '/') m.name.pop_back();
    UnixTimeToDos(pax_.mtime ? *pax_.mtime : static_cast<std::int64_t>(mtime), &m.dos_date,
                  &m.dos_time);
    m.method = type == '\0' ? '0' : type;
    m.compressed_size = size;
    m.uncompressed_size = m.is_directory ? 0 : size;
    m.data_offset = data_at;
    Forget();
    *member = std::move(m);
    *gives = true;
    return Status::OK();
  }

  void Forget() {
    long_name_.clear();
    pax_ = Pax{};
  }

  Status Step(FormatMember* member, bool* end) override {
    std::uint8_t h[kBlock];
    for (;;) {
      std::size_t got = 0;
      MORV_RETURN_IF_ERROR(source_.ReadAt(next_, h, kBlock, &got));
      if (got == 0 || (got == kBlock && IsZeroBlock(h))) {
        *end = true;
        return Status::OK();
      }
      if (got < kBlock) return HeaderDamage(source_, "tar header cut short", next_);
      bool gives = false;
      MORV_RETURN_IF_ERROR(Entry(h, member, &gives));
      if (gives) return Status::OK();
    }
  }

  ByteSource& source_;
  std::uint64_t next_;
  std::string long_name_;
  Pax pax_;
};

}  // namespace

Status ProbeTar(ByteSource& source, bool* found, std::uint64_t* start) {
  *found = false;
  std::uint8_t h[kBlock];
  std::size_t got = 0;
  MORV_RETURN_IF_ERROR(source.ReadAt(0, h, kBlock, &got));
  std::uint64_t size = 0;
  if (got < kBlock || h[0] == 0 || !ChecksumRight(h) || !Number(h, 124, 12, &size))
    return Status::OK();
  *found = true;
  *start = 0;
  return Status::OK();
}

std::unique_ptr<FormatReader> OpenTarReader(ByteSource& source, std::uint64_t start) {
  return std::make_unique<TarReader>(source, start);
}

Status DecodeTarMember(ByteSource& source, const FormatMember& member, DecodeOutput& out,
                       const DecodeLimits& limits) {
  if (member.method == 'S') return Status::NotFound(source.Name(), "sparse tar member: no decoder");
  if (member.is_directory) return Status::OK();
  const std::uint64_t size = member.uncompressed_size.value_or(member.compressed_size);
  if (size > limits.allowance)
    return Status::Corruption(
        source.Name(), "tar member inflates beyond " + std::to_string(limits.allowance) + " bytes");
  SourceRange in(source, member.data_offset, size);
  std::vector<std::uint8_t> block(64 * 1024);
  for (std::uint64_t left = size; left > 0;) {
    if (limits.Stopped()) return Status::Aborted();
    std::size_t got = 0;
    MORV_RETURN_IF_ERROR(in.Read(block, &got));
    if (got == 0) return Status::Corruption(source.Name(), "tar member cut short");
    MORV_RETURN_IF_ERROR(out.Write({block.data(), got}));
    left -= got;
  }
  return Status::OK();
}

}  // namespace morv
