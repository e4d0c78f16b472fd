#include "driver/run.h"

namespace morv {

Status RunRecord::CheckStep() {
  MORV_RETURN_IF_ERROR(Screen.PendingStop());
  Screen.ProgressSoon(Counters.Members);
  Screen.RefreshSoon();
  return Status::OK();
}

CollectContext RunRecord::Collect() {
  return CollectContext{File,  Table, Catalogue,      Counters,
                        Unzip, *this, Config.RunDate, Config.SharingAvailable,
                        Ahead};
}

}  // namespace morv
