// Test helper (header only): small encoders for the old PKZIP methods that
// no library writes (shrinking, reducing, imploding) and for deflate64,
// and the library encoders of the others, so that the decoders' tests
// make their own members. The encoders aim at correct output, not at
// small output.
#ifndef MORV_ARCHIVE_DECODE_TEST_ENCODERS_H_
#define MORV_ARCHIVE_DECODE_TEST_ENCODERS_H_

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morv::testenc {

// Bits packed least significant first.
class BitWriter {
 public:
  void Put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      acc_ |= ((value >> i) & 1u) << fill_;
      if (++fill_ == 8) Flush();
    }
  }
  // A prefix code's bits, the most significant first.
  void PutCode(std::uint32_t code, int n, bool invert) {
    for (int i = n - 1; i >= 0; --i) Put(((code >> i) & 1u) ^ (invert ? 1u : 0u), 1);
  }
  std::string Finish() {
    if (fill_ > 0) Flush();
    return out_;
  }

 private:
  void Flush() {
    out_.push_back(static_cast<char>(acc_));
    acc_ = 0;
    fill_ = 0;
  }
  std::string out_;
  std::uint32_t acc_ = 0;
  int fill_ = 0;
};

// Canonical codes (deflate's order) of the given lengths.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  std::array<int, 17> count{};
  for (int len : lengths) ++count[len];
  count[0] = 0;
  std::array<std::uint32_t, 17> next{};
  std::uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

// The longest match for data[i...] at the distances tried (all from 1 to
// max_distance when tries is empty), at most max_length long.
struct Match {
  int length = 0;
  int distance = 0;
};
inline int MatchLength(const std::string& data, std::size_t i, int d, int max_length) {
  int n = 0;
  while (i + n < data.size() && n < max_length && data[i + n - d] == data[i + n]) ++n;
  return n;
}
inline Match Longest(const std::string& data, std::size_t i, int max_distance, int max_length,
                     const std::vector<int>& tries = {}) {
  Match best;
  const int count = tries.empty() ? max_distance : static_cast<int>(tries.size());
  for (int k = 0; k < count && best.length < max_length; ++k) {
    const int d = tries.empty() ? k + 1 : tries[k];
    if (d > max_distance || static_cast<std::size_t>(d) > i) continue;
    const int n = MatchLength(data, i, d, max_length);
    if (n > best.length) best = {n, d};
  }
  return best;
}

// Shrinking: LZW as the decoder reads it. Every partial_clear_every codes
// (0: never) a partial clear is sent, right after a byte's own code.
class ShrinkEncoder {
 public:
  ShrinkEncoder() : parent_(kCodes, -1), value_(kCodes, 0), used_(kCodes, false) {
    for (int c = 0; c <= 256; ++c) used_[c] = true;
  }
  // The longest entry data[i...] begins with; i moves past it.
  int Longest(const std::string& data, std::size_t& i) const {
    int code = static_cast<unsigned char>(data[i++]);
    for (; i < data.size(); ++i) {
      auto it = dict_.find({code, static_cast<unsigned char>(data[i])});
      if (it == dict_.end()) break;
      code = it->second;
    }
    return code;
  }
  void Emit(int code) {
    while (code >= (1 << width_)) {
      out_.Put(256, width_);
      out_.Put(1, width_);
      ++width_;
    }
    out_.Put(static_cast<std::uint32_t>(code), width_);
    if (previous_ >= 0 && next_free_ < kCodes) Add(previous_, First(code));
    previous_ = code;
  }
  void PartialClear() {
    out_.Put(256, width_);
    out_.Put(2, width_);
    std::vector<bool> is_prefix(kCodes, false);
    for (int c = 257; c < kCodes; ++c)
      if (used_[c]) is_prefix[parent_[c]] = true;
    for (int c = 257; c < kCodes; ++c) {
      if (!used_[c] || is_prefix[c]) continue;
      used_[c] = false;
      dict_.erase({parent_[c], value_[c]});
    }
    next_free_ = 257;
    FindFree();
  }
  std::string Finish() { return out_.Finish(); }

 private:
  static constexpr int kCodes = 1 << 13;
  int First(int c) const {
    while (c >= 256) c = parent_[c];
    return c;
  }
  void Add(int prefix, int byte) {
    parent_[next_free_] = prefix;
    value_[next_free_] = byte;
    used_[next_free_] = true;
    dict_[{prefix, byte}] = next_free_;
    FindFree();
  }
  void FindFree() {
    while (next_free_ < kCodes && used_[next_free_]) ++next_free_;
  }
  std::vector<int> parent_, value_;
  std::vector<bool> used_;
  std::map<std::pair<int, int>, int> dict_;
  BitWriter out_;
  int next_free_ = 257;
  int width_ = 9;
  int previous_ = -1;
};

inline std::string Shrink(const std::string& data, int partial_clear_every = 0) {
  ShrinkEncoder enc;
  int sent = 0;
  for (std::size_t i = 0; i < data.size();) {
    const int code = enc.Longest(data, i);
    enc.Emit(code);
    if (partial_clear_every > 0 && ++sent % partial_clear_every == 0 && code < 256)
      enc.PartialClear();
  }
  return enc.Finish();
}

// Reducing's first stage: runs found greedily, 144 escaped.
inline std::vector<int> ReduceRuns(const std::string& data, int factor) {
  const int length_mask = 0xFF >> factor;
  std::vector<int> mid;
  for (std::size_t i = 0; i < data.size();) {
    const Match m = Longest(data, i, (1 << factor) * 256, length_mask + 255 + 3);
    const int v_high = (m.distance - 1) >> 8;
    // V = 0 would read as an escaped 144.
    if (m.length >= 3 && !(v_high == 0 && m.length == 3)) {
      const int len = m.length - 3;
      mid.push_back(144);
      mid.push_back((v_high << (8 - factor)) | std::min(len, length_mask));
      if (len >= length_mask) mid.push_back(len - length_mask);
      mid.push_back((m.distance - 1) & 0xFF);
      i += m.length;
      continue;
    }
    const int c = static_cast<unsigned char>(data[i++]);
    mid.push_back(c);
    if (c == 144) mid.push_back(0);
  }
  return mid;
}

// Follower sets of up to 4 entries: the most frequent followers.
inline std::array<std::vector<int>, 256> FollowerSets(const std::vector<int>& mid) {
  std::array<std::map<int, int>, 256> freq;
  int last = 0;
  for (int c : mid) {
    ++freq[last][c];
    last = c;
  }
  std::array<std::vector<int>, 256> sets;
  for (int j = 0; j < 256; ++j) {
    std::vector<std::pair<int, int>> f;
    for (auto [c, n] : freq[j]) f.emplace_back(-n, c);
    std::sort(f.begin(), f.end());
    for (std::size_t k = 0; k < f.size() && k < 4; ++k) sets[j].push_back(f[k].second);
  }
  return sets;
}

inline void PutFollower(BitWriter& out, const std::vector<int>& set, int c) {
  if (!set.empty()) {
    auto it = std::find(set.begin(), set.end(), c);
    if (it != set.end()) {
      int bits = 1;
      while ((1u << bits) < set.size()) ++bits;
      out.Put(0, 1);
      out.Put(static_cast<std::uint32_t>(it - set.begin()), bits);
      return;
    }
    out.Put(1, 1);
  }
  out.Put(static_cast<std::uint32_t>(c), 8);
}

// Reducing with factor 1 to 4.
inline std::string Reduce(const std::string& data, int factor) {
  const std::vector<int> mid = ReduceRuns(data, factor);
  const std::array<std::vector<int>, 256> sets = FollowerSets(mid);
  BitWriter out;
  for (int j = 255; j >= 0; --j) {
    out.Put(static_cast<std::uint32_t>(sets[j].size()), 6);
    for (int c : sets[j]) out.Put(static_cast<std::uint32_t>(c), 8);
  }
  int last = 0;
  for (int c : mid) {
    PutFollower(out, sets[last], c);
    last = c;
  }
  return out.Finish();
}

// An imploding tree: runs of equal lengths, 16 at most a byte.
inline void PutImplodeTree(BitWriter& out, const std::vector<int>& lengths) {
  std::vector<std::pair<int, int>> runs;  // (count, length)
  for (int len : lengths) {
    if (!runs.empty() && runs.back().second == len && runs.back().first < 16)
      ++runs.back().first;
    else
      runs.emplace_back(1, len);
  }
  out.Put(static_cast<std::uint32_t>(runs.size() - 1), 8);
  for (auto [count, len] : runs)
    out.Put(static_cast<std::uint32_t>(((count - 1) << 4) | (len - 1)), 8);
}

// Imploding with flags bit 1 (8 KiB window) and bit 2 (a literal tree).
// The trees: literals 0-63 in 7 bits, 64-191 in 9, 192-255 in 8; lengths
// and distances all in 6 bits but for the first two (5 bits) and the last
// four (7 bits).
inline std::string Implode(const std::string& data, std::uint16_t flags) {
  const int low_bits = (flags & 2) != 0 ? 7 : 6;
  const bool literal_tree = (flags & 4) != 0;
  const int min_length = literal_tree ? 3 : 2;
  std::vector<int> lit(256), six(64, 6);
  for (int i = 0; i < 256; ++i) lit[i] = i < 64 ? 7 : i < 192 ? 9 : 8;
  six[0] = six[1] = 5;
  six[60] = six[61] = six[62] = six[63] = 7;
  BitWriter out;
  if (literal_tree) PutImplodeTree(out, lit);
  PutImplodeTree(out, six);
  PutImplodeTree(out, six);
  const std::vector<std::uint32_t> lit_codes = CanonicalCodes(lit);
  const std::vector<std::uint32_t> six_codes = CanonicalCodes(six);
  for (std::size_t i = 0; i < data.size();) {
    const Match m = Longest(data, i, 64 << low_bits, min_length + 63 + 255);
    if (m.length >= min_length) {
      out.Put(0, 1);
      const int d = m.distance - 1;
      out.Put(static_cast<std::uint32_t>(d & ((1 << low_bits) - 1)), low_bits);
      out.PutCode(six_codes[d >> low_bits], six[d >> low_bits], true);
      const int len = m.length - min_length;
      const int sym = std::min(len, 63);
      out.PutCode(six_codes[sym], six[sym], true);
      if (sym == 63) out.Put(static_cast<std::uint32_t>(len - 63), 8);
      i += m.length;
      continue;
    }
    const int c = static_cast<unsigned char>(data[i++]);
    out.Put(1, 1);
    if (literal_tree)
      out.PutCode(lit_codes[c], lit[c], true);
    else
      out.Put(static_cast<std::uint32_t>(c), 8);
  }
  return out.Finish();
}

// Deflate64's length and distance of one copy in the fixed codes.
inline void PutDeflate64Copy(BitWriter& out, const std::vector<std::uint32_t>& codes,
                             const std::vector<int>& lit, const Match& m) {
  static const int kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,  15,  17,  19,  23,
                              27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
  static const int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                               2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  if (m.length >= 258) {
    out.PutCode(codes[285], 8, false);
    out.Put(static_cast<std::uint32_t>(m.length - 3), 16);
  } else {
    int k = 27;
    while (kBase[k] > m.length) --k;
    out.PutCode(codes[257 + k], lit[257 + k], false);
    out.Put(static_cast<std::uint32_t>(m.length - kBase[k]), kExtra[k]);
  }
  int dcode = 0;
  std::uint32_t base = 1;
  for (int c = 0; c < 32; ++c) {
    const int extra = c < 4 ? 0 : (c - 2) / 2;
    const std::uint32_t b = c < 4 ? c + 1 : ((2u + (c & 1)) << extra) + 1;
    if (b <= static_cast<std::uint32_t>(m.distance)) dcode = c, base = b;
  }
  out.PutCode(static_cast<std::uint32_t>(dcode), 5, false);
  out.Put(static_cast<std::uint32_t>(m.distance) - base, dcode < 4 ? 0 : (dcode - 2) / 2);
}

// Deflate64 in one fixed-code block: literals, and copies of up to 65,538
// bytes from up to 65,536 back (lengths from 258 on need code 285's 16
// extra bits; distances beyond 32,768 codes 30 and 31).
inline std::string Deflate64Fixed(const std::string& data) {
  BitWriter out;
  std::vector<int> lit(288);
  for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  const std::vector<std::uint32_t> codes = CanonicalCodes(lit);
  // Distances tried: the short ones and a few far ones.
  std::vector<int> tries;
  for (int d = 1; d <= 64; ++d) tries.push_back(d);
  for (int d : {1000, 32768, 40000, 50000, 65536}) tries.push_back(d);
  out.Put(1, 1);  // the last block
  out.Put(1, 2);  // fixed codes
  for (std::size_t i = 0; i < data.size();) {
    const Match m = Longest(data, i, 65536, 65538, tries);
    if (m.length >= 3) {
      PutDeflate64Copy(out, codes, lit, m);
      i += m.length;
      continue;
    }
    const int c = static_cast<unsigned char>(data[i++]);
    out.PutCode(codes[c], lit[c], false);
  }
  out.PutCode(codes[256], 7, false);
  return out.Finish();
}

// Raw deflate (no zlib wrapper) of data at zlib's level.
inline std::string Deflate(std::string_view data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string Bzip2(const std::string& data) {
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                           static_cast<unsigned int>(data.size()), 9, 0, 0);
  out.resize(size);
  return out;
}

// LZMA as ZIP stores it: the 4-byte header, the 5 property bytes, the
// raw data, with the end mark or without it.
inline std::string Lzma(const std::string& data, bool end_mark) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1 << 16;
  opt.ext_flags = end_mark ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                         data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos,
                         out.size());
  out.resize(pos);
  std::uint8_t props[5];
  lzma_filter plain = {LZMA_FILTER_LZMA1, &opt};
  lzma_properties_encode(&plain, props);
  std::string header = {9, 20, 5, 0};
  header.append(reinterpret_cast<const char*>(props), 5);
  return header + out;
}

inline std::string Xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

inline std::string Zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

}  // namespace morv::testenc

#endif  // MORV_ARCHIVE_DECODE_TEST_ENCODERS_H_
