#include "driver/build_run.h"

#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "dos/console/console.h"
#include "dos/fileutil/test_hooks.h"
#include "driver/ending.h"
#include "driver/opening.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/run_loop.h"
#include "driver/startup.h"

namespace morv {

int BuildRun(const std::vector<std::string>& args, std::string_view program_name) {
  BuildOptions options;
  if (Status s = ParseBuildOptions(args, &options); !s.ok()) {
    std::string usage = UsageText();
    usage.pop_back();  // PrintErrorLine adds the line end
    PrintErrorLine("morvdbb: " + s.message() + "\n\n" + usage);
    return kFatalExitStatus;
  }
  if (options.Action != BuildOptions::kRun) {
    WriteStandardOutput(options.Action == BuildOptions::kHelp ? UsageText() : VersionText());
    return kExitStatusOk;
  }
  options.ProgramName = std::string(program_name);
  // The member table alone is some tens of kilobytes: keep it off the stack.
  auto run = std::make_unique<RunRecord>();
  run->Hooks = TestHooks::FromEnvironment();
  run->ReadAheadWorkers = ReadAheadWorkers(run->Hooks.ReadAheadSetting());
  run->TestAheadWorkers =
      TestAheadWorkers(run->Hooks.ReadAheadSetting(), std::thread::hardware_concurrency());
  try {
    Status status = StartUp(*run, options);
    if (status.Is(Status::Code::kNotFound)) {
      // The configuration is missing: start-up said so below the box.
      run->Screen.Shutdown();
      return kFatalExitStatus;
    }
    // The quick count reads the listed directories while the files open.
    if (status.ok()) run->Count.Start(run->Config.DirectoryListPath, run->Config.Recursive);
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
