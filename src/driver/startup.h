// Start-up of a build run: the title screen, the key-suffix generator, the
// run date, the command line and the configuration "MORV.CFG" beside the
// program, up to the three catalogue paths.
#ifndef MORV_DRIVER_STARTUP_H_
#define MORV_DRIVER_STARTUP_H_

#include <array>
#include <string>
#include <string_view>

#include "driver/run.h"

namespace morv {

// The words of the command-line text after the program name: leading blanks
// dropped, a-z upper-cased, split at every blank (two blanks give an empty
// word). Words beyond the eleventh are ignored. No words: word 0 is empty.
void SplitOptionWords(std::string_view command_tail,
                      std::array<std::string, kOptionWords>& words);
// The option word of an update run, as SplitOptionWords leaves it.
constexpr std::string_view kUpdateWord = "--UPDATE";
// Removes the first word equal to word, the words after it moving up one
// place; true when there was one. So "--update T" and "T --update" both
// leave "T" as word 0.
bool TakeOptionWord(std::array<std::string, kOptionWords>& words, std::string_view word);
// A line of "MORV.CFG" or of the directory list in DOS form: every "/"
// becomes "\".
std::string DosFormLine(std::string_view line);
// Line 2 of the configuration as the catalogue directory: DOS form,
// upper-cased, one trailing "\" removed.
std::string CatalogueDirectoryFrom(std::string_view line);
// The configuration's full name: the program's directory (up to and
// including its last "\") + "MORV.CFG" from DOS 3.00 on, else "MORV.CFG".
std::string ConfigPathFor(int dos_version, std::string_view program_path);
// MMDDYY of a date; HH:MM:SS of a time of day.
std::string RunDateText(int month, int day, int year);
std::string TimeText(int hour, int minute, int second);
// The local time of day now as HH:MM:SS.
std::string TimeOfDayNow();

// Runs start-up on a fresh run record: console, title screen, counters,
// generator, RunDate, OptionWords, ConfigPath, SharingAvailable, and, when
// the configuration exists, DirectoryListPath, CatalogueDirectory and the
// three catalogue paths. OK to go on to the opening; kNotFound when the
// configuration is missing (ConfigPath + " not found!!!" has been printed);
// kIoError or kCorruption, naming the configuration, when it cannot be
// opened or read or holds fewer than two lines; or the status of a step
// check that stops the run.
Status StartUp(RunRecord& run, std::string_view command_tail);

}  // namespace morv

#endif  // MORV_DRIVER_STARTUP_H_
