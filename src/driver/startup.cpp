#include "driver/startup.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "driver/ending.h"

namespace morv {

namespace {

void DrawTitleScreen(RunRecord& run) {
  ScreenRecord& s = run.Screen;
  s.Row = 2;
  s.Column = 2;
  s.BottomRow = 15;
  s.RightColumn = 75;
  s.BoxStyle = 2;
  s.BorderAttribute = run.NormalColour;
  s.TextAttribute = run.NormalColour;
  DrawBox(s);
  CheckStep(run);
  PrintAtIn(run, 2, 4, " MORV DataBase Build 1.62 ", run.NormalColour);
  PrintAtIn(run, 4, 15, "MORV (Quenrith) Version 1.62", run.NormalColour);
  PrintAtIn(run, 5, 22, "CRC-32 catalogue of archive collections",
            run.NormalColour);
  PrintAtIn(run, 7, 25, "Press  F10  to abort processing", run.NormalColour);
  CheckStep(run);
  ShowPhaseLabel(run, "Initializing");
}

// The generator is seeded from the time of day, then once more from its own
// first draw scaled to a whole number from 1 to 1000. A run thus draws one
// of a thousand suffix sequences; suffixes that another run already used
// are refused by the index and drawn again.
//
// A test switch: MORV_TEST_SEED=n (1 to 1000) picks sequence n instead, so
// that a test can compare the catalogue files of two runs byte for byte.
void SeedGenerator(RunRecord& run) {
  if (const char* seed = std::getenv("MORV_TEST_SEED")) {
    run.Random.seed(std::strtoull(seed, nullptr, 10));
    return;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  run.Random.seed(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  double r = RunRandom(run);
  run.Random.seed(static_cast<std::uint64_t>(std::floor(r * 1000)) + 1);
}

// Reads the two lines of the configuration. Line 1 is kept as read; only
// the system opens it.
void ReadConfiguration(RunRecord& run) {
  DosFile cfg;
  int share = run.SharingAvailable ? kShareDenyNone : kSharePlain;
  int rc = DosOpen(run.ConfigPath, kAccessRead, share, cfg);
  if (rc != 0) throw FatalStop("cannot open", run.ConfigPath, rc);
  TextReader reader;
  reader.file = &cfg;
  std::string line1, line2;
  rc = ReadTextLine(reader, line1);
  int rc2 = rc == 0 ? ReadTextLine(reader, line2) : rc;
  DosClose(cfg);
  if (rc2 == kErrNoMoreFiles)
    throw RunStop{RunStop::kFatal, 0,
                  run.ConfigPath +
                      ": end of file: the configuration needs two lines "
                      "(the directory list, the catalogue directory)"};
  if (rc2 != 0) throw FatalStop("cannot read", run.ConfigPath, rc2);
  run.DirectoryListPath = line1;
  run.CatalogueDirectory = CatalogueDirectoryFrom(line2);
  run.IndexPath = run.CatalogueDirectory + "\\MORV.NDX";
  run.RecordFilePath = run.CatalogueDirectory + "\\MORV.DAT";
  run.PathStorePath = run.CatalogueDirectory + "\\MORV.PTH";
}

}  // namespace

void SplitOptionWords(std::string_view command_tail,
                      std::array<std::string, 11>& words) {
  for (std::string& w : words) w.clear();
  std::string text = UpperAscii(command_tail);
  std::size_t lead = text.find_first_not_of(' ');
  text.erase(0, lead == std::string::npos ? text.size() : lead);
  text += ' ';
  std::size_t n = 0, start = 0;
  while (start < text.size()) {
    std::size_t p = text.find(' ', start);
    if (n < words.size()) words[n] = text.substr(start, p - start);
    start = p + 1;
    ++n;
  }
}

std::string DosFormLine(std::string_view line) {
  std::string s(line);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string CatalogueDirectoryFrom(std::string_view line) {
  std::string s = UpperAscii(DosFormLine(line));
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

std::string ConfigPathFor(int dos_version, std::string_view program_path) {
  if (dos_version < 300) return "MORV.CFG";
  int p = LastCharPos(1, '\\', program_path);
  std::string d(program_path.substr(0, static_cast<std::size_t>(p)));
  if (d.empty() || d.back() != '\\') d += '\\';
  return d + "MORV.CFG";
}

std::string RunDateText(int month, int day, int year) {
  return TwoDigits(month % 100) + TwoDigits(day % 100) + TwoDigits(year % 100);
}

std::string TimeText(int hour, int minute, int second) {
  return TwoDigits(hour % 100) + ":" + TwoDigits(minute % 100) + ":" + TwoDigits(second % 100);
}

std::string TimeOfDayNow() {
  DosClock now = DosNow();
  return TimeText(now.Hour, now.Minute, now.Second);
}

int StartUp(RunRecord& run, std::string_view command_tail) {
  ClearScreen(run.Display);
  // F10 is armed from here on: every CheckStep below honours it.
  InitConsole(run.Display, run.Screen);
  UseDisplayServices();
  CheckStep(run);
  run.Files = 0;
  run.StartTime = TimeOfDayNow();
  run.Members = 0;
  run.PDupes = 0;
  run.FinishTime.clear();
  run.NormalColour = MakeAttribute(14, 1);
  run.PhaseColour = MakeAttribute(4, 15);
  DrawTitleScreen(run);
  CheckStep(run);
  SeedGenerator(run);
  DosClock today = DosNow();
  run.RunDate = RunDateText(today.Month, today.Day, today.Year);
  SplitOptionWords(command_tail, run.OptionWords);
  CheckStep(run);
  int version = DosVersion();
  run.ConfigPath = ConfigPathFor(version, version >= 300 ? ProgramPath() : "");
  run.SharingAvailable = version >= 300 && ShareInstalled() != 0;
  CheckStep(run);
  if (!FileExists(run.ConfigPath)) {
    // Below the title box, which stays on the screen, so that the prompt
    // after the program leaves both in view.
    PrintBelowTheBox(run, run.ConfigPath + " not found!!!");
    return 1;
  }
  CheckStep(run);
  ReadConfiguration(run);
  CheckStep(run);
  return 0;
}

}  // namespace morv
