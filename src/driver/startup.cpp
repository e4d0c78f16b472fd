#include "driver/startup.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "driver/ending.h"

namespace morv {

namespace {

// From this DOS version on: file sharing, and the configuration beside the
// program.
constexpr int kDos3 = 300;
// MORV_TEST_SEED picks one of the thousand suffix sequences.
constexpr int kSuffixSequences = 1000;

Status DrawTitleScreen(RunRecord& run) {
  StatusScreen& s = run.Screen;
  s.DrawTitleBox();
  MORV_RETURN_IF_ERROR(run.CheckStep());
  s.PrintAtIn(2, 4, " MORV DataBase Build 1.62 ", s.NormalColour);
  s.PrintAtIn(4, 15, "MORV (Quenrith) Version 1.62", s.NormalColour);
  s.PrintAtIn(5, 22, "CRC-32 catalogue of archive collections", s.NormalColour);
  s.PrintAtIn(7, 25, "Press  F10  to abort processing", s.NormalColour);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  s.ShowPhaseLabel("Initializing");
  return Status::OK();
}

// The generator is seeded from the time of day, then once more from its own
// first draw scaled to a whole number from 1 to 1000. A run thus draws one
// of a thousand suffix sequences; suffixes that another run already used
// are refused by the index and drawn again.
//
// A test switch: MORV_TEST_SEED=n (1 to 1000) picks sequence n instead, so
// that a test can compare the catalogue files of two runs byte for byte.
void SeedGenerator(std::mt19937_64& random) {
  if (const char* seed = std::getenv("MORV_TEST_SEED")) {
    random.seed(std::strtoull(seed, nullptr, 10));
    return;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  random.seed(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  const double r = RunRandom(random);
  random.seed(static_cast<std::uint64_t>(std::floor(r * kSuffixSequences)) + 1);
}

// Reads the two lines of the configuration. Line 1 is kept as read; only
// the system opens it.
Status ReadConfiguration(RunConfig& config) {
  DosFile cfg;
  const int share = config.SharingAvailable ? kShareDenyNone : kSharePlain;
  int rc = DosOpen(config.ConfigPath, kAccessRead, share, cfg);
  if (rc != 0) return FatalFileError("cannot open", config.ConfigPath, rc);
  TextReader reader;
  reader.file = &cfg;
  std::string line1, line2;
  rc = ReadTextLine(reader, line1);
  const int rc2 = rc == 0 ? ReadTextLine(reader, line2) : rc;
  DosClose(cfg);
  if (rc2 == kErrNoMoreFiles)
    return Status::Corruption(config.ConfigPath,
                              config.ConfigPath +
                                  ": end of file: the configuration needs two lines "
                                  "(the directory list, the catalogue directory)");
  if (rc2 != 0) return FatalFileError("cannot read", config.ConfigPath, rc2);
  config.DirectoryListPath = line1;
  config.CatalogueDirectory = CatalogueDirectoryFrom(line2);
  config.IndexPath = config.CatalogueDirectory + "\\MORV.NDX";
  config.RecordFilePath = config.CatalogueDirectory + "\\MORV.DAT";
  config.PathStorePath = config.CatalogueDirectory + "\\MORV.PTH";
  config.ExtendedPath = config.CatalogueDirectory + "\\MORV.DB";
  return Status::OK();
}

// The counters, colours, title screen, generator, run date and option
// words.
Status PrepareRun(RunRecord& run, std::string_view command_tail) {
  run.Counters = RunCounters{};
  run.Counters.StartTime = TimeOfDayNow();
  run.Screen.MakeColours();
  MORV_RETURN_IF_ERROR(DrawTitleScreen(run));
  MORV_RETURN_IF_ERROR(run.CheckStep());
  SeedGenerator(run.Catalogue.Random);
  const DosClock today = DosNow();
  run.Config.RunDate = RunDateText(today.Month, today.Day, today.Year);
  SplitOptionWords(command_tail, run.Config.OptionWords);
  run.Config.Update = TakeOptionWord(run.Config.OptionWords, kUpdateWord);
  return run.CheckStep();
}

}  // namespace

bool TakeOptionWord(std::array<std::string, kOptionWords>& words, std::string_view word) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != word) continue;
    for (std::size_t j = i; j + 1 < words.size(); ++j) words[j] = std::move(words[j + 1]);
    words.back().clear();
    return true;
  }
  return false;
}

void SplitOptionWords(std::string_view command_tail,
                      std::array<std::string, kOptionWords>& words) {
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
  if (dos_version < kDos3) return "MORV.CFG";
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

Status StartUp(RunRecord& run, std::string_view command_tail) {
  // F10 is armed from here on: every CheckStep below honours it.
  run.Screen.Start();
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(PrepareRun(run, command_tail));
  RunConfig& config = run.Config;
  const int version = DosVersion();
  config.ConfigPath = ConfigPathFor(version, version >= kDos3 ? ProgramPath() : "");
  config.SharingAvailable = version >= kDos3 && ShareInstalled() != 0;
  MORV_RETURN_IF_ERROR(run.CheckStep());
  if (!FileExists(config.ConfigPath)) {
    // Below the title box, which stays on the screen, so that the prompt
    // after the program leaves both in view.
    run.Screen.PrintBelowTheBox(config.ConfigPath + " not found!!!");
    return Status::NotFound(config.ConfigPath);
  }
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(ReadConfiguration(config));
  return run.CheckStep();
}

}  // namespace morv
