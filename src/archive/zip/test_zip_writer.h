// Test helper (header only): writes whole ZIP archives with deflated,
// streamed (data descriptor) and zip64 members, an optional program in
// front and an optional zip64 end record, so that the central directory
// reader and the member extraction meet what real writers make; and the
// place of the shared corpus of real archives.
#ifndef MORV_ARCHIVE_ZIP_TEST_ZIP_WRITER_H_
#define MORV_ARCHIVE_ZIP_TEST_ZIP_WRITER_H_

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/decode/test_encoders.h"
#include "dos/base/coding.h"
#include "dos/fileutil/fileutil.h"

namespace morv::testzipw {

inline void Put16(std::string& s, std::uint64_t v) {
  char b[2];
  EncodeFixed16(b, static_cast<std::uint16_t>(v));
  s.append(b, 2);
}
inline void Put32(std::string& s, std::uint64_t v) {
  char b[4];
  EncodeFixed32(b, static_cast<std::uint32_t>(v));
  s.append(b, 4);
}
inline void Put64(std::string& s, std::uint64_t v) {
  char b[8];
  EncodeFixed64(b, v);
  s.append(b, 8);
}

// Raw deflate (no zlib wrapper) of data.
using testenc::Deflate;

struct Entry {
  std::string name;
  std::string data;          // uncompressed
  std::uint16_t method = 0;  // 0 stored, 8 deflated; others store data as given
  std::uint16_t flags = 0;
  std::uint16_t time = 0x6000;       // 12:00:00
  std::uint16_t date = 0x2E65;       // 2003-03-05
  bool streamed = false;             // flag bit 3, zeros in the local header, descriptor
  bool zip64 = false;                // FFFFFFFF in the central header, extra 0x0001
  std::optional<std::uint32_t> crc;  // stated instead of the true CRC
  std::optional<std::uint64_t> uncompressed_size;  // stated instead of the true one
  std::optional<std::string> stored_bytes;         // written instead of the (compressed) data

  Entry(std::string n, std::string d, std::uint16_t m = 0)
      : name(std::move(n)), data(std::move(d)), method(m) {}
  [[nodiscard]] std::uint32_t TrueCrc() const { return CrcUpdate(0, data.data(), data.size()); }
  [[nodiscard]] std::string Payload() const {
    if (stored_bytes) return *stored_bytes;
    return method == 8 ? Deflate(data) : data;
  }
  [[nodiscard]] std::uint32_t StatedCrc() const { return crc ? *crc : TrueCrc(); }
  [[nodiscard]] std::uint64_t StatedSize() const {
    return uncompressed_size ? *uncompressed_size : data.size();
  }
};

struct Options {
  std::string prefix;                // bytes in front (a program's stub)
  bool offsets_from_prefix = false;  // stated offsets count the prefix (zip -A)
  bool zip64_end = false;            // zip64 end record and locator
  std::string comment;
  std::string trailing;  // bytes after the end record and comment
};

struct Written {
  std::string bytes;
  std::vector<std::uint64_t> local_positions;  // file positions of the local headers
  std::uint64_t directory_position = 0;
};

inline std::string LocalHeader(const Entry& e, std::uint64_t csize) {
  std::string s = "PK\x03\x04";
  Put16(s, e.zip64 ? 45 : 20);
  Put16(s, e.flags | (e.streamed ? 8 : 0));
  Put16(s, e.method);
  Put16(s, e.time);
  Put16(s, e.date);
  Put32(s, e.streamed ? 0 : e.StatedCrc());
  Put32(s, e.streamed ? 0 : csize);
  Put32(s, e.streamed ? 0 : e.StatedSize());
  Put16(s, e.name.size());
  Put16(s, 0);
  return s + e.name;
}

inline std::string Descriptor(const Entry& e, std::uint64_t csize) {
  std::string s = "PK\x07\x08";
  Put32(s, e.StatedCrc());
  Put32(s, csize);
  Put32(s, e.StatedSize());
  return s;
}

inline std::string CentralHeader(const Entry& e, std::uint64_t csize, std::uint64_t offset) {
  std::string extra;
  if (e.zip64) {
    Put16(extra, 1);
    Put16(extra, 24);
    Put64(extra, e.StatedSize());
    Put64(extra, csize);
    Put64(extra, offset);
  }
  std::string s = "PK\x01\x02";
  Put16(s, 0x031E);  // Unix, 3.0
  Put16(s, e.zip64 ? 45 : 20);
  Put16(s, e.flags | (e.streamed ? 8 : 0));
  Put16(s, e.method);
  Put16(s, e.time);
  Put16(s, e.date);
  Put32(s, e.StatedCrc());
  Put32(s, e.zip64 ? 0xFFFFFFFF : csize);
  Put32(s, e.zip64 ? 0xFFFFFFFF : e.StatedSize());
  Put16(s, e.name.size());
  Put16(s, extra.size());
  Put16(s, 0);  // comment
  Put16(s, 0);  // disk
  Put16(s, 0);  // internal attributes
  Put32(s, 0100644u << 16);
  Put32(s, e.zip64 ? 0xFFFFFFFF : offset);
  return s + e.name + extra;
}

inline void AppendEnd(Written& w, std::uint64_t count, std::uint64_t cd_size,
                      std::uint64_t cd_offset, std::uint64_t base, const Options& o) {
  if (o.zip64_end) {
    const std::uint64_t record = w.bytes.size() - base;
    std::string& s = w.bytes;
    s += "PK\x06\x06";
    Put64(s, 44);
    Put16(s, 45);
    Put16(s, 45);
    Put32(s, 0);
    Put32(s, 0);
    Put64(s, count);
    Put64(s, count);
    Put64(s, cd_size);
    Put64(s, cd_offset);
    s += "PK\x06\x07";
    Put32(s, 0);
    Put64(s, record);
    Put32(s, 1);
  }
  std::string& s = w.bytes;
  s += "PK\x05\x06";
  Put32(s, 0);
  Put16(s, o.zip64_end ? 0xFFFF : count);
  Put16(s, o.zip64_end ? 0xFFFF : count);
  Put32(s, o.zip64_end ? 0xFFFFFFFF : cd_size);
  Put32(s, o.zip64_end ? 0xFFFFFFFF : cd_offset);
  Put16(s, o.comment.size());
  s += o.comment;
  s += o.trailing;
}

// The archive: prefix, local records (header, data, descriptor), central
// directory, zip64 end record and locator when asked, end record.
inline Written Write(const std::vector<Entry>& entries, const Options& o = {}) {
  Written w;
  w.bytes = o.prefix;
  const std::uint64_t base = o.offsets_from_prefix ? 0 : o.prefix.size();
  std::vector<std::uint64_t> sizes;
  for (const Entry& e : entries) {
    const std::string payload = e.Payload();
    w.local_positions.push_back(w.bytes.size());
    sizes.push_back(payload.size());
    w.bytes += LocalHeader(e, payload.size()) + payload;
    if (e.streamed) w.bytes += Descriptor(e, payload.size());
  }
  w.directory_position = w.bytes.size();
  for (std::size_t i = 0; i < entries.size(); ++i)
    w.bytes += CentralHeader(entries[i], sizes[i], w.local_positions[i] - base);
  const std::uint64_t cd_size = w.bytes.size() - w.directory_position;
  AppendEnd(w, entries.size(), cd_size, w.directory_position - base, base, o);
  return w;
}

// The shared corpus of real archives: MORV_CORPUS, or shared/corpus
// beside the project or beside the folder of worktrees that holds it; ""
// when there is none. Tests read its archives in place.
inline std::string CorpusDir() {
  if (const char* env = std::getenv("MORV_CORPUS")) return env;
  std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
  for (int up = 0; up < 3; ++up) {
    root = root.parent_path();
    if (std::filesystem::exists(root / "shared/corpus/MANIFEST.tsv"))
      return (root / "shared/corpus").string();
  }
  return "";
}

}  // namespace morv::testzipw

#endif  // MORV_ARCHIVE_ZIP_TEST_ZIP_WRITER_H_
