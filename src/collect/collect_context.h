// What a collector works with: the file in hand, the member table it
// fills, the catalogue and counters the indexer writes, the run's unzip
// state, and the services of the run (step check, phase label, run log,
// member count). The driver owns every part and implements CollectHost.
#ifndef MORV_COLLECT_COLLECT_CONTEXT_H_
#define MORV_COLLECT_COLLECT_CONTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "collect/number_text.h"

namespace morv {

// The file the run loop is processing.
struct FileInHand {
  std::string CurrentDirectory;  // ends in "\"
  std::string CurrentPath;       // CurrentDirectory + Name
  std::string CurrentExtension;  // last 4 characters of Name, trailing blanks removed
  std::string Name;              // the file's whole name as stored on the host
};

// What the run remembers of the external unzip program between files.
struct UnzipState {
  bool MissingReported = false;        // "unzip cannot be started" said once
  std::string LastExtractCommandLine;  // of the nested member handled last
};

class CollectHost : public RunServices {
 public:
  // "Member Files: " + NumberText(n) on the status screen.
  virtual void ShowMemberFiles(std::int32_t n) = 0;
  // Puts the cursor where a child program's output would go (row 5,
  // column 5) before the unzip program runs.
  virtual void CursorForChild() = 0;

 protected:
  ~CollectHost() = default;
};

struct CollectContext {
  const FileInHand& File;
  MemberTable& Table;
  CatalogueFiles& Catalogue;
  RunCounters& Counters;
  UnzipState& Unzip;
  CollectHost& Run;
  std::string_view RunDate;  // MMDDYY
  bool SharingAvailable;
};

// IndexMemberTable over the context's table and catalogue.
inline Status IndexMembers(CollectContext& c) {
  return IndexMemberTable(c.Table, c.Catalogue, c.RunDate, c.Counters, c.Run);
}

}  // namespace morv

#endif  // MORV_COLLECT_COLLECT_CONTEXT_H_
