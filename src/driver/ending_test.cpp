#include "driver/ending.h"

#include <gtest/gtest.h>

#include <memory>

#include "dos/fileutil/test_tempdir.h"
#include "driver/test_open_run.h"

namespace morv {
namespace {

using Lines = std::vector<std::string>;

TEST(ErrorScreenLines, KnownCodes) {
  EXPECT_EQ(ErrorScreenLines(6),
            (Lines{"Critical Error in Btree Routines!!!", "DOS I/O error", "",
                   "Please contact your hardware repair technician.", "",
                   "Press any key to return to DOS..."}));
  EXPECT_EQ(ErrorScreenLines(3),
            (Lines{"Critical Error in Btree Routines!!!", "Cannot open or Create",
                   "", "Please contact Varnholt", "",
                   "Press any key to return to DOS..."}));
  struct Case { int code; const char* second; const char* contact; } cases[] = {
      {4, "Invalid Btree file or work area", "Please contact Varnholt"},
      {5, "DOS Write error", "Please contact your hardware repair technician."},
      {7, "HEIGHT factor too small", "Please contact Varnholt"},
  };
  for (const Case& c : cases) {
    Lines l = ErrorScreenLines(c.code);
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[1], c.second);
    EXPECT_EQ(l[3], c.contact);
  }
}

TEST(ErrorScreenLines, OtherCodesShowTheNumber) {
  Lines nine{"Critical Error in Btree Routines!!!", "Unknown error in Btree",
             " 9", "Please contact Varnholt",
             " and be prepared to give the error number shown above",
             "Press any key to return to DOS..."};
  EXPECT_EQ(ErrorScreenLines(9), nine);
  EXPECT_EQ(ErrorScreenLines(-1)[2], "-1");
  EXPECT_EQ(ErrorScreenLines(0)[2], " 0");
}

TEST(FatalStop, NamesTheFileAndTheReason) {
  RunStop s = FatalStop("cannot open the catalogue file", "\\CAT\\MORV.DAT", 32);
  EXPECT_EQ(s.kind, RunStop::kFatal);
  EXPECT_NE(s.message.find("\\CAT\\MORV.DAT"), std::string::npos);
  EXPECT_NE(s.message.find("another run"), std::string::npos);
  EXPECT_NE(FatalStop("x", "p", 2).message.find("file not found"),
            std::string::npos);
}

// The abort deletes the catalogue only once the run has reached the index
// open; an F10 during the start-up before it leaves every file alone.
using AbortRunTest = testdir::TempDirTest;

TEST_F(AbortRunTest, DeletesTheCatalogueOnlyOnceTheIndexOpenWasReached) {
  for (bool reached : {false, true}) {
    RunRecord run;
    run.IndexPath = Dos("MORV.NDX");
    run.RecordFilePath = Dos("MORV.DAT");
    run.PathStorePath = Dos("MORV.PTH");
    for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"}) Write(n, "earlier run");
    run.CatalogueReached = reached;
    EXPECT_EQ(AbortRun(run), 0);
    EXPECT_FALSE(run.FinishTime.empty());
    for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"})
      EXPECT_EQ(Exists(n), !reached) << n << " reached " << reached;
  }
}

// A catalogue another program holds under file sharing is in use: the
// abort deletes none of its files, whichever of the two is held.
TEST_F(AbortRunTest, LeavesACatalogueHeldByAnotherProgramAlone) {
  for (const char* held : {"MORV.DAT", "MORV.PTH", ""}) {
    RunRecord run;
    run.SharingAvailable = true;
    run.CatalogueReached = true;
    run.IndexPath = Dos("MORV.NDX");
    run.RecordFilePath = Dos("MORV.DAT");
    run.PathStorePath = Dos("MORV.PTH");
    for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"}) Write(n, "other run");
    DosFile other;
    if (*held) {
      ASSERT_EQ(DosOpen(Dos(held), kAccessRead, kShareExclusive, other), 0);
    }
    EXPECT_EQ(AbortRun(run), 0);
    DosClose(other);
    for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"})
      EXPECT_EQ(Exists(n), *held != 0) << n << " held: " << held;
  }
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Each test holds a run record with every run file open in a fresh
// directory, as the opening leaves it; the run log holds one line not yet
// written.
class OpenRunTest : public testdir::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Open();
  }
  void Open() {
    run_ = std::make_unique<RunRecord>();
    RunRecord& r = *run_;
    r.StartTime = "10:31:07";
    ASSERT_EQ(testrun::OpenCatalogue(r, dir_), 0);
    Write("DIRS.LST", "C:\\FILES\r\n");
    ASSERT_EQ(DosOpen(Dos("DIRS.LST"), kAccessRead, kSharePlain, r.DirectoryList), 0);
    ASSERT_EQ(DosCreate(Dos("MORV-DBB.LOG"), kSharePlain, r.RunLog), 0);
    WriteRunLog(r, "a line of the run");
  }
  void ExpectAllClosed() {
    RunRecord& r = *run_;
    EXPECT_FALSE(r.IndexOpen);
    EXPECT_LT(r.RecordFile.fd, 0);
    EXPECT_LT(r.PathStore.fd, 0);
    EXPECT_LT(r.DirectoryList.fd, 0);
    EXPECT_LT(r.RunLog.fd, 0);
    EXPECT_EQ(Read("MORV-DBB.LOG"), "a line of the run\r\n");
  }
  // Rows 13 and 14 as the end leaves them, and the cursor below the box.
  void ExpectFinishShown() {
    RunRecord& r = *run_;
    ASSERT_EQ(r.FinishTime.size(), 8u);
    EXPECT_EQ(ScreenRowText(r.Display, 13).substr(14, 9), "Files:  0");
    EXPECT_EQ(ScreenRowText(r.Display, 14).substr(19, 14), "Start:10:31:07");
    EXPECT_EQ(ScreenRowText(r.Display, 14).substr(49, 15), "Finish:" + r.FinishTime);
    EXPECT_EQ(ScreenCellAt(r.Display, 14, 50).attr, 0x1E);
    EXPECT_EQ(CursorRow(r.Display), 20);
    EXPECT_EQ(CursorColumn(r.Display), 1);
  }
  std::unique_ptr<RunRecord> run_;
};

TEST_F(OpenRunTest, EndRunClosesEveryFileThenShowsTheFinishWithTheCursorBelow) {
  ClearScreen(run_->Display);
  EXPECT_EQ(EndRun(*run_), 0);
  ExpectAllClosed();
  ExpectFinishShown();
  // The index was closed as a sound file: it opens again.
  std::vector<WorkWord> area(run_->WorkArea.size(), 0);
  ASSERT_EQ(BtreeOpen(run_->IndexPath, kKeyLength, kOrder, kHeightFactor,
                      area.data()), 0);
  BtreeClose(area.data());
}

TEST_F(OpenRunTest, ErrorScreenShowsTheReportFromRowOneThenTheCounterRows) {
  for (int code : {6, 3, -1, 0, 9, 32767}) {
    if (code != 6) Open();  // the next run over the same catalogue
    ClearScreen(run_->Display);
    EXPECT_EQ(ErrorScreen(*run_, code), 0) << code;
    const Lines report = ErrorScreenLines(code);
    for (std::size_t i = 0; i < report.size(); ++i)
      EXPECT_EQ(Trimmed(ScreenRowText(run_->Display, static_cast<int>(i) + 1)), report[i])
          << "code " << code << " row " << i + 1;
    for (int row = 7; row <= 11; ++row)
      EXPECT_EQ(Trimmed(ScreenRowText(run_->Display, row)), "") << code << " row " << row;
    ExpectAllClosed();
    ExpectFinishShown();
    // After the report the catalogue files are closed, not deleted.
    for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"})
      EXPECT_TRUE(Exists(n)) << n;
  }
  EXPECT_EQ(ErrorScreenLines(32767)[2], " 32767");
  EXPECT_EQ(ErrorScreenLines(-32768)[2], "-32768");
}

TEST_F(OpenRunTest, AbortRunClosesEverythingDeletesTheCatalogueKeepsTheLog) {
  run_->CatalogueReached = true;
  ClearScreen(run_->Display);
  EXPECT_EQ(AbortRun(*run_), 0);
  ExpectAllClosed();
  ExpectFinishShown();
  for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"}) EXPECT_FALSE(Exists(n)) << n;
  EXPECT_TRUE(Exists("DIRS.LST"));
}

TEST(InterruptEnd, StatusIs128PlusTheSignal) {
  RunRecord run;
  EXPECT_EQ(InterruptEnd(run, 2), 130);
  EXPECT_EQ(InterruptEnd(run, 15), 143);
}

}  // namespace
}  // namespace morv
