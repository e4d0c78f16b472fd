#include "archive/zip/listing_ahead.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "archive/zip/reader.h"
#include "archive/zip/test_zip.h"
#include "archive/zip/test_zip_writer.h"
#include "dos/fileutil/syscalls.h"

namespace morv {
namespace {

using testzip::Archive;
using testzip::Member;

// Everything a listing takes from a walk: the open status, each entry's
// name, CRC, date, sizes, method and stored first bytes, and the walk's
// end.
struct Seen {
  int open_status = 0;
  std::vector<std::tuple<std::string, std::int32_t, std::uint16_t, std::uint32_t, std::uint32_t,
                         std::uint16_t, std::vector<std::uint8_t>>>
      entries;
  int read_error = 0;
  bool stream_stop = false;
  std::string stream_member;
  bool operator==(const Seen&) const = default;
};

// The walk as the listing makes it: OpenArchive, the entries, the end.
Seen WalkOf(ArchiveReader& reader, const std::string& path) {
  Seen seen;
  OpenArchive(reader, path, "*.*", seen.open_status);
  for (int status = seen.open_status; status == 0; NextEntry(reader, status)) {
    std::string buffer(65, ' ');
    int length = 0;
    EntryName(reader, buffer, length);
    std::int32_t crc = 0;
    EntryCrc(reader, crc);
    seen.entries.emplace_back(reader.StoredName(), crc, reader.Date(), reader.UncompressedSize(),
                              reader.CompressedSize(), reader.Method(), reader.Head());
  }
  seen.read_error = ArchiveReadError(reader);
  seen.stream_stop = ArchiveStreamStop(reader, seen.stream_member);
  CloseArchive(reader);
  return seen;
}

class ListingAheadTest : public testzip::ArchiveDirTest {
 protected:
  static ReadAhead::Limits Quick() {
    ReadAhead::Limits l;
    l.settle = std::chrono::seconds(0);  // the test's files are all new
    return l;
  }
};

// The archives a listing meets: ordinary, many members over several read
// blocks, bytes in front, damage, streamed and zip64 members, a streamed
// member without a central directory, and no archive at all.
std::vector<std::pair<std::string, std::string>> Archives() {
  std::vector<Member> many;
  for (int i = 0; i < 3000; ++i)
    many.push_back(Member("M" + std::to_string(i) + ".TXT", 0x1000 + i).Data(std::string(40, 'm')));
  std::string damaged = Archive({Member("A"), Member("B"), Member("C")});
  damaged.replace(testzip::LocalRecord(Member("A")).size(), 4, "XXXX");
  testzipw::Entry streamed("S.TXT", "streamed data", 8);
  streamed.streamed = true;
  testzipw::Entry big("Z.TXT", "zip64 member");
  big.zip64 = true;
  std::string no_directory = testzipw::Write({streamed, testzipw::Entry("T.TXT", "after")}).bytes;
  no_directory.resize(
      testzipw::Write({streamed, testzipw::Entry("T.TXT", "after")}).directory_position);
  return {
      {"ordinary", Archive({Member("ONE.TXT", 1), Member("DIR/TWO.ZIP", 2).Dated(0x2345)})},
      {"many", Archive(many)},
      {"bytes in front", Archive({Member("X", 7), Member("Y", 8)}, "MZ program")},
      {"damaged", damaged},
      {"streamed and zip64", testzipw::Write({streamed, big, testzipw::Entry("E", "e")}).bytes},
      {"streamed, no directory", no_directory},
      {"not an archive", std::string(5000, 'n')},
  };
}

TEST_F(ListingAheadTest, AWalkReadAheadGivesWhatTheReaderReads) {
  for (const auto& [what, bytes] : Archives()) {
    const std::string path = Write("A.ZIP", bytes);
    ArchiveReader live;
    const Seen expected = WalkOf(live, path);
    ReadAhead ahead(Quick());
    std::vector<ReadAhead::Planned> plan;
    plan.push_back(
        ReadAhead::Planned{path, std::make_unique<ListingAhead>(path, "*.*", 16u << 20)});
    ASSERT_EQ(ahead.Plan(plan), 1u);
    // The reader asks once the file is open; it waits for the worker.
    int asked = 0;
    ArchiveReader replayed;
    replayed.UseAhead(&ahead, [&] {
      ++asked;
      return true;
    });
    EXPECT_EQ(WalkOf(replayed, path), expected) << what;
    EXPECT_EQ(ahead.Waiting(), 0u);
    // The walk was served: the file now gone, a reader given nothing more
    // reads it (and fails) as without read-ahead.
    std::filesystem::remove(dir_ + "/A.ZIP");
    EXPECT_NE(WalkOf(replayed, path).open_status, 0) << what;
  }
}

TEST_F(ListingAheadTest, AWalkOverItsBoundOrEndedByAReadErrorIsNotServed) {
  std::vector<Member> many;
  for (int i = 0; i < 200; ++i) many.push_back(Member("NAME" + std::to_string(i)));
  const std::string path = Write("M.ZIP", Archive(many));
  DosFile file;
  ASSERT_EQ(DosOpen(path, kAccessRead, kShareDenyNone, file), 0);
  ListingAhead small(path, "*.*", 4096);
  EXPECT_FALSE(small.Run(file, nullptr));
  EXPECT_LE(small.HeldBytes(), 4096u + sizeof(WalkedEntry) * 128);
  ListingAhead whole(path, "*.*", 1u << 20);
  EXPECT_TRUE(whole.Run(file, nullptr));
  EXPECT_EQ(whole.Walk().entries.size(), 200u);
  EXPECT_LE(whole.HeldBytes(), whole.MostBytes());
  int asked = 0;
  ListingAhead stopped(path, "*.*", 1u << 20);
  EXPECT_FALSE(stopped.Run(file, [&] { return ++asked < 5; }));
  {
    ScopedSyscallOverride fail(
        &SyscallTable::pread, +[](int, void*, std::size_t, off_t) -> ssize_t {
          errno = EIO;
          return -1;
        });
    ListingAhead failed(path, "*.*", 1u << 20);
    EXPECT_FALSE(failed.Run(file, nullptr));
    EXPECT_NE(failed.Walk().read_error, 0);
  }
  // The file stays the caller's.
  std::uint64_t length = 0;
  EXPECT_EQ(DosLength(file, length), 0);
  EXPECT_GT(length, 0u);
}

}  // namespace
}  // namespace morv
