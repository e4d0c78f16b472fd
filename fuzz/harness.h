// The bodies of the fuzz targets, shared with the unit tests that replay
// the kept inputs (fuzz/regressions/<target>/). Each takes the bytes of one
// file, writes them to a scratch file of this process and runs the code
// under test over it.
#ifndef MORV_FUZZ_HARNESS_H_
#define MORV_FUZZ_HARNESS_H_

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "archive/zip/reader.h"
#include "catalogue/member_table.h"
#include "collect/sfx_scan.h"
#include "collect/test_context.h"
#include "collect/zip_listing.h"
#include "replay.h"

namespace morv::fuzz {

// DOS form of a scratch file of this process with the given extension.
inline std::string ScratchFile(const char* ext, const std::uint8_t* data, std::size_t size) {
  std::string host = "/tmp/morv-fuzz-" + std::to_string(getpid()) + ext;
  std::ofstream f(host, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  f.close();
  std::string dos = host;
  for (char& c : dos)
    if (c == '/') c = '\\';
  return dos;
}

// What every listing leaves, whatever the bytes: the cursor within the
// table, the row after the last one allowed never written, and rows of
// 8 upper-case hexadecimal digits and 6 date digits (zero CRCs only where
// the collector keeps them). A breach aborts, so the fuzzer keeps it.
inline void CheckRows(const testrun::TestRun& run, int last_allowed, bool zero_kept) {
  auto digits = [](const std::string& s, std::size_t n, const char* set) {
    return s.size() == n && s.find_first_not_of(set) == std::string::npos;
  };
  int cursor = run.Table.RowCursor;
  if (cursor < -1 || cursor > last_allowed) std::abort();
  for (int i = last_allowed + 1; i < kMemberRows; ++i)
    if (!run.Table.Rows[static_cast<std::size_t>(i)].Crc.empty()) std::abort();
  for (int i = 0; i <= cursor; ++i) {
    const MemberRow& row = run.Table.Rows[static_cast<std::size_t>(i)];
    if (!digits(row.Crc, 8, "0123456789ABCDEF") || !digits(row.Date, 6, "0123456789")) std::abort();
    if (!zero_kept && row.Crc == "00000000") std::abort();
    if (row.Name.find('/') != std::string::npos || row.Path != run.File.CurrentPath) std::abort();
  }
}

// The archive reader entry by entry with every accessor and two filters,
// then the listing into the member table.
inline void ReaderOnce(const std::uint8_t* data, std::size_t size) {
  std::string path = ScratchFile(".ZIP", data, size);
  ArchiveReader reader;
  for (const char* filter : {"*.*", "?*.T?T"}) {
    int status = 0;
    OpenArchive(reader, path, filter, status);
    std::size_t entries = 0;
    for (; status == 0 && entries < 100000; ++entries) {
      std::string name(65, ' '), small(11, ' ');
      int length = 0, month = 0, day = 0, year = 0;
      std::int32_t crc = 0;
      EntryName(reader, name, length);
      EntryName(reader, small, length);
      EntryCrc(reader, crc);
      EntryDate(reader, month, day, year);
      NextEntry(reader, status);
    }
    // Each entry is a local header (30 bytes) or a central one (46) of its
    // own: the walk and its fallback on the directory both end.
    if (entries > size / kLocalHeaderSize + 1) std::abort();
    // A walk ended after a streamed member is no read error, and names it.
    std::string streamed;
    if (ArchiveStreamStop(reader, streamed) && ArchiveReadError(reader) != 0) std::abort();
    CloseArchive(reader);
  }
  static testrun::TestRun run;  // large; one per process
  CreateMemberTable(run.Table);
  run.Host.RunLogBuffer.clear();
  run.File.CurrentPath = path;
  CollectContext c = run.Context();
  ListZipMembers(c);
  CheckRows(run, kMemberLimit, false);
}

// The end-record search and the self-extracting listing.
inline void SfxOnce(const std::uint8_t* data, std::size_t size) {
  std::string path = ScratchFile(".EXE", data, size);
  IsSelfExtracting(path, true);
  static testrun::TestRun run;
  CreateMemberTable(run.Table);
  run.Host.RunLogBuffer.clear();
  run.File.CurrentPath = path;
  CollectContext c = run.Context();
  CollectSfxRows(c);
  // No row of CRC 0 is kept, as in a ZIP archive.
  CheckRows(run, kMemberLimit - 1, false);
  // The run loop's question before the listing agrees with the listing: a
  // program in which it finds no member gives no row (one whose members
  // are all of CRC 0 gives none either).
  if (!SfxListingFindsMember(path, true) && run.Table.RowCursor >= 0) std::abort();
}

inline void RemoveScratch() {
  for (const char* ext : {".ZIP", ".EXE"})
    unlink(("/tmp/morv-fuzz-" + std::to_string(getpid()) + ext).c_str());
}

// Runs once() over every input kept in fuzz/regressions/<target>/ and
// returns how many there were.
inline int ReplayKept(const char* target, void (*once)(const std::uint8_t*, std::size_t)) {
  const int replayed = ReplayDirectory(KeptInputs(target), once);
  RemoveScratch();
  return replayed;
}

}  // namespace morv::fuzz

#endif  // MORV_FUZZ_HARNESS_H_
