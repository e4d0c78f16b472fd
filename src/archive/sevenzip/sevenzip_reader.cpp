// 7z archives. The signature header (32 bytes, little-endian):
//
//   offset size field
//        0    6 signature 37 7A BC AF 27 1C
//        6    2 format version (major 0, minor)
//        8    4 CRC-32 of bytes 12-31
//       12    8 next header offset, from byte 32
//       20    8 next header size
//       28    4 CRC-32 of the next header
//
// The next header is a Header (id 01, seven_header.cpp) or an encoded
// header (id 17) followed by a StreamsInfo whose one folder, when unpacked,
// is the header (or another encoded header). Packed streams lie from byte
// 32 + PackPos on, one after another. Coder ids: 00 copy, 21 LZMA2,
// 03 01 01 LZMA, 06 F1 07 01 AES-256.
#include <lzma.h>

#include <array>
#include <cstring>

#include "archive/format/header_bytes.h"
#include "archive/sevenzip/seven_header.h"
#include "archive/sevenzip/sevenzip.h"
#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

namespace morv {
namespace {

using sevenzip::Folder;
using sevenzip::Header;
using sevenzip::StreamsInfo;

// The first two bytes are the letters 7 and z, which are 37 and 7A in the layout above. ReadStart
// compares these six bytes, and ProbeSevenZip searches for them.
constexpr std::array<std::uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kStartHeaderSize = 32;
// ReadHeaders counts levels from 0 and refuses an encoded header at level 4, so at most four are
// unpacked and the fifth set of bytes must be a plain header. Without a bound, a header that keeps
// unpacking to another encoded one would hold the loop.
constexpr int kMaxEncodedLevels = 4;

// next_offset counts from the byte after the 32-byte signature header, not from the start of the
// source; Base() turns it into a position.
struct StartHeader {
  std::uint64_t next_offset = 0;
  std::uint64_t next_size = 0;
  std::uint32_t next_crc = 0;
};

// Reads the signature header at pos; *valid false when it is not one.
Status ReadStart(ByteSource& source, std::uint64_t pos, StartHeader* start, bool* valid) {
  *valid = false;
  std::uint8_t b[kStartHeaderSize];
  std::size_t got = 0;
  MORV_RETURN_IF_ERROR(source.ReadAt(pos, b, sizeof b, &got));
  // Too few bytes, a different signature or another major version is an answer, not an error:
  // *valid stays false and the status is OK. A probe can then go on to other positions, and only a
  // failed read stops it.
  if (got < sizeof b || std::memcmp(b, kSignature.data(), kSignature.size()) != 0 || b[6] != 0)
    return Status::OK();
  // The sum covers bytes 12 to 31, so the offset, size and CRC decoded below are the ones it was
  // made over.
  if (CrcUpdate(0, b + 12, 20) != DecodeFixed32(b + 8)) return Status::OK();
  start->next_offset = DecodeFixed64(b + 12);
  start->next_size = DecodeFixed64(b + 20);
  start->next_crc = DecodeFixed32(b + 28);
  // All 32 bytes were read, so the subtraction does not wrap. The size is compared with what the
  // offset leaves, because offset + size could overflow 64 bits. In a source of 1000 bytes with
  // pos 0, room is 968: offset 900 with size 68 fits, size 69 does not.
  const std::uint64_t room = source.Size() - pos - kStartHeaderSize;
  *valid = start->next_offset <= room && start->next_size <= room - start->next_offset;
  return Status::OK();
}

bool IsId(const std::vector<std::uint8_t>& id, std::initializer_list<std::uint8_t> want) {
  // The sizes must be compared first: this form of std::equal takes no end for want and would read
  // past it for a longer id.
  return id.size() == want.size() && std::equal(id.begin(), id.end(), want.begin());
}

bool IsEncryption(const Folder& folder) {
  // Every coder is looked at, since encryption can be one step in a chain, for example in front of
  // LZMA.
  for (const auto& coder : folder.coders)
    if (IsId(coder.id, {0x06, 0xF1, 0x07, 0x01})) return true;
  return false;
}

// Unpacks LZMA or LZMA2 data of a known size through liblzma. The
// dictionary asked for is held to the output's size, which is all it
// can ever reach back over.
bool UnpackLzma(const sevenzip::Coder& coder, std::span<const std::uint8_t> in,
                std::vector<std::uint8_t>* out) {
  // liblzma reads the filter array up to the entry whose id is LZMA_VLI_UNKNOWN, so the second
  // entry must stay the terminator.
  lzma_filter filters[2] = {};
  filters[0].id = IsId(coder.id, {0x21}) ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1;
  filters[1].id = LZMA_VLI_UNKNOWN;
  if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(),
                             coder.properties.size()) != LZMA_OK)
    return false;
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // A header of 300000 bytes that asks for a 16 MiB dictionary gets one of 300000 bytes.
  // LZMA_DICT_SIZE_MIN is the floor for tiny outputs. The cast below loses nothing, as need is
  // then smaller than a 32-bit value.
  const std::uint64_t need = std::max<std::uint64_t>(out->size(), LZMA_DICT_SIZE_MIN);
  if (options->dict_size > need) options->dict_size = static_cast<std::uint32_t>(need);
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_raw_decoder(&strm, filters);
  free(filters[0].options);  // NOLINT: liblzma hands it out with malloc
  if (ret != LZMA_OK) return false;
  strm.next_in = in.data();
  strm.avail_in = in.size();
  strm.next_out = out->data();
  strm.avail_out = out->size();
  while (strm.avail_out > 0) {
    // The whole input is in memory, so LZMA_FINISH is right from the first call. If the input runs
    // out early, liblzma reports LZMA_BUF_ERROR once it can make no more progress, and that ends
    // the loop.
    ret = lzma_code(&strm, LZMA_FINISH);
    if (ret != LZMA_OK) break;
  }
  const bool full = strm.avail_out == 0;
  lzma_end(&strm);
  // A full buffer is what counts, not the end of the stream: raw LZMA data may carry no end
  // marker, and then the last call gives LZMA_OK. An output of size 0 skips the loop and succeeds
  // with the decoder's own LZMA_OK.
  return full && (ret == LZMA_OK || ret == LZMA_STREAM_END);
}

class SevenZipReader final : public FormatReader {
 public:
  // Reads nothing yet; the first Load does, whether it comes from Next or from SevenZipDecoder.
  // The source is held by reference and must outlive the reader.
  SevenZipReader(ByteSource& source, std::uint64_t start) : source_(source), start_(start) {}

  Status Next(FormatMember* member, bool* end) override {
    *end = false;
    // Load keeps its status, so after a damaged header each further call returns the same error
    // and no half-built member list is handed out.
    if (Status s = Load(); !s.ok()) return s;
    if (next_ >= members_.size()) {
      *end = true;
      return Status::OK();
    }
    *member = members_[next_++];
    return Status::OK();
  }
  [[nodiscard]] ArchiveFormat Format() const override { return ArchiveFormat::kSevenZip; }

 private:
  // Offsets in the archive count from here. With the signature at byte 100000 of a program, next
  // header offset 500 means byte 100532.
  [[nodiscard]] std::uint64_t Base() const { return start_ + kStartHeaderSize; }

  Status Damage(std::string_view what) const { return HeaderDamage(source_, what, header_at_); }

  // The header's bytes: the next header, unpacked while it is encoded.
  Status ReadHeaders() {
    StartHeader start;
    bool valid = false;
    MORV_RETURN_IF_ERROR(ReadStart(source_, start_, &start, &valid));
    // Damage quotes header_at_, so it is set before each group of checks: first the signature,
    // then the next header. It stays there through all levels of unpacking.
    header_at_ = start_;
    if (!valid) return Damage("7z start header damaged");
    // No members are made, so the walk ends at its first Next. The stated CRC is not looked at in
    // this case.
    if (start.next_size == 0) return Status::OK();  // an empty archive
    // Checked before the vector below is allocated, as the size comes straight from the archive.
    if (start.next_size > kMaxSevenZipHeaderBytes) return Damage("7z header too large");
    header_at_ = Base() + start.next_offset;
    std::vector<std::uint8_t> bytes(start.next_size);
    MORV_RETURN_IF_ERROR(ReadExact(source_, header_at_, bytes.data(), bytes.size(), "7z header"));
    if (CrcUpdate(0, bytes.data(), bytes.size()) != start.next_crc)
      return Damage("7z header CRC wrong");
    for (int level = 0;; ++level) {
      // Each round needs a new cursor, because Unpack replaces the bytes that the previous one was
      // reading.
      HeaderCursor c(bytes);
      const std::uint64_t id = sevenzip::ReadNumber(c);
      if (id == sevenzip::kHeader) {
        Header header;
        if (!sevenzip::ParseHeader(c, &header)) return Damage("7z header damaged");
        return MakeMembers(header);
      }
      if (id != sevenzip::kEncodedHeader || level == kMaxEncodedLevels)
        return Damage("7z header damaged");
      MORV_RETURN_IF_ERROR(Unpack(c, &bytes));
    }
  }

  // Replaces *bytes (an encoded header after its id) by what it encodes.
  Status Unpack(HeaderCursor& c, std::vector<std::uint8_t>* bytes) {
    StreamsInfo info;
    // Only the first folder and the first packed stream are used below, so both must exist.
    if (!sevenzip::ParseStreamsInfo(c, &info) || info.folders.empty() || info.pack_sizes.empty())
      return Damage("7z encoded header damaged");
    const Folder& folder = info.folders[0];
    // Comes before the coder count, so that a chain of encryption and LZMA is reported as
    // encrypted and not as an unknown method.
    if (IsEncryption(folder)) return Damage("encrypted headers");
    if (folder.coders.size() != 1 || folder.packed_streams != 1)
      return Damage("7z header method unknown");
    const std::uint64_t packed = info.pack_sizes[0];
    const std::uint64_t unpacked = folder.UnpackSize();
    // Both sizes are bounded before either buffer is allocated. out is then made exactly as long
    // as the stated size, which is how UnpackLzma knows how much to produce.
    if (packed > kMaxSevenZipHeaderBytes || unpacked > kMaxSevenZipHeaderBytes)
      return Damage("7z header too large");
    const std::uint64_t at = Base() + info.pack_pos;
    if (info.pack_pos > source_.Size() || at > source_.Size() - packed)
      return Damage("7z packed header beyond the end");
    std::vector<std::uint8_t> in(packed);
    MORV_RETURN_IF_ERROR(ReadExact(source_, at, in.data(), in.size(), "7z packed header"));
    std::vector<std::uint8_t> out(unpacked);
    const auto& coder = folder.coders[0];
    if (IsId(coder.id, {0x00})) {
      if (packed != unpacked) return Damage("7z header damaged");
      out = in;
    } else if (IsId(coder.id, {0x21}) || IsId(coder.id, {0x03, 0x01, 0x01})) {
      if (!UnpackLzma(coder, in, &out)) return Damage("7z packed header damaged");
    } else {
      return Damage("7z header method unknown");
    }
    // The folder's CRC is optional; when the header states none, only the parsing in the next
    // round can reject the result.
    if (folder.crc && CrcUpdate(0, out.data(), out.size()) != *folder.crc)
      return Damage("7z header CRC wrong");
    *bytes = std::move(out);
    return Status::OK();
  }

  Status PlaceFolders(const StreamsInfo& info, std::vector<std::uint64_t>* at,
                      std::vector<std::uint64_t>* packed) const;
  Status MakeMembers(const Header& header);

 public:
  // Where each member's content lies, for SevenZipDecoder: its folder
  // (kNoFolder for a member without data) and its offset in the folder's
  // content.
  static constexpr std::size_t kNoFolder = ~std::size_t{0};
  // Unlike sevenzip::Place, which counts substreams, this keeps a byte offset, which Decode can
  // compare directly with State::pos.
  struct Place {
    std::size_t folder = kNoFolder;
    std::uint64_t offset = 0;
  };
  // Reads the headers (once); the walk's status.
  Status Load() {
    if (!read_) {
      // Set before the attempt, so a failed read is not tried again; failed_ then answers for
      // good.
      read_ = true;
      failed_ = ReadHeaders();
    }
    return failed_;
  }
  [[nodiscard]] const std::vector<FormatMember>& members() const { return members_; }
  [[nodiscard]] const std::vector<Place>& places() const { return places_; }
  [[nodiscard]] const StreamsInfo& streams() const { return streams_; }
  [[nodiscard]] const std::vector<std::uint64_t>& folder_at() const { return folder_at_; }
  [[nodiscard]] const std::vector<std::uint64_t>& folder_packed() const { return folder_packed_; }

 private:
  ByteSource& source_;
  std::uint64_t start_;
  std::uint64_t header_at_ = 0;
  bool read_ = false;
  Status failed_;
  std::vector<FormatMember> members_;
  // Runs parallel to members_: MakeMembers appends to both for each member, and Decode uses one
  // index for the two.
  std::vector<Place> places_;
  // This and the two folder vectors are filled only at the end of a successful MakeMembers; for an
  // empty archive they stay empty.
  StreamsInfo streams_;
  std::vector<std::uint64_t> folder_at_;
  std::vector<std::uint64_t> folder_packed_;
  std::size_t next_ = 0;
};

int MethodNumber(const Folder& folder) {
  int method = 0;
  const auto& id = folder.coders.front().id;
  // Takes the id's first four bytes at most, highest first: 03 01 01 becomes 0x030101 (196865) and
  // 21 becomes 33. The folder must have at least one coder.
  for (std::size_t i = 0; i < id.size() && i < 4; ++i) method = method << 8 | id[i];
  return method;
}

// Where each folder's packed data begins and how long it is.
Status SevenZipReader::PlaceFolders(const StreamsInfo& info, std::vector<std::uint64_t>* at,
                                    std::vector<std::uint64_t>* packed) const {
  at->assign(info.folders.size(), 0);
  packed->assign(info.folders.size(), 0);
  // Bounding pack_pos by the source's size first keeps the sum below from wrapping.
  if (info.pack_pos > source_.Size()) return Damage("7z packed data beyond the end");
  std::uint64_t pos = Base() + info.pack_pos;
  // Runs on across folders, since the packed sizes form one list for the whole archive. With sizes
  // 100, 50 and 30, folders of one and two packed streams and pos 32 at first, the folders begin
  // at 32 and 132 and hold 100 and 80 bytes.
  std::size_t pack = 0;
  for (std::size_t f = 0; f < info.folders.size(); ++f) {
    (*at)[f] = pos;
    for (std::uint64_t i = 0; i < info.folders[f].packed_streams; ++i, ++pack) {
      // Also what ends the loop when packed_streams is larger than the list of sizes.
      if (pack >= info.pack_sizes.size()) return Damage("7z header damaged");
      const std::uint64_t size = info.pack_sizes[pack];
      // The first test keeps Size() - size from wrapping in the second.
      if (size > source_.Size() || pos > source_.Size() - size)
        return Damage("7z packed data beyond the end");
      (*packed)[f] += size;
      pos += size;
    }
  }
  return Status::OK();
}

Status SevenZipReader::MakeMembers(const Header& header) {
  const StreamsInfo& info = header.streams;
  std::vector<std::uint64_t> folder_at;
  std::vector<std::uint64_t> folder_packed;
  MORV_RETURN_IF_ERROR(PlaceFolders(info, &folder_at, &folder_packed));
  // folder and in_folder say which folder is being handed out and how many of its substreams are
  // gone; stream counts over all folders, and offset is in bytes within the current one. Only
  // files with data move them.
  std::size_t folder = 0;
  std::uint64_t in_folder = 0;
  std::size_t stream = 0;
  std::uint64_t offset = 0;
  members_.reserve(header.files.size());
  places_.reserve(header.files.size());
  for (const auto& file : header.files) {
    if (file.anti) continue;
    FormatMember m;
    m.name = file.name;
    if (file.mtime) UnixTimeToDos(FileTimeToUnix(*file.mtime), &m.dos_date, &m.dos_time);
    m.is_directory = file.is_directory;
    if (!file.has_stream) {
      m.uncompressed_size = 0;
      if (!m.is_directory) m.crc32 = 0;
      members_.push_back(std::move(m));
      // A default Place has kNoFolder, which makes Decode return at once. The entry is still
      // needed to keep places_ in step with members_.
      places_.emplace_back();
      continue;
    }
    // A loop and not a single step, because folders may have no substreams. With substreams 2, 0,
    // 1 and sizes 10, 20, 5, three files get folder 0 at offset 0, folder 0 at offset 10, and
    // folder 2 at offset 0.
    while (folder < info.folders.size() && in_folder >= info.folders[folder].substreams) {
      ++folder;
      in_folder = 0;
      offset = 0;
    }
    // Guards folders and sub_sizes; the read of sub_crcs below relies on that list being as long
    // as sub_sizes.
    if (folder >= info.folders.size() || stream >= info.sub_sizes.size())
      return Damage("7z header names more files than streams");
    const Folder& f = info.folders[folder];
    m.uncompressed_size = info.sub_sizes[stream];
    m.crc32 = info.sub_crcs[stream];
    m.data_offset = folder_at[folder];
    // The folder's packed size goes to its first member alone, so adding up the members' sizes
    // counts each solid block once.
    m.compressed_size = in_folder == 0 ? folder_packed[folder] : 0;
    m.method = MethodNumber(f);
    m.encrypted = IsEncryption(f);
    ++in_folder;
    ++stream;
    places_.push_back(Place{folder, offset});
    // Must come before the move of m below, which gives its contents away.
    offset += *m.uncompressed_size;
    members_.push_back(std::move(m));
  }
  // Copied because header is a local of ReadHeaders, while the decoder needs the folders and their
  // coders later.
  streams_ = info;
  folder_at_ = std::move(folder_at);
  folder_packed_ = std::move(folder_packed);
  return Status::OK();
}

// Gives the probe the same test as the real read, and drops the fields, which ReadHeaders reads
// again.
Status CheckStart(ByteSource& source, std::uint64_t pos, bool* valid) {
  StartHeader start;
  return ReadStart(source, pos, &start, valid);
}

}  // namespace

Status ProbeSevenZip(ByteSource& source, bool* found, std::uint64_t* start) {
  return ProbeStartOrProgram(
      source, kSignature, [&](std::uint64_t pos, bool* ok) { return CheckStart(source, pos, ok); },
      found, start);
}

std::unique_ptr<FormatReader> OpenSevenZipReader(ByteSource& source, std::uint64_t start) {
  return std::make_unique<SevenZipReader>(source, start);
}

// A folder's first coder id in hexadecimal, as 7-Zip names methods
// ("030401" PPMd, "0303011B" BCJ2).
std::string MethodText(const Folder& folder) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : folder.coders.front().id) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// The content of one folder as it is decoded, forward only: its one coder
// (copy, LZMA or LZMA2) over its one packed stream.
struct SevenZipDecoder::State {
  State(ByteSource& s, std::uint64_t start) : source(s), reader(s, start) {}
  ~State() { End(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ByteSource& source;
  SevenZipReader reader;
  std::size_t folder = SevenZipReader::kNoFolder;  // the folder in hand
  std::uint64_t pos = 0;                           // of its content, the next byte
  bool copy = false;
  bool lzma_open = false;
  lzma_stream strm = LZMA_STREAM_INIT;
  std::uint64_t in_pos = 0;   // the next packed byte
  std::uint64_t in_left = 0;  // packed bytes not yet read
  std::vector<std::uint8_t> in = std::vector<std::uint8_t>(std::size_t{1} << 16);

  // Leaves no folder in hand, so the next Decode has to call Start. Resetting strm also drops its
  // pointers into in and any packed bytes left there from the old folder.
  void End() {
    if (lzma_open) lzma_end(&strm);
    lzma_open = false;
    strm = LZMA_STREAM_INIT;
    folder = SevenZipReader::kNoFolder;
  }

  Status Damage(std::string_view what) const { return Status::Corruption(source.Name(), what); }

  // Starts folder f from its first byte; NotFound for a method no decoder
  // here reads.
  Status Start(std::size_t f) {
    // The old decoder is closed first, and folder is set only at the end. A Start that fails
    // therefore leaves kNoFolder, and the next member of the same folder tries again instead of
    // reading from a decoder that was never made.
    End();
    const Folder& fo = reader.streams().folders[f];
    if (IsEncryption(fo)) return Status::NotFound(source.Name(), "encrypted");
    if (fo.coders.size() != 1 || fo.packed_streams != 1)
      return Status::NotFound(source.Name(), "7z method " + MethodText(fo));
    const auto& coder = fo.coders[0];
    copy = IsId(coder.id, {0x00});
    if (!copy) {
      if (!IsId(coder.id, {0x21}) && !IsId(coder.id, {0x03, 0x01, 0x01}))
        return Status::NotFound(source.Name(), "7z method " + MethodText(fo));
      lzma_filter filters[2] = {};
      filters[0].id = IsId(coder.id, {0x21}) ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1;
      filters[1].id = LZMA_VLI_UNKNOWN;
      if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(),
                                 coder.properties.size()) != LZMA_OK)
        return Damage("7z coder properties damaged");
      auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
      const std::uint64_t need = std::max<std::uint64_t>(fo.UnpackSize(), LZMA_DICT_SIZE_MIN);
      if (options->dict_size > need) options->dict_size = static_cast<std::uint32_t>(need);
      // The options are freed right after this call, so they serve only to set the decoder up.
      const lzma_ret ret = lzma_raw_decoder(&strm, filters);
      free(filters[0].options);  // NOLINT: liblzma hands it out with malloc
      if (ret != LZMA_OK) return Damage("7z coder properties damaged");
      lzma_open = true;
    }
    folder = f;
    pos = 0;
    in_pos = reader.folder_at()[f];
    in_left = reader.folder_packed()[f];
    return Status::OK();
  }

  // The next packed bytes into in; *got 0 at their end.
  Status Refill(std::size_t* got) {
    // Overwrites in from its start, so it may be called only when strm has used up all of it. A
    // packed stream of 150000 bytes comes in pieces of 65536, 65536 and 18928.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), in_left));
    *got = 0;
    if (n == 0) return Status::OK();
    MORV_RETURN_IF_ERROR(ReadExact(source, in_pos, in.data(), n, "7z packed data"));
    in_pos += n;
    in_left -= n;
    *got = n;
    return Status::OK();
  }

  // Up to n bytes of content into buf; *got < n only at its end.
  Status Read(std::uint8_t* buf, std::size_t n, std::size_t* got) {
    *got = 0;
    if (copy) {
      // Copied data is its own content, so it is read straight into buf. At the end of the packed
      // bytes k falls below n, and the caller sees the short count.
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, in_left));
      if (k > 0) MORV_RETURN_IF_ERROR(ReadExact(source, in_pos, buf, k, "7z packed data"));
      in_pos += k;
      in_left -= k;
      *got = k;
    } else {
      strm.next_out = buf;
      strm.avail_out = n;
      // Keeps going until buf is full, because callers take a short count as the end of the
      // content, not as a reason to call again.
      while (strm.avail_out > 0) {
        if (strm.avail_in == 0) {
          std::size_t filled = 0;
          MORV_RETURN_IF_ERROR(Refill(&filled));
          strm.next_in = in.data();
          strm.avail_in = filled;
        }
        // avail_in is still 0 here only when Refill found no packed bytes left, and it stays so
        // from then on. That matters because liblzma does not allow a return to LZMA_RUN after
        // LZMA_FINISH.
        const lzma_ret ret = lzma_code(&strm, strm.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) return Damage("7z data damaged");
        // *got still holds the count from before this call, so the last test means the call
        // produced nothing: with n 65536 and *got 40000, avail_out is still 25536. Stopping here
        // gives a short count; another fruitless call would return LZMA_BUF_ERROR and be reported
        // as damaged data.
        if (strm.avail_in == 0 && in_left == 0 && strm.avail_out > 0 && strm.avail_out == n - *got)
          break;
        *got = n - strm.avail_out;
      }
      *got = n - strm.avail_out;
    }
    pos += *got;
    return Status::OK();
  }
};

SevenZipDecoder::SevenZipDecoder(ByteSource& source, std::uint64_t start)
    : state_(std::make_unique<State>(source, start)) {}
// Defined here, where State is complete; the unique_ptr in the header could not destroy it there.
SevenZipDecoder::~SevenZipDecoder() = default;

Status SevenZipDecoder::Decode(std::size_t index, DecodeOutput& out, const DecodeLimits& limits) {
  State& st = *state_;
  MORV_RETURN_IF_ERROR(st.reader.Load());
  if (index >= st.reader.members().size()) return st.Damage("7z member not found");
  const FormatMember& m = st.reader.members()[index];
  const SevenZipReader::Place place = st.reader.places()[index];
  if (place.folder == SevenZipReader::kNoFolder) return Status::OK();
  if (m.encrypted) return Status::NotFound(st.source.Name(), "encrypted");
  const std::uint64_t size = m.uncompressed_size.value_or(0);
  // The stated size is enough for this check before any decoding, as the loop below never writes
  // more than size bytes.
  if (size > limits.allowance)
    return Status::Corruption(
        st.source.Name(), "member inflates beyond " + std::to_string(limits.allowance) + " bytes");
  // The decoder only moves forward. With members at offsets 0, 10 and 30, pos is 30 after the
  // second: the third goes straight on, while asking for the first again restarts the folder.
  if (st.folder != place.folder || st.pos > place.offset)
    MORV_RETURN_IF_ERROR(st.Start(place.folder));
  std::vector<std::uint8_t> buf(std::size_t{1} << 16);
  while (st.pos < place.offset) {  // the members before it in the folder
    std::size_t got = 0;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), place.offset - st.pos));
    MORV_RETURN_IF_ERROR(st.Read(buf.data(), want, &got));
    if (got < want) return st.Damage("7z data cut short");
  }
  std::uint32_t crc = 0;
  for (std::uint64_t left = size; left > 0;) {
    if (limits.stop != nullptr && limits.stop->load(std::memory_order_relaxed))
      return Status::Aborted();
    if (limits.poll && limits.poll()) return Status::Aborted();
    std::size_t got = 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
    // Read has moved st.pos past these bytes before they are written, so after an abort between
    // blocks or a failed write the position still matches the decoder, and a later call can go on
    // from it or restart.
    MORV_RETURN_IF_ERROR(st.Read(buf.data(), want, &got));
    if (got < want) return st.Damage("7z data cut short");
    crc = CrcUpdate(crc, buf.data(), got);
    MORV_RETURN_IF_ERROR(out.Write(std::span<const std::uint8_t>(buf.data(), got)));
    left -= got;
  }
  // The sum is known only after the last block, so out already holds the whole member when a
  // mismatch is returned. A member without a stated CRC-32 is not compared.
  if (m.crc32 && *m.crc32 != crc) return st.Damage("member CRC-32 mismatch");
  return Status::OK();
}

}  // namespace morv
