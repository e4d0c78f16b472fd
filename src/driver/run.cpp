#include "driver/run.h"

#include <cmath>

namespace morv {

std::string NumberText(std::int64_t n) {
  if (n < 0) return "-" + std::to_string(-n);
  return " " + std::to_string(n);
}

void PrintAtIn(RunRecord& run, int row, int column, std::string_view text,
               std::int16_t attr) {
  run.Screen.Row = static_cast<std::int16_t>(row);
  run.Screen.Column = static_cast<std::int16_t>(column);
  run.Screen.TextAttribute = attr;
  PrintAt(text, run.Screen);
}

void ShowPhaseLabel(RunRecord& run, std::string_view label) {
  PrintAtIn(run, kPhaseRow, kPhaseColumn, label, run.PhaseColour);
  run.Screen.TextAttribute = run.NormalColour;
}

void RefreshStatus(RunRecord& run) {
  const std::string blanks(70, ' ');
  const std::int16_t c = run.NormalColour;
  PrintAtIn(run, kMemberFilesRow, 4, blanks, c);
  PrintAtIn(run, kCounterRow, 4, blanks, c);
  PrintAtIn(run, kCounterRow, 4, run.SharingAvailable ? "Share" : "NoShare", c);
  PrintAtIn(run, kCounterRow, 15, "Files: " + NumberText(run.Files), c);
  PrintAtIn(run, kCounterRow, 36, "Members: " + NumberText(run.Members), c);
  PrintAtIn(run, kCounterRow, 60, "PDupes:" + NumberText(run.PDupes), c);
  PrintAtIn(run, kTimeRow, 20, "Start:" + run.StartTime, c);
  if (!run.FinishTime.empty())
    PrintAtIn(run, kTimeRow, 50, "Finish:" + run.FinishTime, c);
}

void ShowMemberFiles(RunRecord& run, std::int32_t n) {
  PrintAtIn(run, kMemberFilesRow, 4, "Member Files: " + NumberText(n),
            run.NormalColour);
}

void WriteRunLog(RunRecord& run, std::string_view line) {
  run.RunLogBuffer.append(line);
  run.RunLogBuffer.append("\r\n");
  // Problems are rare; a large buffer only matters for pathological
  // archives (thousands of PATH lines), so flush in big pieces.
  if (run.RunLogBuffer.size() >= (1u << 16)) FlushRunLog(run);
}

int FlushRunLog(RunRecord& run) {
  if (run.RunLogBuffer.empty() || run.RunLog.fd < 0) return 0;
  int rc = DosWrite(run.RunLog, run.RunLogBuffer.data(), run.RunLogBuffer.size());
  run.RunLogBuffer.clear();
  if (rc != 0 && run.RunLogError == 0) run.RunLogError = rc;
  return rc;
}

double RunRandom(RunRecord& run) {
  // 53 random bits: uniform on [0, 1), never 1.
  return static_cast<double>(run.Random() >> 11) * 0x1.0p-53;
}

void CheckStep(RunRecord& run) {
  if (int sig = InterruptSignal(run.Display); sig != 0)
    throw RunStop{RunStop::kInterrupt, sig, {}};
  if (AbortKeyPressed(run.Display)) throw RunStop{RunStop::kAbort, 0, {}};
  RefreshScreenSoon(run.Display);
}

}  // namespace morv
