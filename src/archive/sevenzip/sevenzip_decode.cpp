// The decoding of 7z members. A folder's packed stream runs through one
// liblzma raw decoder (LZMA, LZMA2, or either behind an x86 BCJ filter)
// or is copied; its output is the folder's substreams one after another,
// each a member's content, summed and held to the CRC-32 the header
// states. The folder in hand stays open between members, so members of a
// solid block asked for in their order cost one pass over it.
#include <lzma.h>

#include <array>
#include <cstdio>
#include <vector>

#include "archive/sevenzip/seven_header.h"
#include "archive/sevenzip/sevenzip.h"
#include "dos/fileutil/crc.h"

namespace morv {
namespace {

using sevenzip::Folder;
using sevenzip::Place;

constexpr std::size_t kBlock = std::size_t{64} << 10;
// The largest dictionary a folder may ask for (after it is held to the
// folder's size): a hostile header could otherwise make liblzma take
// gigabytes. 7-Zip's strongest preset uses 64 MiB.
constexpr std::uint32_t kMaxDictionary = std::uint32_t{256} << 20;

bool IsId(const std::vector<std::uint8_t>& id, std::initializer_list<std::uint8_t> want) {
  return id.size() == want.size() && std::equal(id.begin(), id.end(), want.begin());
}

bool IsLzma(const sevenzip::Coder& c) {
  return IsId(c.id, {0x21}) || IsId(c.id, {0x03, 0x01, 0x01});
}

// How a folder is decoded: copied, or through this filter chain.
enum class Chain { kNone, kCopy, kLzma, kBcjLzma };

Chain ChainOf(const Folder& f) {
  if (f.packed_streams != 1) return Chain::kNone;
  if (f.coders.size() == 1 && f.binds.empty()) {
    if (IsId(f.coders[0].id, {0x00})) return Chain::kCopy;
    if (IsLzma(f.coders[0])) return Chain::kLzma;
  }
  // 7-Zip's x86 filter behind LZMA: its input (in index = its coder's
  // index, each coder having one) bound to the LZMA coder's output.
  if (f.coders.size() == 2 && f.binds.size() == 1) {
    const std::size_t lz = IsLzma(f.coders[0]) ? 0 : 1;
    const std::size_t bcj = 1 - lz;
    if (IsLzma(f.coders[lz]) && IsId(f.coders[bcj].id, {0x03, 0x03, 0x01, 0x03}) &&
        f.coders[bcj].properties.empty() && f.binds[0].first == bcj && f.binds[0].second == lz)
      return Chain::kBcjLzma;
  }
  return Chain::kNone;
}

// The LZMA coder of a folder ChainOf takes.
const sevenzip::Coder& LzmaCoder(const Folder& f) {
  return IsLzma(f.coders[0]) ? f.coders[0] : f.coders[1];
}

std::string MethodText(const Folder& f) {
  std::string text;
  for (const auto& coder : f.coders) {
    if (!text.empty()) text += '+';
    std::array<char, 3> hex{};
    for (const std::uint8_t b : coder.id) {
      std::snprintf(hex.data(), hex.size(), "%02X", unsigned{b});
      text += hex.data();
    }
  }
  return text;
}

}  // namespace

struct SevenZipDecoder::State {
  ByteSource& source;
  std::uint64_t start;
  bool read = false;
  Status failed;
  sevenzip::Layout layout;
  std::vector<std::size_t> first_stream;  // each folder's first substream

  // The folder in hand.
  std::size_t folder = Place::kNoFolder;
  std::size_t next_stream = 0;  // the substream its output gives next
  Chain chain = Chain::kNone;
  lzma_stream strm = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> in = std::vector<std::uint8_t>(kBlock);
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kBlock);
  std::uint64_t in_pos = 0;   // the next packed byte to read
  std::uint64_t in_left = 0;  // packed bytes not read yet

  State(ByteSource& s, std::uint64_t at) : source(s), start(at) {}
  ~State() { lzma_end(&strm); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Status Damaged(std::string_view what) const { return Status::Corruption(source.Name(), what); }

  Status ReadLayout() {
    read = true;
    failed = sevenzip::ReadLayout(source, start, &layout);
    std::size_t stream = 0;
    for (const Folder& f : layout.streams.folders) {
      first_stream.push_back(stream);
      stream += f.substreams;
    }
    return failed;
  }

  Status OpenLzma(const Folder& f) {
    const sevenzip::Coder& coder = LzmaCoder(f);
    std::array<lzma_filter, 3> filters{};
    std::size_t n = 0;
    if (chain == Chain::kBcjLzma) filters[n++].id = LZMA_FILTER_X86;
    lzma_filter& lz = filters[n++];
    lz.id = IsId(coder.id, {0x21}) ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1;
    filters[n].id = LZMA_VLI_UNKNOWN;
    if (lzma_properties_decode(&lz, nullptr, coder.properties.data(), coder.properties.size()) !=
        LZMA_OK)
      return Damaged("7z coder properties damaged");
    // The dictionary reaches back over the folder's output at most.
    auto* options = static_cast<lzma_options_lzma*>(lz.options);
    const std::uint64_t need = std::max<std::uint64_t>(f.UnpackSize(), LZMA_DICT_SIZE_MIN);
    if (options->dict_size > need) options->dict_size = static_cast<std::uint32_t>(need);
    if (options->dict_size > kMaxDictionary) {
      const std::uint32_t mib = options->dict_size >> 20;
      free(lz.options);  // NOLINT: liblzma hands it out with malloc
      return Status::NotFound(source.Name(),
                              "7z dictionary of " + std::to_string(mib) + " MiB, more than 256");
    }
    const lzma_ret ret = lzma_raw_decoder(&strm, filters.data());
    free(lz.options);  // NOLINT: liblzma hands it out with malloc
    if (ret != LZMA_OK) return Damaged("7z decoder not made");
    return Status::OK();
  }

  Status OpenFolder(std::size_t f) {
    folder = Place::kNoFolder;
    lzma_end(&strm);
    strm = LZMA_STREAM_INIT;
    const Folder& fold = layout.streams.folders[f];
    in_pos = layout.folder_at[f];
    in_left = layout.folder_packed[f];
    if (chain == Chain::kLzma || chain == Chain::kBcjLzma) MORV_RETURN_IF_ERROR(OpenLzma(fold));
    folder = f;
    next_stream = first_stream[f];
    return Status::OK();
  }

  // Reads the next packed bytes, up to n, into in; *got 0 at their end.
  Status ReadPacked(std::size_t n, std::size_t* got) {
    *got = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, in_left));
    if (want == 0) return Status::OK();
    MORV_RETURN_IF_ERROR(source.ReadAt(in_pos, in.data(), want, got));
    if (*got == 0) return Damaged("7z packed data cut short");
    in_pos += *got;
    in_left -= *got;
    return Status::OK();
  }

  // The next up to n bytes of the folder's output into out; *got > 0.
  Status Produce(std::size_t n, std::size_t* got) {
    if (chain == Chain::kCopy) {
      MORV_RETURN_IF_ERROR(ReadPacked(n, got));
      std::copy_n(in.begin(), *got, out.begin());
      if (*got == 0) return Damaged("7z data ends before its stated size");
      return Status::OK();
    }
    strm.next_out = out.data();
    strm.avail_out = n;
    while (strm.avail_out == n) {
      if (strm.avail_in == 0 && in_left > 0) {
        std::size_t packed = 0;
        MORV_RETURN_IF_ERROR(ReadPacked(in.size(), &packed));
        strm.next_in = in.data();
        strm.avail_in = packed;
      }
      const bool last = strm.avail_in == 0 && in_left == 0;
      const lzma_ret ret = lzma_code(&strm, last ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END && strm.avail_out == n)
        return Damaged("7z data ends before its stated size");
      if (ret != LZMA_OK && ret != LZMA_STREAM_END && ret != LZMA_BUF_ERROR)
        return Damaged("7z data damaged");
      if (ret == LZMA_BUF_ERROR && strm.avail_out == n)
        return Damaged("7z data ends before its stated size");
    }
    *got = n - strm.avail_out;
    return Status::OK();
  }

  // Passes size bytes of the folder's output on to sink (nullptr: thrown
  // away); *crc their CRC-32.
  Status Pump(std::uint64_t size, DecodeOutput* sink, const DecodeLimits& limits,
              std::uint32_t* crc) {
    *crc = 0;
    while (size > 0) {
      if ((limits.stop != nullptr && limits.stop->load()) || (limits.poll && limits.poll()))
        return Status::Aborted();
      std::size_t got = 0;
      MORV_RETURN_IF_ERROR(
          Produce(static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlock)), &got));
      *crc = CrcUpdate(*crc, out.data(), got);
      if (sink != nullptr) MORV_RETURN_IF_ERROR(sink->Write({out.data(), got}));
      size -= got;
    }
    return Status::OK();
  }
};

SevenZipDecoder::SevenZipDecoder(ByteSource& source, std::uint64_t start)
    : state_(std::make_unique<State>(source, start)) {}

SevenZipDecoder::~SevenZipDecoder() = default;

Status SevenZipDecoder::Decode(std::size_t index, DecodeOutput& out, const DecodeLimits& limits) {
  State& s = *state_;
  if (!s.read) s.ReadLayout();
  if (!s.failed.ok()) return s.failed;
  if (index >= s.layout.places.size()) return Status::NotFound(s.source.Name(), "no such member");
  const Place place = s.layout.places[index];
  if (place.folder == Place::kNoFolder) return Status::OK();  // no data: empty
  const auto& streams = s.layout.streams;
  const Folder& folder = streams.folders[place.folder];
  const Chain chain = ChainOf(folder);
  if (chain == Chain::kNone)
    return Status::NotFound(s.source.Name(), "7z method " + MethodText(folder) + ", no decoder");
  const std::uint64_t size = streams.sub_sizes[place.stream];
  if (size > limits.allowance)
    return s.Damaged("7z member inflates beyond " + std::to_string(limits.allowance) + " bytes");
  if (s.folder != place.folder || s.next_stream > place.stream) {
    s.chain = chain;
    MORV_RETURN_IF_ERROR(s.OpenFolder(place.folder));
  }
  std::uint32_t crc = 0;
  Status pumped;
  for (; pumped.ok() && s.next_stream < place.stream; ++s.next_stream)
    pumped = s.Pump(streams.sub_sizes[s.next_stream], nullptr, limits, &crc);
  if (pumped.ok()) pumped = s.Pump(size, &out, limits, &crc);
  // A failure leaves the folder in no known place: the next member opens
  // it again.
  if (!pumped.ok()) {
    s.folder = Place::kNoFolder;
    return pumped;
  }
  ++s.next_stream;
  const std::optional<std::uint32_t> stated = streams.sub_crcs[place.stream];
  if (stated && *stated != crc) {
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "CRC-32 wrong: %08X, stated %08X", unsigned{crc},
                  unsigned{*stated});
    return s.Damaged(text.data());
  }
  return Status::OK();
}

}  // namespace morv
