#include "driver/ending.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/catalogue.h"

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
TEST(AbortRun, DeletesTheCatalogueOnlyOnceTheIndexOpenWasReached) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/morv-abort-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  for (bool reached : {false, true}) {
    RunRecord run;
    run.IndexPath = DosPathFromHost((dir / "MORV.NDX").string());
    run.RecordFilePath = DosPathFromHost((dir / "MORV.DAT").string());
    run.PathStorePath = DosPathFromHost((dir / "MORV.PTH").string());
    for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"})
      std::ofstream(dir / n) << "earlier run";
    run.CatalogueReached = reached;
    EXPECT_EQ(AbortRun(run), 0);
    EXPECT_FALSE(run.FinishTime.empty());
    for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"})
      EXPECT_EQ(fs::exists(dir / n), !reached) << n << " reached " << reached;
  }
  fs::remove_all(dir);
}

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A run record holding every run file open in a fresh directory, as the
// opening leaves it; the run log holds one line not yet written.
struct OpenRun {
  fs::path dir;
  std::unique_ptr<RunRecord> run = std::make_unique<RunRecord>();
  OpenRun() {
    char tmpl[] = "/tmp/morv-ending-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    std::ofstream(dir / "DIRS.LST") << "C:\\FILES\r\n";
    RunRecord& r = *run;
    r.StartTime = "10:31:07";
    r.IndexPath = DosPathFromHost((dir / "MORV.NDX").string());
    r.WorkArea.assign(
        static_cast<std::size_t>(BtreeSize(kKeyLength, kOrder, kHeightFactor)) + 1, 0);
    r.IndexOpen = BtreeOpen(r.IndexPath, kKeyLength, kOrder, kHeightFactor,
                            r.WorkArea.data()) == 0;
    DosOpenAlways(DosPathFromHost((dir / "MORV.DAT").string()), kSharePlain,
                  r.RecordFile);
    DosOpenAlways(DosPathFromHost((dir / "MORV.PTH").string()), kSharePlain,
                  r.PathStore);
    DosOpen(DosPathFromHost((dir / "DIRS.LST").string()), kAccessRead,
            kSharePlain, r.DirectoryList);
    DosCreate(DosPathFromHost((dir / "MORV-DBB.LOG").string()), kSharePlain,
              r.RunLog);
    WriteRunLog(r, "a line of the run");
  }
  ~OpenRun() { fs::remove_all(dir); }
  void ExpectAllClosed() {
    RunRecord& r = *run;
    EXPECT_FALSE(r.IndexOpen);
    EXPECT_LT(r.RecordFile.fd, 0);
    EXPECT_LT(r.PathStore.fd, 0);
    EXPECT_LT(r.DirectoryList.fd, 0);
    EXPECT_LT(r.RunLog.fd, 0);
    EXPECT_EQ(Slurp(dir / "MORV-DBB.LOG"), "a line of the run\r\n");
  }
  // Rows 13 and 14 as the end leaves them, and the cursor below the box.
  void ExpectFinishShown() {
    RunRecord& r = *run;
    ASSERT_EQ(r.FinishTime.size(), 8u);
    EXPECT_EQ(ScreenRowText(13).substr(14, 9), "Files:  0");
    EXPECT_EQ(ScreenRowText(14).substr(19, 14), "Start:10:31:07");
    EXPECT_EQ(ScreenRowText(14).substr(49, 15), "Finish:" + r.FinishTime);
    EXPECT_EQ(ScreenCellAt(14, 50).attr, 0x1E);
    EXPECT_EQ(CursorRow(), 20);
    EXPECT_EQ(CursorColumn(), 1);
  }
};

TEST(EndRun, ClosesEveryFileThenShowsTheFinishWithTheCursorBelow) {
  OpenRun o;
  ASSERT_TRUE(o.run->IndexOpen);
  ClearScreen();
  EXPECT_EQ(EndRun(*o.run), 0);
  o.ExpectAllClosed();
  o.ExpectFinishShown();
  // The index was closed as a sound file: it opens again.
  std::vector<WorkWord> area(o.run->WorkArea.size(), 0);
  ASSERT_EQ(BtreeOpen(o.run->IndexPath, kKeyLength, kOrder, kHeightFactor,
                      area.data()), 0);
  BtreeClose(area.data());
}

TEST(ErrorScreen, TheReportFromRowOneThenTheCounterRowsBelowIt) {
  for (int code : {6, 3, -1, 0, 9, 32767}) {
    OpenRun o;
    ClearScreen();
    EXPECT_EQ(ErrorScreen(*o.run, code), 0) << code;
    const Lines report = ErrorScreenLines(code);
    for (std::size_t i = 0; i < report.size(); ++i)
      EXPECT_EQ(Trimmed(ScreenRowText(static_cast<int>(i) + 1)), report[i])
          << "code " << code << " row " << i + 1;
    for (int row = 7; row <= 11; ++row)
      EXPECT_EQ(Trimmed(ScreenRowText(row)), "") << code << " row " << row;
    o.ExpectAllClosed();
    o.ExpectFinishShown();
    // After the report the catalogue files are closed, not deleted.
    for (const char* n : {"MORV.NDX", "MORV.DAT", "MORV.PTH"})
      EXPECT_TRUE(fs::exists(o.dir / n)) << n;
  }
  EXPECT_EQ(ErrorScreenLines(32767)[2], " 32767");
  EXPECT_EQ(ErrorScreenLines(-32768)[2], "-32768");
}

TEST(InterruptEnd, StatusIs128PlusTheSignal) {
  RunRecord run;
  EXPECT_EQ(InterruptEnd(run, 2), 130);
  EXPECT_EQ(InterruptEnd(run, 15), 143);
}

}  // namespace
}  // namespace morv
