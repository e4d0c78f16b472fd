#include "driver/status_screen.h"

#include "collect/collect_context.h"

namespace morv {

namespace {

// The status area's text width: columns 4 to 73.
constexpr std::size_t kRowWidth = 70;
constexpr int kTextColumn = 4;
// The title box and its double frame.
constexpr std::int16_t kBoxTop = 2, kBoxLeft = 2, kBoxBottom = 15, kBoxRight = 75;
constexpr std::int16_t kDoubleFrame = 2;

}  // namespace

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

}  // namespace morv
