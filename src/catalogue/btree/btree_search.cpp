// The search layer of the index routines: the binary search in a node,
// the search path from the root, and the steps of the traversals.
#include <bit>
#include <cstring>

#include "catalogue/btree/btree_internal.h"

namespace morv::btree_internal {

namespace {

// Keys of the catalogue's length (12 bytes) compare as two big-endian
// words, which orders them as unsigned bytes do; other lengths compare
// byte by byte.
constexpr int kWordKeyLength = 12;

std::uint64_t Big64(const Byte* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

std::uint32_t Big32(const Byte* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// The search key of 12 bytes against a stored one: <0, 0, >0.
class WordKey {
 public:
  explicit WordKey(const Byte* key) : high_(Big64(key)), low_(Big32(key + 8)) {}
  int operator()(const Byte* y) const {
    const std::uint64_t h = Big64(y);
    if (high_ != h) return high_ < h ? -1 : 1;
    const std::uint32_t l = Big32(y + 8);
    return low_ == l ? 0 : (low_ < l ? -1 : 1);
  }

 private:
  std::uint64_t high_;
  std::uint32_t low_;
};

class ByteKey {
 public:
  ByteKey(const Byte* key, int length) : key_(key), length_(static_cast<std::size_t>(length)) {}
  int operator()(const Byte* y) const { return std::memcmp(key_, y, length_); }

 private:
  const Byte* key_;
  std::size_t length_;
};

// NodeSearch with the comparison of the key buffer against a slot's key.
template <typename KeyOrder>
bool SearchNode(Area& a, const Byte* n, int& index, const KeyOrder& compare) {
  int low = 0, high = a.Count(n) - 1;
  bool found = false;
  if (high < 0) {
    index = -1;
  } else if (compare(a.Slot(n, high)) == 0) {
    index = high;
    found = true;
  } else if (compare(a.Slot(n, 0)) == 0) {
    index = 0;
    found = true;
  } else {
    while (low <= high) {
      const int middle = (low + high) / 2;
      const int c = compare(a.Slot(n, middle));
      if (c == 0) {
        index = middle;
        found = true;
        break;
      }
      if (c < 0)
        high = middle - 1;
      else
        low = middle + 1;
    }
    if (!found) index = high;
  }
  a.Set16(kSearchLow, static_cast<std::uint32_t>(low));
  a.Set16(kSearchHigh, static_cast<std::uint32_t>(high));
  return found;
}

}  // namespace

// Binary search of the key buffer in node n. Returns true when found; index
// is the matching slot, else the greatest smaller slot (-1 for none).
bool NodeSearch(Area& a, const Byte* n, int& index) {
  const Byte* key = a.KeyBuf();
  if (a.KeyLength() == kWordKeyLength) return SearchNode(a, n, index, WordKey(key));
  return SearchNode(a, n, index, ByteKey(key, a.KeyLength()));
}

// Fills the key buffer: pad over the whole key length, then at most limit
// bytes of key over its start.
void LoadKey(Area& a, std::string_view key, Byte pad, std::size_t limit) {
  const auto kl = static_cast<std::size_t>(a.KeyLength());
  std::size_t n = key.size();
  if (n > limit) n = limit;
  if (n > kl) n = kl;
  std::memset(a.KeyBuf(), pad, kl);
  if (n != 0) std::memcpy(a.KeyBuf(), key.data(), n);
  a.Set16(kSigLength, static_cast<std::uint32_t>(n));
}

// Search from the root for the key buffer, recording the path. 0 found
// (value set), 1 not found, 4 read failure, 7 path as long as the height
// factor.
int SearchPath(Area& a, std::int32_t& value) {
  a.SetDepth(0);
  a.SetCurrent(a.Root());
  // The nodes on the way are read where they are held; only the last one
  // is copied to buffer 0.
  const auto ns = static_cast<std::size_t>(a.NodeSize());
  auto settle = [&](const Byte* n) {
    if (n != a.Buf(0)) std::memcpy(a.Buf(0), n, ns);
  };
  for (;;) {
    if (a.Current() == 0) return kNotFound;
    const Byte* n = PeekNode(a);
    if (n == nullptr) return kBadIndex;
    const int depth = a.Depth() + 1;
    a.SetDepth(depth);
    if (depth >= a.Height()) {
      settle(n);
      return kTooDeep;
    }
    int index = -1;
    const bool found = NodeSearch(a, n, index);
    a.SetPath(depth - 1, a.Current(), index);
    if (found) {
      value = static_cast<std::int32_t>(a.Value(n, index));
      settle(n);
      return 0;
    }
    const std::uint32_t child = a.Child(n, index);
    if (child == 0) settle(n);
    a.SetCurrent(child);
  }
}

// The key at the top of the path stack, copied out.
void TakeKey(Area& a, std::string& key, std::int32_t& value) {
  Byte* n = a.Buf(0);
  const int i = a.PathIndex(a.Depth() - 1);
  key.assign(reinterpret_cast<const char*>(a.Slot(n, i)), static_cast<std::size_t>(a.KeyLength()));
  value = static_cast<std::int32_t>(a.Value(n, i));
}

// Reads the node of path entry i into buffer 0. 0, 4 on failure.
int ReadPathNode(Area& a, int i) {
  a.SetCurrent(a.PathPos(i));
  return ReadNode(a) == 0 ? kOk : kBadIndex;
}

// Descends from the child chosen in the top path entry to its leftmost
// or rightmost key's leaf, leaving the path at that key.
int Descend(Area& a, bool rightmost) {
  for (;;) {
    const int top = a.Depth() - 1;
    Byte* n = a.Buf(0);
    const std::uint32_t c = a.Child(n, a.PathIndex(top));
    if (top + 2 >= a.Height()) return kTooDeep;
    a.SetCurrent(c);
    if (ReadNode(a) != 0) return kBadIndex;
    n = a.Buf(0);
    const int count = a.Count(n);
    if (count == 0) return kBadIndex;  // only the root may be empty
    a.SetDepth(top + 2);
    if (a.IsLeaf(n)) {
      a.SetPath(top + 1, c, rightmost ? count - 1 : 0);
      return 0;
    }
    a.SetPath(top + 1, c, rightmost ? count - 1 : -1);
  }
}

namespace {

// Reads the node of the top path entry into buffer 0; i = its slot index.
// 0; 1 when the path is empty; 4 when the node cannot be read or the index
// does not fit it.
int ReadTop(Area& a, int& i) {
  const int depth = a.Depth();
  if (depth == 0) return kNotFound;
  if (int rc = ReadPathNode(a, depth - 1); rc != 0) return rc;
  i = a.PathIndex(depth - 1);
  return i < -1 || i >= a.Count(a.Buf(0)) ? kBadIndex : kOk;
}

}  // namespace

// Moves the path to the next key. 0 (buffer 0 holds its node), 1 after the
// last key (the path stays where it was), 4, 7.
int StepNext(Area& a) {
  int i = 0;
  if (int rc = ReadTop(a, i); rc != 0) return rc;
  const int depth = a.Depth();
  Byte* n = a.Buf(0);
  if (!a.IsLeaf(n) && !a.b[kLastMissed]) return Descend(a, false);
  if (i + 1 < a.Count(n)) {
    a.SetPathIndex(depth - 1, i + 1);
    return 0;
  }
  for (int d = depth - 1; d > 0; --d) {
    if (int rc = ReadPathNode(a, d - 1); rc != 0) return rc;
    n = a.Buf(0);
    const int j = a.PathIndex(d - 1);
    if (j < -1 || j >= a.Count(n)) return kBadIndex;
    if (j + 1 < a.Count(n)) {
      a.SetPathIndex(d - 1, j + 1);
      a.SetDepth(d);
      return 0;
    }
  }
  return kNotFound;
}

// Moves the path to the previous key; after a missed search the first step
// lands on the greatest smaller key.
int StepPrevious(Area& a) {
  int i = 0;
  if (int rc = ReadTop(a, i); rc != 0) return rc;
  const int depth = a.Depth();
  Byte* n = a.Buf(0);
  const bool missed = a.b[kLastMissed] != 0;
  if (missed && i >= 0) return 0;  // the greatest smaller key is slot i
  if (!missed && !a.IsLeaf(n)) {
    a.SetPathIndex(depth - 1, i - 1);
    return Descend(a, true);
  }
  if (!missed && i - 1 >= 0) {
    a.SetPathIndex(depth - 1, i - 1);
    return 0;
  }
  for (int d = depth - 1; d > 0; --d) {
    const int j = a.PathIndex(d - 1);
    if (j >= 0) {
      if (int rc = ReadPathNode(a, d - 1); rc != 0) return rc;
      if (j >= a.Count(a.Buf(0))) return kBadIndex;
      a.SetDepth(d);
      return 0;
    }
  }
  return kNotFound;
}

bool PrefixMatches(Area& a) {
  Byte* n = a.Buf(0);
  const int i = a.PathIndex(a.Depth() - 1);
  return std::memcmp(a.Slot(n, i), a.KeyBuf(), a.F16(kSigLength)) == 0;
}

}  // namespace morv::btree_internal
