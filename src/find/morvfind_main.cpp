// morvfind: finds every catalogued copy of a file.
#include <iostream>
#include <string>
#include <vector>

#include "dos/fileutil/fileutil.h"
#include "find/find.h"

namespace {

// A standard handle that the caller left closed would be the first one the
// catalogue files get: "-" would then read the index as its list, and the
// answer would go into a catalogue file. The null device fills such handles.
void FillClosedStandardHandles() {
  for (int n = 0; n < 3; ++n) {
    morv::DosFile f;
    if (morv::DosOpen("NUL", morv::kAccessRead, morv::kShareDenyNone, f) != 0) return;
    if (f.fd > 2) {
      morv::DosClose(f);
      return;
    }
    f.Release();  // the handle stays open as the standard handle it fills
  }
}

}  // namespace

int main(int argc, char** argv) {
  FillClosedStandardHandles();
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = morv::RunFind(args, std::cin, std::cout, std::cerr, argc > 0 ? argv[0] : "");
  std::cout.flush();
  return status;
}
