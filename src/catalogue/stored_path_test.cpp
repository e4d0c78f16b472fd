/*
 * Checks both functions on plain, nested and odd stored paths, mostly through SplitStoredPath,
 * which itself relies on StoredPathFile.
 */
#include "catalogue/stored_path.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

using Nested = std::vector<std::string>;

TEST(StoredPath, PlainPathIsTheFileItself) {
  const StoredPathParts p = SplitStoredPath("C:\\FILES\\OUTER.ZIP");
  EXPECT_EQ(p.File, "C:\\FILES\\OUTER.ZIP");
  EXPECT_EQ(p.Nested, Nested{});
}

TEST(StoredPath, OneLevel) {
  const StoredPathParts p = SplitStoredPath("(INNER.ZIP) C:\\FILES\\OUTER.ZIP");
  EXPECT_EQ(p.File, "C:\\FILES\\OUTER.ZIP");
  EXPECT_EQ(p.Nested, Nested{"INNER.ZIP"});
}

TEST(StoredPath, TwoLevelsInnermostFirstComeOutOutermostFirst) {
  const StoredPathParts p = SplitStoredPath("(DEEPER.ZIP) (INNER.ZIP) C:\\FILES\\OUTER.ZIP");
  EXPECT_EQ(p.File, "C:\\FILES\\OUTER.ZIP");
  EXPECT_EQ(p.Nested, (Nested{"INNER.ZIP", "DEEPER.ZIP"}));
  // A "\" without a drive also marks the start of the file.
  EXPECT_EQ(StoredPathFile("(A.ZIP) (B.ZIP) (C.ZIP) \\ROOT.ZIP"), "\\ROOT.ZIP");
  EXPECT_EQ(SplitStoredPath("(A.ZIP) (B.ZIP) (C.ZIP) \\ROOT.ZIP").Nested,
            (Nested{"C.ZIP", "B.ZIP", "A.ZIP"}));
}

TEST(StoredPath, NameWithParenthesesAndBlanks) {
  // The first ") " is followed by "B.ZIP", neither drive nor root, so the search goes on to the
  // one before "C:".
  const StoredPathParts p = SplitStoredPath("(A) B.ZIP) C:\\X (1).ZIP");
  EXPECT_EQ(p.File, "C:\\X (1).ZIP");
  EXPECT_EQ(p.Nested, Nested{"A) B.ZIP"});
}

TEST(StoredPath, DecorationWithoutDriveOrRootTakesTheFirstLevel) {
  // No drive or root follows, so the cut falls after the first ") ".
  EXPECT_EQ(StoredPathFile("(INNER.ZIP) FILES\\OUTER.ZIP"), "FILES\\OUTER.ZIP");
  // Without any ") " the whole text is the file, which leaves no decoration to split.
  EXPECT_EQ(StoredPathFile("(UNCLOSED"), "(UNCLOSED");
  EXPECT_EQ(SplitStoredPath("(UNCLOSED").Nested, Nested{});
}

}  // namespace
}  // namespace morv
