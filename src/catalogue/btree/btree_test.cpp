#include "catalogue/btree/btree.h"
#include "catalogue/btree/node_cache.h"
#include "catalogue/btree/test_support.h"
#include "dos/fileutil/test_tempdir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace morv {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr int kKl = 12, kOrd = 20, kHf = 9, kNs = 810, kSs = 20;

std::uint32_t U32(const std::string& b, std::size_t off) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[off])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[off + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[off + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[off + 3])) << 24;
}
unsigned U16(const std::string& b, std::size_t off) {
  return static_cast<unsigned char>(b[off]) |
         static_cast<unsigned>(static_cast<unsigned char>(b[off + 1])) << 8;
}
void Put32(std::string& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, std::size_t off, unsigned v) {
  b[off] = static_cast<char>(v);
  b[off + 1] = static_cast<char>(v >> 8);
}

// Node images for crafted files.
struct RawNode {
  std::uint32_t own = 0, left = 0;
  std::vector<std::tuple<std::string, std::int32_t, std::uint32_t>> slots;
};
std::string Header(std::uint32_t next, std::uint32_t root, std::uint32_t free_head,
                   unsigned kl = kKl, unsigned order = kOrd) {
  std::string h(16, '\0');
  Put32(h, 0, next);
  Put32(h, 4, root);
  Put32(h, 8, free_head);
  Put16(h, 12, kl);
  Put16(h, 14, order);
  return h;
}
std::string NodeBytes(const RawNode& n) {
  std::string b(kNs, '\0');
  Put32(b, 0, n.own);
  Put32(b, 4, n.left);
  Put16(b, 8, static_cast<unsigned>(n.slots.size()));
  for (std::size_t i = 0; i < n.slots.size(); ++i) {
    const auto& [k, v, r] = n.slots[i];
    std::string key = k;
    key.resize(kKl, ' ');
    b.replace(10 + i * kSs, kKl, key);
    Put32(b, 10 + i * kSs + kKl, static_cast<std::uint32_t>(v));
    Put32(b, 10 + i * kSs + kKl + 4, r);
  }
  return b;
}
std::uint32_t Pos(int k) { return 16 + static_cast<std::uint32_t>(k) * kNs; }

// Byte-level check of an index file, independent of the routines under
// test: an iterative in-order walk with an explicit stack, bounded by the
// node count, then the free list.
class IndexChecker {
 public:
  using Keys = std::vector<std::pair<std::string, std::int32_t>>;
  IndexChecker(const std::string& bytes, Keys* keys) : bytes_(bytes), keys_(keys) {}

  std::vector<std::string> Run() {
    if (bytes_.size() < 16) return {"short header"};
    root_ = U32(bytes_, 4);
    if (U16(bytes_, 12) != kKl || U16(bytes_, 14) != kOrd) bad_.push_back("parameters");
    if (U32(bytes_, 0) != bytes_.size()) bad_.push_back("next free != file length");
    if (root_ != 0) {
      if (!Grid(root_)) return {"root off grid"};
      stack_.push_back({root_, 1, -1});
      seen_.insert(root_);
    }
    while (!stack_.empty() && bad_.size() < 20) Step();
    FreeList(U32(bytes_, 8));
    if (bad_.empty() && seen_.size() != (bytes_.size() - 16) / kNs) bad_.push_back("lost nodes");
    return bad_;
  }

 private:
  struct Frame {
    std::uint32_t pos;
    int depth;
    int i;
  };

  bool Grid(std::uint32_t p) const {
    return p >= 16 && (p - 16) % kNs == 0 && p + kNs <= bytes_.size();
  }
  // Key i of the node at p, in key order after the last one.
  void Key(std::uint32_t p, unsigned i) {
    std::string k = bytes_.substr(p + 10 + i * kSs, kKl);
    if (have_last_ && !(last_ < k)) bad_.push_back("order");
    last_ = k;
    have_last_ = true;
    if (keys_)
      keys_->emplace_back(k, static_cast<std::int32_t>(U32(bytes_, p + 10 + i * kSs + 12)));
  }
  // The first visit of a node: its own fields; a leaf is done then. False
  // when the node is done.
  bool FirstVisit(const Frame& f, unsigned count, bool leaf) {
    const std::uint32_t p = f.pos;
    if (U32(bytes_, p) != p) bad_.push_back("own position");
    if (count > 2 * kOrd) {
      bad_.push_back("count");
      return false;
    }
    if (p != root_ && count < kOrd) bad_.push_back("underfull node");
    if (p == root_ && count == 0) bad_.push_back("empty root");
    if (!leaf) return true;
    if (leaf_depth_ == -1) leaf_depth_ = f.depth;
    if (leaf_depth_ != f.depth) bad_.push_back("leaf depth");
    for (unsigned i = 0; i < count; ++i) {
      if (U32(bytes_, p + 10 + i * kSs + 16) != 0) bad_.push_back("leaf child");
      Key(p, i);
    }
    return false;
  }
  // Inner node: child i (leftmost for -1), then key i + 1.
  void Step() {
    Frame& f = stack_.back();
    const std::uint32_t p = f.pos;
    const unsigned count = U16(bytes_, p + 8);
    if (f.i == -1 && !FirstVisit(f, count, U32(bytes_, p + 4) == 0)) {
      stack_.pop_back();
      return;
    }
    if (f.i >= static_cast<int>(count)) {
      stack_.pop_back();
      return;
    }
    if (f.i >= 0) Key(p, static_cast<unsigned>(f.i));
    const std::uint32_t c = f.i < 0 ? U32(bytes_, p + 4) : U32(bytes_, p + 10 + f.i * kSs + 16);
    const int depth = f.depth;
    ++f.i;
    if (!Grid(c) || !seen_.insert(c).second) {
      bad_.push_back("child");
      return;
    }
    stack_.push_back({c, depth + 1, -1});
  }
  // Free list: on the grid, no node twice, none in the tree.
  void FreeList(std::uint32_t p) {
    while (p != 0 && bad_.size() < 20) {
      if (!Grid(p) || !seen_.insert(p).second) {
        bad_.push_back("free list");
        return;
      }
      if (U32(bytes_, p) != p) bad_.push_back("free own position");
      p = U32(bytes_, p + 4);
    }
  }

  const std::string& bytes_;
  Keys* keys_;
  std::vector<std::string> bad_;
  std::set<std::uint32_t> seen_;
  std::vector<Frame> stack_;
  std::uint32_t root_ = 0;
  int leaf_depth_ = -1;
  std::string last_;
  bool have_last_ = false;
};

// Returns the problems of an index file; fills keys in key order.
std::vector<std::string> CheckIndex(const std::string& bytes,
                                    std::vector<std::pair<std::string, std::int32_t>>* keys) {
  return IndexChecker(bytes, keys).Run();
}

class BtreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("btree-test");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/MORV.NDX";
    wa_.assign(static_cast<std::size_t>(BtreeSize(kKl, kOrd, kHf)) + 1, 0);
  }
  void TearDown() override {
    BtreeClose(wa_.data());
    fs::remove_all(dir_);
  }
  std::int16_t Open() { return BtreeOpen(path_, kKl, kOrd, kHf, wa_.data()); }
  std::int16_t Insert(const std::string& key, std::int32_t v) {
    return BtreeInsert(key, wa_.data(), v);
  }
  std::string Bytes() { return ReadAll(path_); }
  static std::string Key(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "K%011d", i);
    return b;
  }
  std::vector<std::pair<std::string, std::int32_t>> Walk() {
    std::vector<std::pair<std::string, std::int32_t>> out;
    std::string k;
    std::int32_t v = 0;
    for (int rc = BtreeFindPrefix(0, k, wa_.data(), v); rc == 0; rc = BtreeNext(k, wa_.data(), v)) {
      out.emplace_back(k, v);
      if (out.size() > 10'000'000) break;
    }
    return out;
  }
  std::string dir_, path_;
  std::vector<WorkWord> wa_;
};

TEST(BtreeSizeTest, CatalogueParameters) {
  EXPECT_EQ(BtreeSize(12, 20, 9), 1721);
  // node size 10 + 2 * 2 * 12 = 58; (136 + 4 + 12 + 232 + 1) / 2.
  EXPECT_EQ(BtreeSize(4, 2, 2), 192);
}

struct SizeCase {
  std::int16_t key_length, order, height;
  std::int16_t words;
};

// Odd byte counts round up to whole words; a work area above 32,767 bytes
// is still counted in unsigned 16-bit words.
TEST(BtreeSizeTest, OddParametersAndLargeAreas) {
  const SizeCase cases[] = {
      // node 850; 136 + 13 + 54 + 3400 = 3603 bytes -> 1802 words.
      {13, 20, 9, 1802},
      // node 88; 136 + 5 + 18 + 352 = 511 bytes -> 256 words.
      {5, 3, 3, 256},
      // node 8650; 136 + 100 + 54 + 34600 = 34890 bytes -> 17445 words.
      {100, 40, 9, 17445},
      // node 58; 136 + 4 + 18 + 232 = 390 bytes -> 195 words.
      {4, 2, 3, 195},
  };
  for (const SizeCase& c : cases)
    EXPECT_EQ(BtreeSize(c.key_length, c.order, c.height), c.words)
        << c.key_length << "/" << c.order << "/" << c.height;
}

// A work area of exactly BtreeSize words holds the whole layout: filling
// nodes and splitting them stays inside it (the sanitizer watches the end).
TEST(BtreeSizeTest, LayoutFitsTheCountedWords) {
  const SizeCase cases[] = {{13, 20, 9, 0}, {5, 3, 3, 0}, {100, 40, 9, 0}, {1, 1, 2, 0}};
  const std::string dir = MakeTempDir("btree-size");
  ASSERT_FALSE(dir.empty());
  for (const SizeCase& c : cases) {
    const std::string path = dir + "/I" + std::to_string(c.key_length);
    auto* wa = new WorkWord[static_cast<std::size_t>(BtreeSize(c.key_length, c.order, c.height))]();
    ASSERT_EQ(BtreeOpen(path, c.key_length, c.order, c.height, wa), 0);
    const int keys = c.height <= 2 ? 2 * c.order : 4 * c.order + 1;
    for (int i = 0; i < keys; ++i) {
      std::string key(static_cast<std::size_t>(c.key_length), 'k');
      key[0] = static_cast<char>('A' + i % 26);
      if (c.key_length > 1) key[1] = static_cast<char>('A' + i / 26);
      std::int32_t v = i;
      EXPECT_EQ(BtreeInsert(key, wa, v), 0) << c.key_length << " key " << i;
    }
    EXPECT_EQ(BtreeClose(wa), 0);
    delete[] wa;
  }
  fs::remove_all(dir);
}

TEST_F(BtreeTest, NewFileIsExactlySixteenHeaderBytes) {
  ASSERT_EQ(Open(), 0);
  const unsigned char want[16] = {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0x14, 0};
  EXPECT_EQ(Bytes(), std::string(reinterpret_cast<const char*>(want), 16));
  EXPECT_EQ(BtreeClose(wa_.data()), 0);
  EXPECT_EQ(BtreeClose(wa_.data()), -1);
}

TEST_F(BtreeTest, ReopenWritesNothingAndCloseWritesNothing) {
  ASSERT_EQ(Open(), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Insert(Key(i * 7 % 100), i), 0);
  ASSERT_EQ(BtreeClose(wa_.data()), 0);
  const std::string before = Bytes();
  const auto mtime = fs::last_write_time(path_);
  ASSERT_EQ(Open(), 0);
  std::int32_t v = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(BtreeFind(Key(i * 7 % 100), wa_.data(), v), 0);
    EXPECT_EQ(v, i);
  }
  EXPECT_EQ(BtreeClose(wa_.data()), 0);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(fs::last_write_time(path_), mtime);
}

TEST_F(BtreeTest, ShortFilesAreRefusedAndLeftClosed) {
  for (int n = 0; n <= 15; ++n) {
    WriteAll(path_, Header(16, 0, 0).substr(0, static_cast<std::size_t>(n)));
    EXPECT_EQ(Open(), 4) << n;
    EXPECT_EQ(BtreeClose(wa_.data()), -1) << n;
    EXPECT_EQ(Bytes().size(), static_cast<std::size_t>(n));
  }
}

TEST_F(BtreeTest, HeaderWithOtherParametersOrOffGridIsRefused) {
  const std::string cases[] = {
      Header(16, 0, 0, 10, 20), Header(16, 0, 0, 12, 19),
      Header(17, 0, 0),     // next free off the grid
      Header(16, 16, 0),    // root beyond the next free position
      Header(826, 20, 0),   // root off the grid
      Header(826, 0, 826),  // free head beyond the file
  };
  for (const auto& h : cases) {
    WriteAll(path_, h + std::string(kNs, '\0'));
    EXPECT_EQ(Open(), 4);
    EXPECT_EQ(BtreeClose(wa_.data()), -1);
  }
}

TEST_F(BtreeTest, UnopenableFileIsNotEmptied) {
  EXPECT_EQ(BtreeOpen(dir_ + "/nodir/MORV.NDX", kKl, kOrd, kHf, wa_.data()), 3);
  EXPECT_EQ(BtreeOpen(dir_, kKl, kOrd, kHf, wa_.data()), 3);  // a directory
  EXPECT_TRUE(fs::is_directory(dir_));
  // A file that can be read but not written: only the permission stands in
  // the way (the directory is open to everyone).
  WriteAll(path_, Header(16, 0, 0));
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(testdir::AsOrdinaryUser([&] {
    CHECK_EQ_OR_FAIL(Open(), 3);
    return true;
  }));
  EXPECT_EQ(Bytes(), Header(16, 0, 0));
}

TEST_F(BtreeTest, LongNameIsOpenedInFullAndKeptCut) {
  std::string sub = dir_ + "/" + std::string(70, 'd');
  fs::create_directory(sub);
  path_ = sub + "/MORV.NDX";
  ASSERT_GT(path_.size(), 64u);
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(fs::exists(path_));
  const char* name = reinterpret_cast<const char*>(wa_.data()) + 1;
  EXPECT_EQ(std::string(name), path_.substr(0, 64));
  ASSERT_EQ(Insert("A", 1), 0);
  EXPECT_EQ(Bytes().size(), 826u);
}

TEST_F(BtreeTest, FirstKeyMakesOneLeafAtSixteen) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Insert("0123456789AB", 1), 0);
  const std::string b = Bytes();
  ASSERT_EQ(b.size(), 826u);
  EXPECT_EQ(U32(b, 0), 826u);
  EXPECT_EQ(U32(b, 4), 16u);
  EXPECT_EQ(U32(b, 8), 0u);
  EXPECT_EQ(U32(b, 16), 16u);
  EXPECT_EQ(U32(b, 20), 0u);
  EXPECT_EQ(U16(b, 24), 1u);
  EXPECT_EQ(b.substr(26, 12), "0123456789AB");
  EXPECT_EQ(U32(b, 38), 1u);
  EXPECT_EQ(U32(b, 42), 0u);
}

TEST_F(BtreeTest, FortyFirstKeySplitsTheRootLeaf) {
  ASSERT_EQ(Open(), 0);
  // Insert in a scattered order so the split is not just an append.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Insert(Key((i * 17) % 41), i), 0);
  EXPECT_EQ(Bytes().size(), 826u);
  int missing = -1;
  for (int i = 0; i < 41; ++i) {
    std::int32_t v;
    if (BtreeFind(Key(i), wa_.data(), v) == 1) missing = i;
  }
  ASSERT_GE(missing, 0);
  ASSERT_EQ(Insert(Key(missing), 99), 0);
  const std::string b = Bytes();
  ASSERT_EQ(b.size(), 2446u);
  EXPECT_EQ(U32(b, 0), 2446u);
  EXPECT_EQ(U32(b, 4), 1636u);
  EXPECT_EQ(U16(b, 16 + 8), 20u);
  EXPECT_EQ(U16(b, 826 + 8), 20u);
  EXPECT_EQ(U32(b, 826), 826u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(b.substr(16 + 10 + i * kSs, kKl), Key(i));
    EXPECT_EQ(b.substr(826 + 10 + i * kSs, kKl), Key(21 + i));
  }
  EXPECT_EQ(U32(b, 1636), 1636u);
  EXPECT_EQ(U32(b, 1636 + 4), 16u);
  EXPECT_EQ(U16(b, 1636 + 8), 1u);
  EXPECT_EQ(b.substr(1636 + 10, kKl), Key(20));
  EXPECT_EQ(U32(b, 1636 + 10 + 16), 826u);
  EXPECT_TRUE(CheckIndex(b, nullptr).empty());
}

// Fills the root leaf with keys 10, 12, ..., 88 and splits it with one more.
class SplitTest : public BtreeTest,
                  public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

TEST_P(SplitTest, MedianRule) {
  const auto [extra, lower_last, median] = GetParam();
  ASSERT_EQ(Open(), 0);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Insert(Key(10 + 2 * i), i), 0);
  ASSERT_EQ(Insert(Key(extra), 500), 0);
  const std::string b = Bytes();
  EXPECT_EQ(b.substr(16 + 10 + 19 * kSs, kKl), Key(lower_last));
  EXPECT_EQ(b.substr(1636 + 10, kKl), Key(median));
  std::vector<std::pair<std::string, std::int32_t>> keys;
  EXPECT_TRUE(CheckIndex(b, &keys).empty());
  EXPECT_EQ(keys.size(), 41u);
}
// Smallest: the new key joins the lower half and former slot 19 (key 48)
// moves up. Largest: it ends the upper half and former slot 20 (key 50)
// moves up. A middle key in either half.
INSTANTIATE_TEST_SUITE_P(Cases, SplitTest,
                         ::testing::Values(std::make_tuple(1, 46, 48), std::make_tuple(99, 48, 50),
                                           std::make_tuple(47, 47, 48), std::make_tuple(49, 48, 49),
                                           std::make_tuple(51, 48, 50)));

TEST_F(BtreeTest, NodesLieOnTheGrid) {
  ASSERT_EQ(Open(), 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) Insert(Key(static_cast<int>(rng() % 100000)), i);
  const std::string b = Bytes();
  ASSERT_EQ((b.size() - 16) % kNs, 0u);
  for (std::size_t p = 16; p < b.size(); p += kNs) EXPECT_EQ(U32(b, p), p);
  EXPECT_TRUE(CheckIndex(b, nullptr).empty());
}

TEST_F(BtreeTest, DuplicateWritesNothingAndReturnsStoredValue) {
  ASSERT_EQ(Open(), 0);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(Insert(Key(i), 1000 + i), 0);
  const std::string before = Bytes();
  std::int32_t v = -5;
  EXPECT_EQ(BtreeInsert(Key(33), wa_.data(), v), 2);
  EXPECT_EQ(v, 1033);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(BtreeTest, ShortKeysArePaddedWithBlanksLongKeysCut) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Insert("ABC", 7), 0);
  std::int32_t v = 0;
  EXPECT_EQ(BtreeInsert("ABC         ", wa_.data(), v), 2);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(Bytes().substr(26, 12), "ABC         ");
  ASSERT_EQ(Insert("0123456789ABCDEF", 8), 0);
  EXPECT_EQ(BtreeFind("0123456789AB", wa_.data(), v), 0);
  EXPECT_EQ(v, 8);
  EXPECT_EQ(BtreeFind("ABC", wa_.data(), v), 0);
  EXPECT_EQ(v, 7);
}

TEST_F(BtreeTest, HighBytesSortLast) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Insert(std::string("\x80", 1), 1), 0);
  ASSERT_EQ(Insert(std::string("\x7F", 1), 2), 0);
  ASSERT_EQ(Insert(std::string("\xFF", 1), 3), 0);
  ASSERT_EQ(Insert(std::string("A", 1), 4), 0);
  auto keys = Walk();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].second, 4);
  EXPECT_EQ(keys[1].second, 2);
  EXPECT_EQ(keys[2].second, 1);
  EXPECT_EQ(keys[3].second, 3);
}

using Entries = std::vector<std::pair<std::string, std::int32_t>>;
Entries Flat(const std::map<std::string, std::int32_t>& m) { return Entries(m.begin(), m.end()); }

// A chain of single-key inner nodes over one leaf, levels deep.
std::string Chain(int levels) {
  std::string f = Header(Pos(levels), Pos(0), 0);
  for (int k = 0; k < levels; ++k) {
    RawNode n;
    n.own = Pos(k);
    n.left = k + 1 < levels ? Pos(k + 1) : 0;
    n.slots.emplace_back("M", k, k + 1 < levels ? Pos(k + 1) : 0);
    f += NodeBytes(n);
  }
  return f;
}

TEST_F(BtreeTest, NinthLevelGivesCodeSeven) {
  WriteAll(path_, Chain(8));
  ASSERT_EQ(Open(), 0);
  std::int32_t v = 0;
  EXPECT_EQ(BtreeFind("A", wa_.data(), v), 1);  // eight levels are searched
  BtreeClose(wa_.data());
  WriteAll(path_, Chain(9));
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(BtreeFind("A", wa_.data(), v), 7);
  const std::string before = Bytes();
  v = 1;
  EXPECT_EQ(BtreeInsert("A", wa_.data(), v), 7);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(BtreeTest, SplitTakesFreeNodesFirst) {
  // A root leaf of 40 keys at 16 and two free nodes: 1636 -> 826 -> end.
  RawNode root;
  root.own = Pos(0);
  for (int i = 0; i < 40; ++i) root.slots.emplace_back(Key(2 * i), i, 0);
  RawNode f1{Pos(1), 0, {}}, f2{Pos(2), Pos(1), {}};
  WriteAll(path_, Header(Pos(3), Pos(0), Pos(2)) + NodeBytes(root) + NodeBytes(f1) + NodeBytes(f2));
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Insert(Key(1), 77), 0);
  const std::string b = Bytes();
  EXPECT_EQ(b.size(), static_cast<std::size_t>(Pos(3)));  // the file did not grow
  EXPECT_EQ(U32(b, 0), Pos(3));
  EXPECT_EQ(U32(b, 8), 0u);      // both free nodes taken
  EXPECT_EQ(U32(b, 4), Pos(1));  // the second one became the root
  EXPECT_EQ(U32(b, Pos(1) + 4), Pos(0));
  EXPECT_EQ(U32(b, Pos(1) + 10 + 16), Pos(2));  // upper half in the first one
  EXPECT_TRUE(CheckIndex(b, nullptr).empty());
}

// A free list whose head is the root (a damaged file) is not taken: the
// split that needs a node fails with 6 instead of writing over the root.
TEST_F(BtreeTest, FreeListNamingTheRootIsRefused) {
  RawNode root;
  root.own = Pos(0);
  for (int i = 0; i < 40; ++i) root.slots.emplace_back(Key(2 * i), i, 0);
  WriteAll(path_, Header(Pos(1), Pos(0), Pos(0)) + NodeBytes(root));
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Insert(Key(1), 77), 6);
  const std::string b = Bytes();
  EXPECT_EQ(U32(b, 4), Pos(0));
  EXPECT_EQ(U32(b, 8), Pos(0));
  EXPECT_EQ(b.size(), static_cast<std::size_t>(Pos(1)));
}

TEST_F(BtreeTest, RootIsReadFromFileUntilThisRunWritesIt) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Insert("AAAA", 1), 0);
  ASSERT_EQ(BtreeClose(wa_.data()), 0);
  ASSERT_EQ(Open(), 0);
  // Change the stored value behind the work area's back: the first search
  // after opening sees it.
  std::string b = Bytes();
  Put32(b, 26 + 12, 42);
  WriteAll(path_, b);
  std::int32_t v = 0;
  ASSERT_EQ(BtreeFind("AAAA", wa_.data(), v), 0);
  EXPECT_EQ(v, 42);
  // Once this run wrote the root, it is served from the cache.
  ASSERT_EQ(Insert("BBBB", 2), 0);
  b = Bytes();
  Put32(b, 26 + 12, 43);
  WriteAll(path_, b);
  ASSERT_EQ(BtreeFind("AAAA", wa_.data(), v), 0);
  EXPECT_EQ(v, 42);
}

TEST_F(BtreeTest, ShrunkRootGoesOnTheFreeListAndIsReadBack) {
  ASSERT_EQ(Open(), 0);
  for (int i = 0; i < 41; ++i) ASSERT_EQ(Insert(Key(i), i), 0);
  ASSERT_EQ(U32(Bytes(), 4), 1636u);
  std::int32_t v = 0;
  ASSERT_EQ(BtreeDelete(Key(0), wa_.data(), v), 0);
  EXPECT_EQ(v, 0);
  std::string b = Bytes();
  // The two leaves merged into 16; 826 and the old root 1636 are free.
  EXPECT_EQ(U32(b, 4), 16u);
  EXPECT_EQ(U16(b, 16 + 8), 40u);
  EXPECT_EQ(U32(b, 8), 1636u);
  EXPECT_EQ(U32(b, 1636 + 4), 826u);
  EXPECT_TRUE(CheckIndex(b, nullptr).empty());
  // The next split takes 1636 (read from the file), then 826.
  ASSERT_EQ(Insert(Key(0), 0), 0);
  b = Bytes();
  EXPECT_EQ(U32(b, 8), 0u);
  EXPECT_EQ(U32(b, 4), 826u);
  EXPECT_EQ(U32(b, 826 + 10 + 16), 1636u);
  EXPECT_EQ(b.size(), 2446u);
  EXPECT_TRUE(CheckIndex(b, nullptr).empty());
}

TEST_F(BtreeTest, TraversalAndPrefixSearch) {
  ASSERT_EQ(Open(), 0);
  std::map<std::string, std::int32_t> model;
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X%04u", static_cast<unsigned>(rng() % 300),
                  static_cast<unsigned>(rng() % 1001));
    if (Insert(b, i) == 0) model[b] = i;
  }
  auto walk = Walk();
  ASSERT_EQ(walk.size(), model.size());
  EXPECT_TRUE(walk == Flat(model));
  // Backwards from the end.
  std::string k(12, '\xFF');
  std::int32_t v = 0;
  ASSERT_EQ(BtreeFind(k, wa_.data(), v), 1);
  auto it = model.rbegin();
  int n = 0;
  while (BtreePrevious(k, wa_.data(), v) == 0) {
    ASSERT_NE(it, model.rend());
    EXPECT_EQ(k, it->first);
    EXPECT_EQ(v, it->second);
    ++it;
    ++n;
  }
  EXPECT_EQ(n, static_cast<int>(model.size()));
  // Previous after a missed find gives the greatest smaller key; after a
  // hit, the key before it.
  for (int probe = 0; probe < 200; ++probe) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X%04u", static_cast<unsigned>(rng() % 300),
                  static_cast<unsigned>(rng() % 1001));
    auto lb = model.lower_bound(b);
    int rc = BtreeFind(b, wa_.data(), v);
    EXPECT_EQ(rc == 0, lb != model.end() && lb->first == b);
    std::string got;
    rc = BtreePrevious(got, wa_.data(), v);
    if (lb == model.begin()) {
      EXPECT_EQ(rc, 1);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(got, std::prev(lb)->first);
    }
  }
  // Every key of one CRC through the prefix routines.
  for (unsigned crc = 0; crc < 300; crc += 37) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", crc);
    std::vector<std::string> want, got;
    for (auto i = model.lower_bound(b); i != model.end() && i->first.compare(0, 8, b) == 0; ++i)
      want.push_back(i->first);
    std::string key = b;
    for (int rc = BtreeFindPrefix(8, key, wa_.data(), v); rc == 0;
         rc = BtreeNextPrefix(key, wa_.data(), v))
      got.push_back(key);
    EXPECT_EQ(got, want) << b;
  }
}

TEST_F(BtreeTest, RandomisedAgainstModel) {
  ASSERT_EQ(Open(), 0);
  std::map<std::string, std::int32_t> model;
  std::mt19937_64 rng(20261222);
  auto random_key = [&](int space) {
    std::string k(12, ' ');
    std::uint64_t r = rng() % static_cast<std::uint64_t>(space);
    for (int i = 0; i < 12; ++i) {
      k[i] = static_cast<char>("0189AZaz\x7F\x80\xC3\xFF"[r % 12]);
      r /= 12;
    }
    return k;
  };
  const int kOps = 200000;
  for (int op = 0; op < kOps; ++op) {
    // Grow, then shrink, then grow again, so merges and the free list are
    // exercised as well as splits.
    const int phase = op * 3 / kOps;
    const bool insert = (rng() % 100) < (phase == 1 ? 30u : 65u);
    const std::string k = random_key(60000);
    std::int32_t v = op;
    if (insert) {
      const int rc = BtreeInsert(k, wa_.data(), v);
      auto it = model.find(k);
      if (it == model.end()) {
        ASSERT_EQ(rc, 0);
        model[k] = op;
      } else {
        ASSERT_EQ(rc, 2);
        ASSERT_EQ(v, it->second);
      }
    } else {
      const int rc = BtreeDelete(k, wa_.data(), v);
      auto it = model.find(k);
      if (it == model.end()) {
        ASSERT_EQ(rc, 1);
      } else {
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(v, it->second);
        model.erase(it);
      }
    }
    if (op % 25000 == 24999) {
      std::vector<std::pair<std::string, std::int32_t>> keys;
      const auto bad = CheckIndex(Bytes(), &keys);
      ASSERT_TRUE(bad.empty()) << op << ": " << bad.front();
      ASSERT_EQ(keys.size(), model.size());
      ASSERT_TRUE(keys == Flat(model));
    }
  }
  ASSERT_EQ(BtreeClose(wa_.data()), 0);
  ASSERT_EQ(Open(), 0);
  for (const auto& [k, want] : model) {
    std::int32_t v = 0;
    ASSERT_EQ(BtreeFind(k, wa_.data(), v), 0);
    ASSERT_EQ(v, want);
  }
  // Empty the tree completely: the root goes, every node is free.
  for (const auto& [k, want] : model) {
    std::int32_t v = 0;
    ASSERT_EQ(BtreeDelete(k, wa_.data(), v), 0);
  }
  const std::string b = Bytes();
  EXPECT_EQ(U32(b, 4), 0u);
  EXPECT_TRUE(CheckIndex(b, nullptr).empty());
  // Free nodes are taken before the file grows.
  const auto size = b.size();
  int grown_at = -1;
  for (int i = 0; i < 2000 && grown_at < 0; ++i) {
    ASSERT_EQ(Insert(Key(i), i), 0);
    if (fs::file_size(path_) > size) {
      grown_at = i;
      EXPECT_EQ(U32(ReadAll(path_).substr(0, 16), 8), 0u);
    }
  }
  EXPECT_TRUE(grown_at < 0 || grown_at > 100) << grown_at;
  EXPECT_TRUE(CheckIndex(Bytes(), nullptr).empty());
}

TEST_F(BtreeTest, ReadOnlyOpenNeverCreatesOrWrites) {
  EXPECT_EQ(BtreeOpenReadOnly(path_, kKl, kOrd, kHf, wa_.data()), 3);
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Insert("X", 1), 0);
  ASSERT_EQ(BtreeClose(wa_.data()), 0);
  const std::string before = Bytes();
  ASSERT_EQ(BtreeOpenReadOnly(path_, kKl, kOrd, kHf, wa_.data()), 0);
  std::int32_t v = 0;
  EXPECT_EQ(BtreeFind("X", wa_.data(), v), 0);
  EXPECT_EQ(v, 1);
  v = 2;
  EXPECT_EQ(BtreeInsert("Y", wa_.data(), v), 6);
  EXPECT_EQ(Bytes(), before);
  // The failed write left nothing behind in the work area either.
  EXPECT_EQ(BtreeFind("Y", wa_.data(), v), 1);
  EXPECT_EQ(BtreeClose(wa_.data()), 0);
}

TEST_F(BtreeTest, ReaderFollowsNodesAppendedAfterItOpened) {
  ASSERT_EQ(Open(), 0);
  for (int i = 0; i < 41; ++i) ASSERT_EQ(Insert(Key(i), i), 0);
  std::vector<WorkWord> reader(wa_.size(), 0);
  ASSERT_EQ(BtreeOpenReadOnly(path_, kKl, kOrd, kHf, reader.data()), 0);
  // The right leaf splits; the root stays where it was.
  for (int i = 41; i < 70; ++i) ASSERT_EQ(Insert(Key(i), i), 0);
  ASSERT_EQ(U32(Bytes(), 4), 1636u);
  ASSERT_GT(Bytes().size(), 2446u);
  std::int32_t v = 0;
  for (int i = 0; i < 70; ++i) {
    ASSERT_EQ(BtreeFind(Key(i), reader.data(), v), 0) << i;
    EXPECT_EQ(v, i);
  }
  EXPECT_EQ(BtreeClose(reader.data()), 0);
}

TEST_F(BtreeTest, FullDiskGivesCodesFiveAndSix) {
  {
    FileSizeLimit limit(10);
    EXPECT_EQ(Open(), 5);
  }
  EXPECT_EQ(BtreeClose(wa_.data()), 0);  // code 5 leaves the file open
  fs::remove(path_);
  ASSERT_EQ(Open(), 0);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Insert(Key(i), i), 0);
  {
    // Room for both halves of the split, not for the new root.
    FileSizeLimit limit(1636 + 100);
    EXPECT_EQ(Insert(Key(40), 40), 6);
  }
  const std::string b = Bytes();
  EXPECT_EQ(U32(b, 4), 16u);  // the header still names the old root
  EXPECT_EQ(U16(b, 16 + 8), 20u);
}

// Every operation on a damaged file ends with a code.
void Exercise(std::vector<WorkWord>& wa, const std::string& path, std::mt19937& rng) {
  if (BtreeOpen(path, kKl, kOrd, kHf, wa.data()) != 0) return;
  std::int32_t v = 0;
  std::string k;
  for (int i = 0; i < 40; ++i) {
    std::string key = "K" + std::to_string(rng() % 1000);
    switch (rng() % 5) {
      case 0:
        v = i;
        BtreeInsert(key, wa.data(), v);
        break;
      case 1:
        BtreeFind(key, wa.data(), v);
        break;
      case 2:
        BtreeDelete(key, wa.data(), v);
        break;
      case 3: {
        k = key;
        int n = 0;
        for (int rc = BtreeFindPrefix(1, k, wa.data(), v); rc == 0 && n < 400;
             rc = BtreeNextPrefix(k, wa.data(), v))
          ++n;
        break;
      }
      default: {
        BtreeFind(key, wa.data(), v);
        for (int n = 0; n < 400 && BtreePrevious(k, wa.data(), v) == 0; ++n) {
        }
      }
    }
  }
  BtreeClose(wa.data());
}

TEST_F(BtreeTest, CorruptedFilesGiveCodes) {
  // A sound tree of three levels to damage.
  ASSERT_EQ(Open(), 0);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(Insert(Key((i * 7919) % 2000), i), 0);
  BtreeClose(wa_.data());
  const std::string good = Bytes();
  const std::size_t nodes = (good.size() - 16) / kNs;
  std::mt19937 rng(11);
  std::int32_t v = 0;

  // Key count 65,535 in the root: the search fails with 4, a change with 4.
  std::string b = good;
  Put16(b, U32(good, 4) + 8, 65535);
  WriteAll(path_, b);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(BtreeFind(Key(5), wa_.data(), v), 4);
  v = 1;
  EXPECT_EQ(BtreeInsert("new", wa_.data(), v), 4);
  BtreeClose(wa_.data());

  // A child pointing back at the root: a search ends with 7 or 4.
  b = good;
  const std::uint32_t root = U32(good, 4);
  const std::uint32_t child = U32(good, root + 4);
  Put32(b, child + 4, root);
  WriteAll(path_, b);
  ASSERT_EQ(Open(), 0);
  int rc = BtreeFind(Key(0), wa_.data(), v);
  EXPECT_TRUE(rc == 7 || rc == 4) << rc;
  BtreeClose(wa_.data());

  // A node whose own position is wrong, or that lies beyond the file.
  b = good;
  Put32(b, child, child + kNs);
  WriteAll(path_, b);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(BtreeFind(Key(0), wa_.data(), v), 4);
  BtreeClose(wa_.data());
  WriteAll(path_, good.substr(0, good.size() - 100));
  ASSERT_EQ(Open(), 0);
  int fails = 0;
  for (int i = 0; i < 2000; ++i) fails += BtreeFind(Key(i), wa_.data(), v) == 4;
  EXPECT_GT(fails, 0);
  BtreeClose(wa_.data());

  // A free list that loops on itself is followed one node at a time.
  b = good + NodeBytes(RawNode{static_cast<std::uint32_t>(good.size()), 0, {}});
  Put32(b, good.size() + 4, static_cast<std::uint32_t>(good.size()));
  Put32(b, 0, static_cast<std::uint32_t>(b.size()));
  Put32(b, 8, static_cast<std::uint32_t>(good.size()));
  WriteAll(path_, b);
  Exercise(wa_, path_, rng);

  // Truncated nodes, random bytes over random nodes, random files.
  for (int round = 0; round < 300; ++round) {
    b = good;
    switch (round % 3) {
      case 0:
        b.resize(16 + (rng() % (b.size() - 16)));
        break;
      case 1:
        for (int j = 0; j < 3; ++j) {
          std::size_t p = 16 + (rng() % nodes) * kNs + rng() % kNs;
          for (int q = 0; q < 4 && p + q < b.size(); ++q) b[p + q] = static_cast<char>(rng());
        }
        break;
      default:
        b = Header(static_cast<std::uint32_t>(16 + (rng() % 5) * kNs),
                   Pos(static_cast<int>(rng() % 4)), 0);
        b.resize(16 + (rng() % 5) * kNs);
        for (std::size_t j = 16; j < b.size(); ++j) b[j] = static_cast<char>(rng() % 4 ? rng() : 0);
    }
    WriteAll(path_, b);
    Exercise(wa_, path_, rng);
  }
}

// The fixed fields of the work area and the buffers behind them, as other
// holders of a work area see them.
TEST_F(BtreeTest, WorkAreaLayout) {
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(Insert("0123456789AB", 5), 0);
  const std::string w(reinterpret_cast<const char*>(wa_.data()), wa_.size() * 2);
  const std::string file = Bytes();
  EXPECT_EQ(w[0], '\0');                              // reserved
  EXPECT_EQ(std::string(w.c_str() + 1), path_);       // file name
  EXPECT_NE(U16(w, 66), 0xFFFFu);                     // handle
  EXPECT_EQ(U16(w, 68), static_cast<unsigned>(kNs));  // node size
  EXPECT_EQ(U16(w, 70), static_cast<unsigned>(kHf));  // height factor
  EXPECT_EQ(U32(w, 72), 5u);                          // pending value
  EXPECT_EQ(U32(w, 76), 0u);                          // pending left
  EXPECT_EQ(U32(w, 80), 0u);                          // pending right
  EXPECT_EQ(U32(w, 90), 16u);                         // current position
  EXPECT_EQ(U16(w, 94), 12u);                         // significant length
  // Key buffer at 136, path stack after it, then node buffers 0 to 3.
  const unsigned refs[6] = {136, 148, 202, 202 + kNs, 202 + 2 * kNs, 202 + 3 * kNs};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(U16(w, 104 + 2 * i), refs[i]) << i;
  EXPECT_EQ(refs[5] + kNs, 2u * static_cast<unsigned>(BtreeSize(kKl, kOrd, kHf)));
  EXPECT_EQ(w[118], '\0');                           // header clean
  EXPECT_EQ(w[119], '\0');                           // node clean
  EXPECT_EQ(w.substr(120, 16), file.substr(0, 16));  // header mirror
  EXPECT_EQ(w.substr(136, 12), "0123456789AB");
  // The root written in this run is in the root cache, byte for byte.
  EXPECT_EQ(w.substr(refs[5], kNs), file.substr(16, kNs));
}

// One insertion that splits a full leaf under a full root and grows a new
// root. Its writes, in order: the leaf's lower half at its old place, the
// upper half at the end, the header; the root's lower half, its upper half,
// the header; the new root, the header. A file size limit makes the first
// write that reaches past it fail, and what was written before it shows.
TEST_F(BtreeTest, WriteOrderOfSplitsAndNewRoot) {
  auto leaf_key = [](int leaf, int j) { return Key(1000 * leaf + 2 * j); };
  RawNode root;
  root.own = Pos(0);
  root.left = Pos(1);
  for (int i = 0; i < 40; ++i) root.slots.emplace_back(Key(1000 * (i + 1) - 1), -i, Pos(i + 2));
  std::string file = Header(Pos(42), Pos(0), 0) + NodeBytes(root);
  for (int c = 0; c <= 40; ++c) {
    RawNode leaf;
    leaf.own = Pos(c + 1);
    for (int j = 0; j < (c == 40 ? 40 : 20); ++j) leaf.slots.emplace_back(leaf_key(c, j), c, 0);
    file += NodeBytes(leaf);
  }
  ASSERT_TRUE(CheckIndex(file, nullptr).empty());
  struct Case {
    std::uint32_t limit;  // 0: none
    int code;
    std::uint32_t next_free, root;
    unsigned leaf_count, root_count;  // of the nodes at Pos(41) and Pos(0)
  };
  const Case cases[] = {
      // The leaf's upper half cannot be written: its lower half already is,
      // the header is not.
      {Pos(42) + 100, 6, Pos(42), Pos(0), 20, 40},
      // The root's upper half cannot be written: the header of the first
      // split and the root's lower half are.
      {Pos(43) + 100, 6, Pos(43), Pos(0), 20, 20},
      // The new root cannot be written: the header of the second split is,
      // and it still names the old root.
      {Pos(44) + 100, 6, Pos(44), Pos(0), 20, 20},
      // Everything: the last header names the new root.
      {0, 0, Pos(45), Pos(44), 20, 20},
  };
  for (const Case& c : cases) {
    BtreeClose(wa_.data());
    WriteAll(path_, file);
    ASSERT_EQ(Open(), 0);
    std::int16_t code;
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (c.limit != 0) limit = std::make_unique<FileSizeLimit>(c.limit);
      code = Insert(leaf_key(40, 40), 4040);
    }
    const std::string b = Bytes();
    EXPECT_EQ(code, c.code) << c.limit;
    EXPECT_EQ(U32(b, 0), c.next_free) << c.limit;
    EXPECT_EQ(U32(b, 4), c.root) << c.limit;
    EXPECT_EQ(U16(b, Pos(41) + 8), c.leaf_count) << c.limit;
    EXPECT_EQ(U16(b, Pos(0) + 8), c.root_count) << c.limit;
    if (c.limit == 0) {
      std::vector<std::pair<std::string, std::int32_t>> keys;
      EXPECT_TRUE(CheckIndex(b, &keys).empty());
      EXPECT_EQ(keys.size(), 40u + 40 * 20 + 40 + 1);
      EXPECT_EQ(U16(b, Pos(44) + 8), 1u);
      EXPECT_EQ(U32(b, Pos(44) + 4), Pos(0));
      EXPECT_EQ(U32(b, Pos(44) + 10 + 16), Pos(43));
      // The new root, written last, is what the root cache holds.
      const auto* w = reinterpret_cast<const char*>(wa_.data());
      EXPECT_EQ(std::string(w + U16(std::string(w, 116), 114), kNs), b.substr(Pos(44), kNs));
    }
  }
}

// Deletion in a leaf of three under one root, leaves A, B and C at Pos(1),
// Pos(2) and Pos(3). A leaf left with too few keys borrows through the root
// from its right sibling when that one has more than order keys, from its
// left sibling only when it has no right one; otherwise it merges with that
// sibling and the separator, and the right node of the two goes onto the
// free list.
TEST_F(BtreeTest, DeletionBorrowsRightFirstElseMerges) {
  struct Case {
    const char* what;
    int counts[3];
    int from;      // leaf that loses a key
    int after[3];  // key counts afterwards; -1 = freed
    int root_count;
    std::uint32_t free_head;
    int separator[2];  // root keys afterwards (numbers of Key), -1 = none
  };
  const Case cases[] = {
      {"rich right sibling lends", {20, 20, 21}, 1, {20, 20, 20}, 2, 0, {999, 2000}},
      {"right sibling first, though the left is rich",
       {21, 20, 20},
       1,
       {21, 40, -1},
       1,
       Pos(3),
       {999, -1}},
      {"no right sibling: the left lends", {20, 21, 20}, 2, {20, 20, 20}, 2, 0, {999, 1040}},
      {"no right sibling: merged with the left",
       {20, 20, 20},
       2,
       {20, 40, -1},
       1,
       Pos(3),
       {999, -1}},
      {"the leftmost leaf borrows from the right",
       {20, 21, 20},
       0,
       {20, 20, 20},
       2,
       0,
       {1000, 1999}},
      {"the leftmost leaf merges with the right",
       {20, 20, 21},
       0,
       {40, -1, 21},
       1,
       Pos(2),
       {1999, -1}},
  };
  for (const Case& c : cases) {
    BtreeClose(wa_.data());
    RawNode root;
    root.own = Pos(0);
    root.left = Pos(1);
    root.slots.emplace_back(Key(999), -1, Pos(2));
    root.slots.emplace_back(Key(1999), -2, Pos(3));
    std::string file = Header(Pos(4), Pos(0), 0) + NodeBytes(root);
    std::map<std::string, std::int32_t> model = {{Key(999), -1}, {Key(1999), -2}};
    for (int l = 0; l < 3; ++l) {
      RawNode leaf;
      leaf.own = Pos(l + 1);
      for (int j = 0; j < c.counts[l]; ++j) {
        leaf.slots.emplace_back(Key(1000 * l + 2 * j), 1000 * l + 2 * j, 0);
        model[Key(1000 * l + 2 * j)] = 1000 * l + 2 * j;
      }
      file += NodeBytes(leaf);
    }
    ASSERT_TRUE(CheckIndex(file, nullptr).empty()) << c.what;
    WriteAll(path_, file);
    ASSERT_EQ(Open(), 0);
    std::int32_t v = 0;
    ASSERT_EQ(BtreeDelete(Key(1000 * c.from + 2), wa_.data(), v), 0) << c.what;
    EXPECT_EQ(v, 1000 * c.from + 2);
    model.erase(Key(1000 * c.from + 2));
    const std::string b = Bytes();
    std::vector<std::pair<std::string, std::int32_t>> keys;
    const auto bad = CheckIndex(b, &keys);
    EXPECT_TRUE(bad.empty()) << c.what << ": " << (bad.empty() ? "" : bad.front());
    EXPECT_TRUE(keys == Flat(model)) << c.what;
    EXPECT_EQ(U32(b, 4), Pos(0)) << c.what;
    EXPECT_EQ(U32(b, 8), c.free_head) << c.what;
    EXPECT_EQ(static_cast<int>(U16(b, Pos(0) + 8)), c.root_count) << c.what;
    for (int i = 0; i < c.root_count; ++i)
      EXPECT_EQ(b.substr(Pos(0) + 10 + i * kSs, kKl), Key(c.separator[i])) << c.what;
    for (int l = 0; l < 3; ++l) {
      if (c.after[l] < 0) continue;
      EXPECT_EQ(static_cast<int>(U16(b, Pos(l + 1) + 8)), c.after[l]) << c.what << " leaf " << l;
    }
  }
}

// Operations for Operate: 'i'nsert, 'd'elete, 'f'ind, or a 'p'refix walk
// over the keys that share the key's first three bytes.
using Ops = std::vector<std::pair<char, std::string>>;

Ops RandomOps(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Ops ops;
  for (int i = 0; i < 1000; ++i)
    ops.emplace_back("iidp"[rng() % 4], "K" + std::to_string(rng() % 2500));
  return ops;
}

// Runs ops on the index at path; every code, value and key they give, in
// order. With a cache of capacity bytes attached (capacity > 0) the
// changes stay in it, and *bytes is the file as a commit of them would
// leave it; without one, the file as the routines wrote it. viewed: the
// cache reads the file through a view of it.
std::vector<std::string> Operate(const std::string& path, std::size_t capacity, const Ops& ops,
                                 std::string* bytes, bool viewed = false) {
  std::vector<WorkWord> wa(static_cast<std::size_t>(BtreeSize(kKl, kOrd, kHf)) + 1, 0);
  std::vector<std::string> out;
  const std::string before = ReadAll(path);
  out.push_back(std::to_string(BtreeOpen(path, kKl, kOrd, kHf, wa.data())));
  std::unique_ptr<NodeCache> cache;
  DosFile file;
  FileView view;
  if (capacity > 0) {
    cache = std::make_unique<NodeCache>(kNs, before.size(), capacity);
    if (viewed) {
      EXPECT_EQ(DosOpen(path, kAccessRead, kShareDenyNone, file), 0);
      EXPECT_EQ(view.Map(file, before.size() + (1 << 20)), 0);
      cache->SetFileView(view.data(), view.reserved());
    }
    BtreeAttachCache(wa.data(), cache.get());
  }
  auto note = [&out](int rc, const std::string& k, std::int32_t v) {
    out.push_back(std::to_string(rc) + " " + k + " " + std::to_string(v));
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::string k = ops[i].second;
    auto v = static_cast<std::int32_t>(i);
    switch (ops[i].first) {
      case 'i':
        note(BtreeInsert(k, wa.data(), v), k, v);
        break;
      case 'd':
        note(BtreeDelete(k, wa.data(), v), k, v);
        break;
      case 'f':
        note(BtreeFind(k, wa.data(), v), k, v);
        break;
      default:
        for (int rc = BtreeFindPrefix(3, k, wa.data(), v), n = 0; n < 20;
             rc = BtreeNextPrefix(k, wa.data(), v), ++n) {
          note(rc, k, v);
          if (rc != 0) break;
        }
    }
  }
  *bytes = ReadAll(path);
  if (cache != nullptr) {
    EXPECT_EQ(*bytes, before);  // nothing written
    unsigned char h[16];
    BtreeHeaderMirror(wa.data(), h);
    const std::string header(reinterpret_cast<const char*>(h), 16);
    if (bytes->size() < U32(header, 0)) bytes->resize(U32(header, 0), '\0');
    for (const NodeCache::DirtyNode& d : cache->TakeDirty())
      bytes->replace(d.position, kNs, std::string(d.bytes));
    if (cache->header_dirty()) bytes->replace(0, 16, header);
  }
  BtreeClose(wa.data());
  return out;
}

// The node cache changes where the nodes are read from and written to,
// nothing else: on a sound index and on damaged ones, the operations give
// the same codes, values and keys with a cache (large, or so small that it
// evicts all the time; reading the file with system calls or through a
// view) as without one, and their changes are the same bytes.
TEST_F(BtreeTest, ACacheGivesWhatTheFileGives) {
  ASSERT_EQ(Open(), 0);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(Insert("K" + std::to_string((i * 7919) % 2000), i), 0);
  BtreeClose(wa_.data());
  const std::string good = Bytes();
  const std::uint32_t root = U32(good, 4), child = U32(good, root + 4);
  struct Case {
    std::string what, file;
    std::vector<Ops> runs;
  };
  const std::vector<Ops> random = {RandomOps(1), RandomOps(2)};
  std::vector<Case> cases = {{"sound", good, random}};
  std::string b = good;
  Put32(b, child + 4, root);
  cases.push_back({"a child pointing back at the root", b, random});
  b = good;
  Put32(b, U32(good, child + 4), child + kNs);
  cases.push_back({"a leaf with a wrong own position", b, random});
  b = good;
  Put32(b, 8, U32(good, child + 10 + 16));
  cases.push_back({"a free list naming a leaf", b, random});
  cases.push_back({"cut short", good.substr(0, good.size() - 3 * kNs), random});
  std::mt19937 rng(5);
  for (int round = 0; round < 8; ++round) {
    b = good;
    for (int j = 0; j < 3; ++j) {
      const std::size_t p = 16 + (rng() % ((good.size() - 16) / kNs)) * kNs + rng() % kNs;
      for (int q = 0; q < 4 && p + q < b.size(); ++q) b[p + q] = static_cast<char>(rng());
    }
    cases.push_back({"random bytes " + std::to_string(round), b, random});
  }
  // A root naming one leaf from two slots, and a free node: the deletion
  // merges the leaf with itself and frees it; the search that reaches it
  // again finds a free node, no tree node.
  RawNode top{Pos(0), Pos(1), {{Key(100), 1, Pos(2)}, {Key(200), 2, Pos(2)}}};
  RawNode left{Pos(1), 0, {}}, twice{Pos(2), 0, {}};
  for (int i = 0; i < 20; ++i) {
    left.slots.emplace_back(Key(2 * i), i, 0);
    twice.slots.emplace_back(Key(102 + 2 * i), i, 0);
  }
  cases.push_back({"a leaf named twice",
                   Header(Pos(4), Pos(0), Pos(3)) + NodeBytes(top) + NodeBytes(left) +
                       NodeBytes(twice) + NodeBytes(RawNode{Pos(3), 0, {}}),
                   {{{'d', Key(102)}, {'f', Key(104)}, {'i', Key(150)}, {'p', Key(1)}}}});
  for (const Case& c : cases) {
    for (const Ops& ops : c.runs) {
      std::string plain, held;
      WriteAll(path_, c.file);
      const auto want = Operate(path_, 0, ops, &plain);
      for (const bool viewed : {false, true}) {
        for (const std::size_t capacity : {NodeCache::kDefaultCapacity, std::size_t{3 * kNs}}) {
          WriteAll(path_, c.file);
          EXPECT_TRUE(Operate(path_, capacity, ops, &held, viewed) == want)
              << c.what << " " << capacity << " " << viewed;
          EXPECT_TRUE(held == plain) << c.what << " " << capacity << " " << viewed;
        }
      }
    }
  }
}

TEST_F(BtreeTest, OwnedIndexClosesItselfAndMovesItsHandle) {
  {
    BtreeIndex index;
    ASSERT_EQ(index.Open(path_, kKl, kOrd, kHf, false), 0);
    std::int32_t v = 7;
    ASSERT_EQ(BtreeInsert(Key(1), index.work_area(), v), 0);
    BtreeIndex moved = std::move(index);
    // The moved-from index is looked at on purpose: it must hold nothing.
    EXPECT_FALSE(index.is_open());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(index.Close(), -1);
    ASSERT_TRUE(moved.is_open());
    ASSERT_EQ(BtreeFind(Key(1), moved.work_area(), v), 0);
    EXPECT_EQ(v, 7);
  }  // both gone here: the moved-from one closed nothing, the other closed
  BtreeIndex again;
  ASSERT_EQ(again.Open(path_, kKl, kOrd, kHf, true), 0);
  std::int32_t v = 0;
  EXPECT_EQ(BtreeFind(Key(1), again.work_area(), v), 0);
  EXPECT_EQ(again.Close(), 0);
  EXPECT_EQ(again.Open(dir_ + "/NONE.NDX", kKl, kOrd, kHf, true), 3);
  EXPECT_FALSE(again.is_open());
}

}  // namespace
}  // namespace morv
