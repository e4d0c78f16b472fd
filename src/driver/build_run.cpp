#include "driver/build_run.h"

#include <exception>
#include <memory>
#include <new>

#include "driver/ending.h"
#include "driver/opening.h"
#include "driver/run.h"
#include "driver/run_loop.h"
#include "driver/startup.h"

namespace morv {

std::string CommandTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

int BuildRun(std::string_view command_tail) {
  // The member table alone is some tens of kilobytes: keep it off the stack.
  auto run = std::make_unique<RunRecord>();
  try {
    if (StartUp(*run, command_tail) != 0) {
      ShutdownConsole();
      return 0;
    }
    OpenRunFiles(*run);
    RunLoop(*run);
    return EndRun(*run);
  } catch (const RunStop& stop) {
    return EndAfterStop(*run, stop);
  } catch (const std::bad_alloc&) {
    return FatalEnd(*run, "out of memory");
  } catch (const std::exception& e) {
    return FatalEnd(*run, std::string("internal error: ") + e.what());
  }
}

}  // namespace morv
