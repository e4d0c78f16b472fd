#include "driver/build_run.h"

#include <exception>
#include <memory>
#include <new>

#include "driver/ending.h"
#include "driver/opening.h"
#include "driver/run.h"
#include "driver/run_loop.h"
#include "driver/startup.h"
#include "dos/console/console.h"

namespace morv {

std::string CommandTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::string UsageText(std::string_view command_tail) {
  if (command_tail == "--version") return "morvdbb 1.62\n";
  if (command_tail != "--help" && command_tail != "-h") return {};
  return "Usage: morvdbb [T]\n"
         "\n"
         "Builds the CRC-32 catalogue of the directories in the directory list,\n"
         "adding to the catalogue earlier runs left. MORV.CFG, beside this\n"
         "program, holds two lines:\n"
         "  1. the directory list (one directory per line)\n"
         "  2. the catalogue directory (MORV.NDX, MORV.DAT, MORV.PTH)\n"
         "The run log MORV-DBB.LOG is written in the current directory.\n"
         "\n"
         "  T        test every archive with unzip first; a damaged one is\n"
         "           logged and left out\n"
         "  F10      during a run: stop and undo this run (the catalogue as it\n"
         "           was before it; one the run created is deleted)\n"
         "  --durable flush the end of every commit to the disk as well\n"
         "  Ctrl-C   during a run: stop and keep what was written\n"
         "\n"
         "Exit status: 0 when the run ended (also after F10 or an index error\n"
         "report), 2 when a file the run needs cannot be used, 128 + signal\n"
         "when a signal stopped it. Lookups: morvfind --help.\n";
}

int BuildRun(std::string_view command_tail) {
  if (std::string usage = UsageText(command_tail); !usage.empty()) {
    WriteStandardOutput(usage);
    return kExitStatusOk;
  }
  // The member table alone is some tens of kilobytes: keep it off the stack.
  auto run = std::make_unique<RunRecord>();
  try {
    Status status = StartUp(*run, command_tail);
    if (status.Is(Status::Code::kNotFound)) {
      // The configuration is missing: start-up said so below the box.
      run->Screen.Shutdown();
      return kExitStatusOk;
    }
    if (status.ok()) status = OpenRunFiles(*run);
    if (status.ok()) status = RunLoop(*run);
    return status.ok() ? EndRun(*run) : EndAfterStop(*run, status);
  } catch (const std::bad_alloc&) {
    return FatalEnd(*run, "out of memory");
  } catch (const std::exception& e) {
    return FatalEnd(*run, std::string("internal error: ") + e.what());
  }
}

}  // namespace morv
