#include "driver/known_files.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morv {
namespace {

LiveFileStamp Stamp(std::int64_t id, std::string_view host, std::string_view dos) {
  LiveFileStamp s;
  s.id = id;
  s.host_path = host;
  s.dos_path = dos;
  s.size = 100 + id;
  s.mtime_ns = 1000 * id;
  s.outcome = FileOutcome::kCatalogued;
  return s;
}

// Enough files to fill several hundred slots, in two directories and a
// subdirectory, added in an order that is not the order of their paths.
class KnownFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = kFiles - 1; i >= 0; --i) {
      const std::string name = "F" + std::to_string(i) + ".ZIP";
      const std::string dir = i % 3 == 0 ? "/c/a/" : (i % 3 == 1 ? "/c/b/" : "/c/a/sub/");
      std::string dos = dir + name;
      for (char& c : dos)
        if (c == '/') c = '\\';
      table_.Add(Stamp(i + 1, dir + name, dos));
    }
    table_.Seal();
  }
  static constexpr int kFiles = 500;
  KnownFiles table_;
};

TEST_F(KnownFilesTest, FindsEveryFileByItsHostPathAndNothingElse) {
  EXPECT_EQ(table_.size(), std::size_t{kFiles});
  for (int i = 0; i < kFiles; ++i) {
    const std::string dir = i % 3 == 0 ? "/c/a/" : (i % 3 == 1 ? "/c/b/" : "/c/a/sub/");
    const std::string host = dir + "F" + std::to_string(i) + ".ZIP";
    const KnownFiles::File* f = table_.Find(host);
    ASSERT_NE(f, nullptr) << host;
    EXPECT_EQ(f->id, i + 1);
    EXPECT_EQ(f->size, 101 + i);
    EXPECT_EQ(f->mtime_ns, 1000 * (i + 1));
    EXPECT_EQ(table_.HostPathOf(*f), host);
    std::string dos_dir = dir;
    for (char& c : dos_dir)
      if (c == '/') c = '\\';
    EXPECT_TRUE(table_.DosPathIs(*f, dos_dir, "F" + std::to_string(i) + ".ZIP"));
    EXPECT_FALSE(table_.DosPathIs(*f, dos_dir, "F" + std::to_string(i) + ".ZI"));
    EXPECT_FALSE(table_.DosPathIs(*f, dir, "F" + std::to_string(i) + ".ZIP"));
    EXPECT_EQ(table_.DosPathOf(*f), dos_dir + "F" + std::to_string(i) + ".ZIP");
  }
  for (const char* other :
       {"", "/c/a/", "/c/a/F0.ZI", "/c/a/F0.ZIP ", "/c/b/F0.ZIP", "/C/A/F0.ZIP"})
    EXPECT_EQ(table_.Find(other), nullptr) << other;
}

// The files still waiting directly in a directory are taken once, in byte
// order of host path; the met ones and those of a subdirectory stay.
TEST_F(KnownFilesTest, TakesTheWaitingFilesDirectlyInADirectoryOnce) {
  table_.Find("/c/a/F3.ZIP")->state = KnownFiles::State::kMet;
  table_.Find("/c/a/F6.ZIP")->state = KnownFiles::State::kGone;
  std::vector<std::int64_t> ids;
  table_.TakeWaitingIn("/c/a/", ids);
  std::vector<std::string> expected_paths;
  for (int i = 0; i < kFiles; i += 3) {
    if (i != 3 && i != 6) expected_paths.push_back("/c/a/F" + std::to_string(i) + ".ZIP");
  }
  std::sort(expected_paths.begin(), expected_paths.end());
  std::vector<std::int64_t> expected;
  for (const std::string& p : expected_paths) expected.push_back(table_.Find(p)->id);
  EXPECT_EQ(ids, expected);
  for (const std::string& p : expected_paths)
    EXPECT_EQ(table_.Find(p)->state, KnownFiles::State::kGone) << p;
  EXPECT_EQ(table_.Find("/c/a/F3.ZIP")->state, KnownFiles::State::kMet);
  EXPECT_EQ(table_.Find("/c/a/sub/F2.ZIP")->state, KnownFiles::State::kWaiting);
  EXPECT_EQ(table_.Find("/c/b/F1.ZIP")->state, KnownFiles::State::kWaiting);
  std::vector<std::int64_t> again;
  table_.TakeWaitingIn("/c/a/", again);
  table_.TakeWaitingIn("/c/none/", again);
  EXPECT_TRUE(again.empty());
}

TEST(KnownFilesEmpty, FindsNothingBeforeOrAfterSealing) {
  KnownFiles table;
  EXPECT_EQ(table.Find("/x"), nullptr);
  table.Seal();
  EXPECT_EQ(table.Find("/x"), nullptr);
  std::vector<std::int64_t> ids;
  table.TakeWaitingIn("/", ids);
  EXPECT_TRUE(ids.empty());
  // A path without a directory is found, and belongs to none.
  table.Clear();
  table.Add(Stamp(7, "plain", "PLAIN"));
  table.Seal();
  ASSERT_NE(table.Find("plain"), nullptr);
  EXPECT_EQ(table.Find("plain")->id, 7);
}

}  // namespace
}  // namespace morv
