#include "driver/status_screen.h"

#include "collect/number_text.h"

namespace morv {

namespace {

// The status area's text width: columns 4 to 73.
constexpr std::size_t kRowWidth = 70;
constexpr int kTextColumn = 4;
// The title box and its double frame.
constexpr std::int16_t kBoxTop = 2, kBoxLeft = 2, kBoxBottom = 15, kBoxRight = 75;
constexpr std::int16_t kDoubleFrame = 2;
// Colours: yellow on blue, and red on white for the label.
constexpr std::int16_t kYellow = 14, kBlue = 1, kRed = 4, kWhite = 15;
// The last row of the status area.
constexpr int kLastStatusRow = 15;
// The rows below the title box where messages and the cursor go.
constexpr int kMessageRow = 17, kUpdateCountsRow = 19, kCursorRow = 20;
// Where a child program's output would go while it runs.
constexpr int kChildRow = 5, kChildColumn = 5;

}  // namespace

void StatusScreen::Start() {
  ClearScreen(Display);
  InitConsole(Display, Record);
  UseDisplayServices();
}

void StatusScreen::MakeColours() {
  NormalColour = MakeAttribute(kYellow, kBlue);
  PhaseColour = MakeAttribute(kRed, kWhite);
}

Status StatusScreen::PendingStop() {
  if (int sig = InterruptSignal(Display); sig != 0) return Status::Interrupted(sig);
  if (AbortKeyPressed(Display)) return Status::Aborted();
  return Status::OK();
}

void StatusScreen::RefreshSoon() { RefreshScreenSoon(Display); }

void StatusScreen::CursorForChild() { MoveCursor(Display, kChildRow, kChildColumn); }

void StatusScreen::PrintAtIn(int row, int column, std::string_view text, std::int16_t attr) {
  Record.Row = static_cast<std::int16_t>(row);
  Record.Column = static_cast<std::int16_t>(column);
  Record.TextAttribute = attr;
  PrintAt(text, Record);
}

void StatusScreen::DrawTitleBox() {
  Record.Row = kBoxTop;
  Record.Column = kBoxLeft;
  Record.BottomRow = kBoxBottom;
  Record.RightColumn = kBoxRight;
  Record.BoxStyle = kDoubleFrame;
  Record.BorderAttribute = NormalColour;
  Record.TextAttribute = NormalColour;
  DrawBox(Record);
}

void StatusScreen::ShowPhaseLabel(std::string_view label) {
  PrintAtIn(kPhaseRow, kPhaseColumn, label, PhaseColour);
  Record.TextAttribute = NormalColour;
}

void StatusScreen::RefreshStatus(bool sharing, const RunCounters& counters) {
  const std::string blanks(kRowWidth, ' ');
  const std::int16_t c = NormalColour;
  PrintAtIn(kMemberFilesRow, kTextColumn, blanks, c);
  PrintAtIn(kCounterRow, kTextColumn, blanks, c);
  PrintAtIn(kCounterRow, kTextColumn, sharing ? "Share" : "NoShare", c);
  PrintAtIn(kCounterRow, 15, "Files: " + NumberText(counters.Files), c);
  PrintAtIn(kCounterRow, 36, "Members: " + NumberText(counters.Members), c);
  PrintAtIn(kCounterRow, 60, "PDupes:" + NumberText(counters.PDupes), c);
  PrintAtIn(kTimeRow, 20, "Start:" + counters.StartTime, c);
  if (!counters.FinishTime.empty())
    PrintAtIn(kTimeRow, 50, "Finish:" + counters.FinishTime, c);
}

void StatusScreen::ShowMemberFiles(std::int32_t n) {
  PrintAtIn(kMemberFilesRow, kTextColumn, "Member Files: " + NumberText(n), NormalColour);
}

void StatusScreen::ShowProcessing(std::string_view path) {
  PrintAtIn(kProcessingRow, kTextColumn, std::string(kRowWidth, ' '), NormalColour);
  PrintAtIn(kProcessingRow, kTextColumn, "Processing: " + std::string(path), NormalColour);
}

void StatusScreen::PrintBelowTheBox(std::string_view text) {
  MoveCursor(Display, kMessageRow, 1);
  PrintLine(Display, text);
  // A message long enough to reach row 20 keeps the cursor after it, so
  // that the prompt which follows the program does not overwrite it.
  if (CursorRow(Display) < kCursorRow) MoveCursor(Display, kCursorRow, 1);
}

void StatusScreen::ShowReport(const std::vector<std::string>& lines) {
  ClearScreen(Display);
  for (const std::string& line : lines) PrintLine(Display, line);
  if (ConsoleIsTerminal(Display)) WaitForKey(Display);
}

void StatusScreen::ShowUpdateCounts(std::string_view text) {
  update_counts_ = std::string(text);
  if (ConsoleIsTerminal(Display)) PrintAtIn(kUpdateCountsRow, 1, text, NormalColour);
}

void StatusScreen::Finish(int plain_first, const std::string& warning) {
  MoveCursor(Display, kCursorRow, 1);
  const bool terminal = ConsoleIsTerminal(Display);
  if (!terminal) WritePlainRows(Display, plain_first, kLastStatusRow);
  if (!terminal && !update_counts_.empty()) PrintLine(Display, update_counts_);
  else if (!warning.empty()) PrintBelowTheBox(warning);
  ShutdownConsole(Display);
  if (!terminal && !warning.empty()) PrintErrorLine(warning);
}

void StatusScreen::ShowFatal(const std::string& text) {
  if (ConsoleIsTerminal(Display)) {
    PrintBelowTheBox(text);
    ShutdownConsole(Display);
  } else {
    ShutdownConsole(Display);
    PrintErrorLine(text);
  }
}

void StatusScreen::Shutdown() { ShutdownConsole(Display); }

}  // namespace morv
