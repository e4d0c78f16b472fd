#include "driver/run.h"

namespace morv {

namespace {

// Where a child program's output would go while it runs.
constexpr int kChildRow = 5, kChildColumn = 5;

}  // namespace

Status RunRecord::CheckStep() {
  if (int sig = InterruptSignal(); sig != 0) return Status::Interrupted(sig);
  if (AbortKeyPressed()) return Status::Aborted();
  RefreshScreenSoon();
  return Status::OK();
}

void RunRecord::CursorForChild() { MoveCursor(kChildRow, kChildColumn); }

CollectContext RunRecord::Collect() {
  return CollectContext{File,  Table, Catalogue,      Counters,
                        Unzip, *this, Config.RunDate, Config.SharingAvailable};
}

}  // namespace morv
