#include "driver/run_progress.h"

#include <cstdio>

#include "dos/console/char_width.h"
#include "dos/fileutil/dir_count.h"
#include "dos/fileutil/fileutil.h"
#include "driver/directory_walk.h"
#include "driver/run_loop.h"

namespace morv {

namespace {

constexpr int kRowCells = 80;
constexpr std::string_view kCut = "...";
// Below this much of a run an estimate of the time left means nothing.
constexpr double kShortestEstimateBase = 1.0;

std::string Rate(double n, double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds > 0 ? n / seconds : 0.0);
  return buf;
}

}  // namespace

std::string ClockText(double seconds) {
  if (seconds < 0) seconds = 0;
  const auto s = static_cast<long long>(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string DirectoryRowText(const RunProgress& p) {
  std::string head = "Directory " + std::to_string(p.DirectoryNumber);
  if (p.Directories >= 0) head += " of " + std::to_string(p.Directories);
  head += ": ";
  return FittedText(head, p.Directory, kRowCells);
}

std::string FittedText(std::string_view head, std::string_view name, int cells) {
  const int room = cells - NameColumns(head);
  if (NameColumns(name) <= room) return std::string(head) + std::string(name);
  return std::string(head) + std::string(kCut) +
         std::string(NameTail(name, room - static_cast<int>(kCut.size())));
}

std::string RateRowText(const RunProgress& p) {
  return "Files/s: " + Rate(double(p.FilesDone), p.Elapsed) +
         "  Members/s: " + Rate(double(p.Members), p.Elapsed) +
         "  Elapsed: " + ClockText(p.Elapsed);
}

std::string DoneRowText(const RunProgress& p) {
  std::string row = "Files done: " + std::to_string(p.FilesDone);
  if (p.FilesFound < 0) return row;
  row += " of " + std::to_string(p.FilesFound);
  const std::int64_t percent =
      p.FilesFound == 0 || p.FilesDone >= p.FilesFound ? 100 : p.FilesDone * 100 / p.FilesFound;
  row += " (" + std::to_string(percent) + "%)";
  if (p.Finished || p.FilesDone == 0 || p.FilesDone >= p.FilesFound ||
      p.Elapsed < kShortestEstimateBase)
    return row;
  const double left = p.Elapsed * double(p.FilesFound - p.FilesDone) / double(p.FilesDone);
  return row + "  Time left: about " + ClockText(left);
}

Status CountListedFiles(const std::string& list_path, bool recursive, ListedCount* count,
                        const std::atomic<bool>* stop) {
  *count = ListedCount{};
  DosFile f;
  if (int rc = DosOpen(list_path, kAccessRead, kShareDenyNone, f); rc != 0)
    return Status::IoError(rc, list_path, "cannot open the directory list");
  std::int64_t files = 0;
  TextReader reader;
  reader.file = &f;
  DirectoryWalk walk(recursive);
  int searched = 0;
  std::string line;
  while (!TextAtEnd(reader) && ReadTextLine(reader, line) == 0) {
    if (BlankLine(line)) continue;
    walk.Start(DirectoryFromLine(line));
    std::string dir;
    bool seen = false;
    while (walk.Next(dir, seen)) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
      if (seen) continue;
      ++searched;
      std::int64_t n = 0;
      if (CountOrdinaryFiles(dir, n) == 0) files += n;
    }
  }
  DosClose(f);
  count->directories = searched;
  count->files = files;
  return Status::OK();
}

}  // namespace morv
