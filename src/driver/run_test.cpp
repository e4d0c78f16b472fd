#include "driver/run.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

TEST(NumberText, SignPlaceInFront) {
  struct Case { std::int64_t n; const char* text; } cases[] = {
      {0, " 0"}, {12, " 12"}, {-1, "-1"}, {700, " 700"}, {2147483647, " 2147483647"}};
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.n), c.text) << c.n;
}

std::string Row(const RunRecord& run, int row, int col, int len) {
  return ScreenRowText(run.Display, row).substr(static_cast<std::size_t>(col - 1),
                                   static_cast<std::size_t>(len));
}

TEST(RefreshStatus, CounterRowsAtTheirPlaces) {
  RunRecord run;
  ClearScreen(run.Display);
  run.SharingAvailable = true;
  run.Files = 12;
  run.Members = 0;
  run.PDupes = 0;
  run.StartTime = "10:31:07";
  RefreshStatus(run);
  EXPECT_EQ(Row(run, 13, 4, 5), "Share");
  EXPECT_EQ(Row(run, 13, 15, 10), "Files:  12");
  EXPECT_EQ(Row(run, 13, 36, 11), "Members:  0");
  EXPECT_EQ(Row(run, 13, 60, 9), "PDupes: 0");
  EXPECT_EQ(Row(run, 14, 20, 14), "Start:10:31:07");
  EXPECT_EQ(Row(run, 14, 50, 7), "       ");  // no finish time yet
  EXPECT_EQ(ScreenCellAt(run.Display, 13, 4).attr, 0x1E);
  run.FinishTime = "10:45:12";
  run.SharingAvailable = false;
  RefreshStatus(run);
  EXPECT_EQ(Row(run, 13, 4, 8), "NoShare ");
  EXPECT_EQ(Row(run, 14, 50, 15), "Finish:10:45:12");
}

TEST(ShowPhaseLabel, PhaseColourThenNormalAgain) {
  RunRecord run;
  ClearScreen(run.Display);
  ShowPhaseLabel(run, "  Indexing  ");
  EXPECT_EQ(Row(run, 9, 33, 12), "  Indexing  ");
  EXPECT_EQ(ScreenCellAt(run.Display, 9, 33).attr, 0x74);
  EXPECT_EQ(ScreenCellAt(run.Display, 9, 44).attr, 0x74);
  EXPECT_EQ(run.Screen.TextAttribute, 0x1E);
}

TEST(RunLog, LinesEndInCrLf) {
  RunRecord run;
  WriteRunLog(run, "one");
  WriteRunLog(run, "");
  EXPECT_EQ(run.RunLogBuffer, "one\r\n\r\n");
}

TEST(RunLog, AFailedFlushIsKept) {
  RunRecord run;
  WriteRunLog(run, "one");
  EXPECT_EQ(FlushRunLog(run), 0);  // no log open yet: nothing to write
  EXPECT_EQ(run.RunLogError, 0);
  // The null device opened for reading refuses every write.
  ASSERT_EQ(DosOpen("NUL", kAccessRead, kSharePlain, run.RunLog), 0);
  const int rc = FlushRunLog(run);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(run.RunLogError, rc);
  EXPECT_TRUE(run.RunLogBuffer.empty());
  WriteRunLog(run, "two");
  EXPECT_NE(FlushRunLog(run), 0);
  EXPECT_EQ(run.RunLogError, rc);  // the first failure stays
  DosClose(run.RunLog);
}

TEST(RunRandom, StaysBelowOne) {
  RunRecord run;
  run.Random.seed(42);
  for (int i = 0; i < 100000; ++i) {
    double x = RunRandom(run);
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
}

}  // namespace
}  // namespace morv
