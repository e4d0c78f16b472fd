// What a collector works with: the file in hand, the member table it
// fills, the catalogue and counters the indexer writes, and the services
// of the run (step check, phase label, run log, member count). The driver
// owns every part and implements CollectHost.
#ifndef MORV_COLLECT_COLLECT_CONTEXT_H_
#define MORV_COLLECT_COLLECT_CONTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/intake/intake.h"
#include "catalogue/catalogue.h"
#include "collect/number_text.h"
#include "dos/fileutil/read_ahead.h"

namespace morv {

// The file the run loop is processing.
struct FileInHand {
  std::string CurrentDirectory;  // ends in "\"
  std::string CurrentPath;       // CurrentDirectory + Name
  std::string CurrentExtension;  // last 4 characters of Name, trailing blanks removed
  std::string Name;              // the file's whole name as stored on the host
};

class CollectHost : public RunServices {
 public:
  // "Member Files: " + NumberText(n) on the status screen.
  virtual void ShowMemberFiles(std::int32_t n) = 0;

 protected:
  ~CollectHost() = default;
};

struct CollectContext {
  const FileInHand& File;
  MemberTable& Table;
  CatalogueFiles& Catalogue;
  RunCounters& Counters;
  CollectHost& Run;
  std::string_view RunDate;  // MMDDYY
  bool SharingAvailable;
  // The files read ahead of the run loop (nullptr: none): the listing of
  // an archive and the CRC of a plain file are taken from there when they
  // were read ahead from this very file (dos/fileutil/read_ahead.h).
  AheadResults* Ahead = nullptr;
  // Of the archive in hand: its listing by the intake (the nested
  // archives set aside), and the rows it gave (nested archives included)
  // for "Member Files: ".
  IntakeListing Listing{};
  std::int64_t FileRows = 0;
  // Of a plain file: its CRC was read ahead with the probe for other
  // formats, which found none (HoldsNoOtherFormat): it is no archive.
  bool NoOtherFormat = false;
};

// IndexMemberTable over the context's table and catalogue.
inline Status IndexMembers(CollectContext& c) {
  return IndexMemberTable(c.Table, c.Catalogue, c.RunDate, c.Counters, c.Run);
}

// Before a row is filled at the RowCursor: when the table is full (the
// cursor beyond its last row), its rows are indexed and it is emptied (the
// cursor 0), and phase_label is shown again. So a file of any number of
// members gives all its rows while memory stays bounded by the table.
// Not OK when the indexer fails or a step check stops the run.
inline Status MakeRoomForRow(CollectContext& c, std::string_view phase_label) {
  if (c.Table.RowCursor < kMemberRows) return Status::OK();
  c.Table.RowCursor = kMemberRows - 1;  // the last retained row
  MORV_RETURN_IF_ERROR(IndexMembers(c));
  c.Run.ShowPhaseLabel(phase_label);
  return Status::OK();
}

}  // namespace morv

#endif  // MORV_COLLECT_COLLECT_CONTEXT_H_
