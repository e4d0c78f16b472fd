#include "catalogue/journal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

constexpr int kNodeSize = 64;

class JournalTest : public testdir::TempDirTest {
 protected:
  void SetUp() override {
    testdir::TempDirTest::SetUp();
    ASSERT_TRUE(journal_.Create(Dos("MORV.JNL"), kNodeSize, CatalogueState{}, false).ok());
  }
  void TearDown() override {
    journal_.Remove();
    testdir::TempDirTest::TearDown();
  }

  Journal journal_;
};

TEST_F(JournalTest, TheFilesMayBeWrittenOnlyBetweenACommitsBeginAndEnd) {
  EXPECT_FALSE(journal_.commit_ready());
  const std::string old(kNodeSize, 'o');
  CatalogueState before;
  before.IndexLength = 1024;
  ASSERT_TRUE(journal_.BeginCommit(before, {NodeImage{512, old}}).ok());
  EXPECT_TRUE(journal_.commit_ready());
  ASSERT_TRUE(journal_.EndCommit().ok());
  EXPECT_FALSE(journal_.commit_ready());
}

TEST_F(JournalTest, AnImageOfAnotherLengthThanANodeIsRefusedInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string short_image(kNodeSize - 1, 's');
  EXPECT_DEBUG_DEATH((void)journal_.BeginCommit(CatalogueState{}, {NodeImage{512, short_image}}),
                     "size");
}

}  // namespace
}  // namespace morv
