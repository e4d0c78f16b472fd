// One whole build run, from the command line to the exit status: the
// options, start-up, opening, the run loop and the ending its status (or
// the end of the directory list) chooses.
#ifndef MORV_DRIVER_BUILD_RUN_H_
#define MORV_DRIVER_BUILD_RUN_H_

#include <string>
#include <string_view>
#include <vector>

namespace morv {

// Runs the build for the arguments (without the program name; program_name
// is argv[0], which says where the configuration is looked for first) and
// returns the exit status (ending.h). A command line that is refused gets
// the reason and the usage text on standard error and status 2, before
// anything is drawn, read or written; --help and --version print their
// text and give 0.
int BuildRun(const std::vector<std::string>& args, std::string_view program_name);

}  // namespace morv

#endif  // MORV_DRIVER_BUILD_RUN_H_
