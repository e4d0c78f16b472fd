// Start-up of a build run: the title screen, the key-suffix generator, the
// run date, the option words and the configuration "MORV.CFG" (given with
// --config, or the first that exists of the places catalogue/location.h
// names), up to the three catalogue paths and the run log's.
#ifndef MORV_DRIVER_STARTUP_H_
#define MORV_DRIVER_STARTUP_H_

#include <array>
#include <string>
#include <string_view>

#include "driver/options.h"
#include "driver/run.h"

namespace morv {

// The words of the command-line text after the program name: leading blanks
// dropped, a-z upper-cased, split at every blank (two blanks give an empty
// word). Words beyond the eleventh are ignored. No words: word 0 is empty.
void SplitOptionWords(std::string_view command_tail, std::array<std::string, kOptionWords>& words);
// A line of "MORV.CFG" or of the directory list in DOS form: every "/"
// becomes "\".
std::string DosFormLine(std::string_view line);
// MMDDYY of a date; HH:MM:SS of a time of day.
std::string RunDateText(int month, int day, int year);
std::string TimeText(int hour, int minute, int second);
// The local time of day now as HH:MM:SS.
std::string TimeOfDayNow();

// Runs start-up on a fresh run record: console, title screen, counters,
// generator, RunDate, OptionWords (from options.Words), SharingAvailable,
// ConfigPath, and, when the configuration exists, DirectoryListPath,
// CatalogueDirectory (--catalogue in place of line 2) and the three
// catalogue paths, and the run log's path (--log). OK to go on to the
// opening; kNotFound when the configuration is missing (every place looked
// at + " not found!!!" has been printed); kIoError or kCorruption, naming
// the configuration, when it cannot be opened or read or holds fewer than
// two lines; or the status of a step check that stops the run.
Status StartUp(RunRecord& run, const BuildOptions& options);

}  // namespace morv

#endif  // MORV_DRIVER_STARTUP_H_
