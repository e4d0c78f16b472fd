#include "driver/ending.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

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

TEST(InterruptEnd, StatusIs128PlusTheSignal) {
  RunRecord run;
  EXPECT_EQ(InterruptEnd(run, 2), 130);
  EXPECT_EQ(InterruptEnd(run, 15), 143);
}

}  // namespace
}  // namespace morv
