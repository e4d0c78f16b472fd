// The status screen of a build run inside the title box: the screen
// record and the two colours, the phase label at row 9, column 33, the
// "Processing: " row, the member count and the counter rows. All screen
// output of the run's steps goes through here.
#ifndef MORV_DRIVER_STATUS_SCREEN_H_
#define MORV_DRIVER_STATUS_SCREEN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/run_counters.h"
#include "dos/console/console.h"

namespace morv {

// Screen rows of the status area.
constexpr int kPhaseRow = 9, kPhaseColumn = 33;
constexpr int kProcessingRow = 11, kMemberFilesRow = 12, kCounterRow = 13,
              kTimeRow = 14;
// The colours before start-up makes them (yellow on blue, red on white).
constexpr std::int16_t kNormalColour = 0x1E, kPhaseColour = 0x74;

class StatusScreen {
 public:
  // PrintAt a text at row, column in TextAttribute attr (restores nothing).
  void PrintAtIn(int row, int column, std::string_view text, std::int16_t attr);
  // The title box (rows 2 to 15, columns 2 to 75) in NormalColour.
  void DrawTitleBox();
  // The 12-character phase label in PhaseColour; TextAttribute is
  // NormalColour afterwards.
  void ShowPhaseLabel(std::string_view label);
  // Rows 12 to 14: blanks, Share/NoShare, Files, Members, PDupes, Start and,
  // once set, Finish.
  void RefreshStatus(bool sharing, const RunCounters& counters);
  // "Member Files: " + NumberText(n) at row 12, column 4 in NormalColour.
  void ShowMemberFiles(std::int32_t n);
  // Row 11 emptied, then "Processing: " + path.
  void ShowProcessing(std::string_view path);

  ScreenRecord Record;
  std::int16_t NormalColour = kNormalColour;
  std::int16_t PhaseColour = kPhaseColour;
};

}  // namespace morv

#endif  // MORV_DRIVER_STATUS_SCREEN_H_
