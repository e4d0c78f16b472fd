/*
 * Walks ZIP archives, built byte by byte in a fresh directory, through the reader's calls and
 * checks what the steps report. OpenArchive stands on the first entry with status 0, the entry
 * calls read from where the reader stands, and NextEntry moves on until it gives -1; CloseArchive
 * has to come before another archive is opened. Two routes are covered: local headers read in
 * sequence, and the central directory once a local header no longer leads to the next member.
 * Helpers add streamed members and a counting pread, which shows when the second route is taken.
 */
#include "archive/zip/reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip/test_zip.h"
#include "dos/fileutil/syscalls.h"

namespace morv {
namespace {

using testzip::Archive;
using testzip::Member;

class ReaderTest : public testzip::ArchiveDirTest {
 protected:
  // EntryName reports the full stored length even when the buffer took less of it; substr then
  // stops at the buffer's end, so a longer name comes back as its first 65 characters.
  std::string Name() {
    std::string buffer(65, ' ');
    int length = 0;
    EntryName(reader_, buffer, length);
    return buffer.substr(0, static_cast<std::size_t>(length));
  }
  // Opens the archive and collects every entry's name until NextEntry ends.
  std::vector<std::string> Walk(const std::string& path, int& open_status,
                                std::string_view filter = "*.*") {
    std::vector<std::string> names;
    OpenArchive(reader_, path, filter, open_status);
    if (open_status == 0) {
      // OpenArchive already stands on the first entry, so its name is taken before the first
      // NextEntry.
      names.push_back(Name());
      // The steps have a status of their own, so that open_status still tells how the open went
      // and not the -1 that ends the loop.
      int status = 0;
      for (NextEntry(reader_, status); status == 0; NextEntry(reader_, status))
        names.push_back(Name());
    }
    CloseArchive(reader_);
    return names;
  }
  ArchiveReader reader_;
};

TEST_F(ReaderTest, ThreeMembersThenTheCentralDirectory) {
  std::string path =
      Write("A.ZIP", Archive({Member("ONE.TXT", 1), Member("TWO.TXT", 2), Member("THREE.TXT", 3)}));
  // 99 is a status none of these tests expects, so a call that left status unwritten would fail
  // the check.
  int status = 99;
  OpenArchive(reader_, path, "*.*", status);
  ASSERT_EQ(status, 0);
  std::int32_t crc = 0;
  EXPECT_EQ(Name(), "ONE.TXT");
  EntryCrc(reader_, crc);
  // The CRC is the number given to Member, not one computed from its data: the walk hands on what
  // the header states.
  EXPECT_EQ(crc, 1);
  NextEntry(reader_, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Name(), "TWO.TXT");
  NextEntry(reader_, status);
  EXPECT_EQ(status, 0);
  EntryCrc(reader_, crc);
  EXPECT_EQ(crc, 3);
  NextEntry(reader_, status);
  EXPECT_EQ(status, -1);
  NextEntry(reader_, status);  // stays exhausted
  EXPECT_EQ(status, -1);
  CloseArchive(reader_);
  NextEntry(reader_, status);
  EXPECT_EQ(status, -1);
}

TEST_F(ReaderTest, TheEntryGivesItsWholeNameSizesAndMethod) {
  std::string local = testzip::LocalRecord(Member("DIR/SUB/LONGNAME.TEXT").Data("abcdef"));
  // The fields are little-endian and their high bytes are already 0, so setting the low byte is
  // enough. Offset 8 follows the signature (4), version (2) and flags (2); offset 22 follows the
  // CRC at 14 and the compressed size at 18.
  local[8] = 8;    // the method field: deflated
  local[22] = 40;  // the uncompressed size field: 40
  std::string path = Write("S.ZIP", local);
  int status = 99;
  OpenArchive(reader_, path, "*.*", status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(reader_.StoredName(), "DIR/SUB/LONGNAME.TEXT");
  EXPECT_EQ(reader_.CompressedSize(), 6u);
  EXPECT_EQ(reader_.UncompressedSize(), 40u);
  EXPECT_EQ(reader_.Method(), 8);
}

// A stored member hands on its first bytes (512 of a longer one, all of
// a shorter one, also when they lie beyond the block the header came
// from); a compressed or encrypted member hands on none.
TEST_F(ReaderTest, AStoredMembersFirstBytesComeWithItsEntry) {
  std::string deflated = testzip::LocalRecord(Member("D.BIN").Data("compressed bytes"));
  deflated[8] = 8;  // the method field: deflated
  std::string long_data;
  // 700 bytes exceed the head's limit, and the running alphabet makes a head taken from a slightly
  // wrong position differ.
  for (int i = 0; i < 700; ++i) long_data += static_cast<char>('a' + i % 26);
  // A first member that ends its header's block near its end, so that the
  // second one's data begins beyond it.
  const std::string filler(BlockReader::kBlockSize - 100, 'f');
  // Flags(1) sets only the encryption bit; the data stay plain, so the empty head expected for
  // LOCKED.BIN follows from the flag and not from the bytes.
  std::string path =
      Write("H.ZIP", testzip::LocalRecord(Member("F.BIN").Data(filler)) +
                         testzip::LocalRecord(Member("LONG.BIN").Data(long_data)) + deflated +
                         testzip::LocalRecord(Member("LOCKED.BIN").Data("secret").Flags(1)) +
                         testzip::LocalRecord(Member("SHORT.TXT").Data("short")));
  const auto text = [](const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
  };
  int status = 99;
  OpenArchive(reader_, path, "*.*", status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(text(reader_.Head()), filler.substr(0, kStoredHeadBytes));
  NextEntry(reader_, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(text(reader_.Head()), long_data.substr(0, kStoredHeadBytes));
  NextEntry(reader_, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(reader_.StoredName(), "D.BIN");
  EXPECT_TRUE(reader_.Head().empty());
  NextEntry(reader_, status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(reader_.Head().empty());
  NextEntry(reader_, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(text(reader_.Head()), "short");
  CloseArchive(reader_);
}

TEST_F(ReaderTest, RefusedArgumentsAndFailedOpens) {
  std::string good = Write("G.ZIP", Archive({Member("X")}));
  // Each row fails to reach a first entry, but not with one status: a "?" in the path gives 63
  // where a "*" gives -1. An archive of an end record alone counts like an empty file, and
  // SHORT.ZIP has 24 of a local header's 30 bytes.
  struct Case {
    std::string path, filter;
    int status;
  } cases[] = {
      {"", "*.*", 3},
      {testzip::Dos(dir_) + "\\?.ZIP", "*.*", 63},
      {testzip::Dos(dir_) + "\\*.ZIP", "*.*", -1},
      {good, "", -1},
      {testzip::Dos(dir_) + "\\MISSING.ZIP", "*.*", 2},
      {Write("EMPTY.ZIP", ""), "*.*", -1},
      {Write("END.ZIP", testzip::EndRecord(0, 0, 0)), "*.*", -1},
      {Write("SHORT.ZIP", std::string("PK\x03\x04", 4) + std::string(20, 'x')), "*.*", -1},
  };
  for (const Case& c : cases) {
    int status = 99;
    OpenArchive(reader_, c.path, c.filter, status);
    EXPECT_EQ(status, c.status) << c.path;
    // Whatever status the open gave, a step after it reports the plain end of a walk, -1.
    NextEntry(reader_, status);
    EXPECT_EQ(status, -1) << c.path;
    CloseArchive(reader_);
    // The reader is closed again: a sound archive opens.
    OpenArchive(reader_, good, "*.*", status);
    EXPECT_EQ(status, 0) << "after " << c.path;
    CloseArchive(reader_);
  }
}

TEST_F(ReaderTest, BytesInFrontAreListedFromTheCentralDirectory) {
  // A program in front of the archive: no local header at the start, so the
  // members come from the central directory, its offsets shifted.
  std::string path =
      Write("SFX.ZIP", Archive({Member("X", 7), Member("Y", 8).Dated(0x2345)}, "MZ program"));
  int status = 99;
  OpenArchive(reader_, path, "*.*", status);
  ASSERT_EQ(status, 0);
  std::int32_t crc = 0;
  EntryCrc(reader_, crc);
  EXPECT_EQ(Name(), "X");
  EXPECT_EQ(crc, 7);
  NextEntry(reader_, status);
  ASSERT_EQ(status, 0);
  int month = 0, day = 0, year = 0;
  EntryDate(reader_, month, day, year);
  EXPECT_EQ(Name(), "Y");
  // One number holds all three parts, so one comparison covers them. 0x2345 unpacks to year 17
  // (1997), month 10, day 5, which gives 100517 on both sides.
  EXPECT_EQ(month * 10000 + day * 100 + year - 1980,
            ((0x2345 >> 5) & 15) * 10000 + (0x2345 & 31) * 100 + (0x2345 >> 9));
  NextEntry(reader_, status);
  EXPECT_EQ(status, -1);
  CloseArchive(reader_);
}

TEST_F(ReaderTest, PathsLongerThanTheRecordedFieldOpenInFull) {
  std::string deep = dir_;
  // Six parts of 24 characters and the file name's 9 make 153 before dir_ is counted, so the path
  // passes 78 wherever the test directory lies.
  for (int i = 0; i < 6; ++i) deep += "/DIRECTORY-NAME-NUMBER-" + std::to_string(i);
  std::filesystem::create_directories(deep);
  testzip::WriteFile(deep + "/LONG.ZIP", Archive({Member("DEEP.TXT")}));
  std::string path = testzip::Dos(deep + "/LONG.ZIP");
  ASSERT_GT(path.size(), 78u);
  int status = 0;
  OpenArchive(reader_, path, "*.*", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Name(), "DEEP.TXT");
}

TEST_F(ReaderTest, SecondOpenEndsTheFirstWalk) {
  std::string a = Write("A.ZIP", Archive({Member("A1"), Member("A2")}));
  std::string b = Write("B.ZIP", Archive({Member("B1")}));
  int status = 0;
  OpenArchive(reader_, a, "*.*", status);
  ASSERT_EQ(status, 0);
  // Opening while an archive is open is refused and also gives up the first walk: the next step
  // reports -1 instead of moving on to A2. Only after CloseArchive does the same path open.
  OpenArchive(reader_, b, "*.*", status);
  EXPECT_EQ(status, -1);
  NextEntry(reader_, status);
  EXPECT_EQ(status, -1);
  CloseArchive(reader_);
  OpenArchive(reader_, b, "*.*", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Name(), "B1");
}

TEST_F(ReaderTest, StarDotStarAdmitsEveryName) {
  std::vector<Member> members;
  // An empty name and a bare directory name are entries like the others, so an empty result from
  // Name does not mean the end of the walk; the status does.
  for (const char* n :
       {"DIR/SUB/FILE.TXT", "a.b.c", ".hidden", "NOEXT", "LONGERTHAN8.TEXT", "", "x/", "q?*.zip"})
    members.push_back(Member(n));
  int status = 0;
  std::vector<std::string> names = Walk(Write("N.ZIP", Archive(members)), status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(names.size(), members.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], members[i].name);
}

TEST_F(ReaderTest, FilterInEightDotThreeForm) {
  std::string path = Write("F.ZIP", Archive({Member("a.txt"), Member("LONGNAME12.TXTX"),
                                             Member("B.DOC"), Member("C.TXT")}));
  struct Case {
    const char* filter;
    std::size_t entries;  // the walk ends at the first rejected name
  } cases[] = {{"*.TXT", 2}, {"A.*", 1}, {"?.TXT", 1},      {"??.TXT", 0},
               {"*.*", 4},   {"*", 0},   {"LONGNAME.*", 0}, {"*.D*", 0}};
  for (const Case& c : cases) {
    int status = 0;
    std::vector<std::string> names = Walk(path, status, c.filter);
    EXPECT_EQ(names.size(), c.entries) << c.filter;
    // When the first name is already rejected, the open itself gives -1; a later rejection leaves
    // the open's status at 0.
    EXPECT_EQ(status, c.entries ? 0 : -1) << c.filter;
  }
}

TEST_F(ReaderTest, DatesAndCrcBitsAsStored) {
  std::string path =
      Write("D.ZIP", Archive({Member("Z", 0x89ABCDEF).Dated(0), Member("Y").Dated(0xFFFF)}));
  int status = 0, month = 0, day = 0, year = 0;
  std::int32_t crc = 0;
  OpenArchive(reader_, path, "*.*", status);
  ASSERT_EQ(status, 0);
  EntryCrc(reader_, crc);
  EXPECT_EQ(static_cast<std::uint32_t>(crc), 0x89ABCDEFu);
  // The top bit of 0x89ABCDEF is set, so the signed 32-bit result is negative while its bits stay
  // as stored.
  EXPECT_LT(crc, 0);
  EntryDate(reader_, month, day, year);
  EXPECT_EQ(month * 10000 + day * 100 + (year - 1980), 0);
  EXPECT_EQ(year, 1980);
  NextEntry(reader_, status);
  EntryDate(reader_, month, day, year);
  // Date fields are unpacked without a range check: 0xFFFF gives month 15, day 31 and year 1980 +
  // 127, and 0 above gives month 0 and day 0.
  EXPECT_EQ(month, 15);
  EXPECT_EQ(day, 31);
  EXPECT_EQ(year, 1980 + 127);
}

TEST_F(ReaderTest, LongNamesNeverOverflowAndStepOverTheFullLength) {
  // 65535 is the most a 16-bit name length can state. The replacement keeps that length and gives
  // the name a distinct end, so a cut copy would show.
  std::string long_name(65535, 'n');
  long_name.replace(65530, 5, "/L.ZZ");
  std::string path = Write("L.ZIP", Archive({Member(long_name), Member("AFTER")}));
  int status = 0;
  OpenArchive(reader_, path, "*.*", status);
  ASSERT_EQ(status, 0);
  std::string buffer(65, ' ');
  int length = 0;
  EntryName(reader_, buffer, length);
  // The length is the stored one, not the count copied: the 65-character buffer is filled to its
  // end and no further.
  EXPECT_EQ(length, 65535);
  EXPECT_EQ(buffer, std::string(65, 'n'));
  std::string whole(70000, '#');
  EntryName(reader_, whole, length);
  EXPECT_EQ(whole.substr(0, 65535), long_name);
  // A buffer longer than the name keeps its own characters after it; nothing is padded or cleared.
  EXPECT_EQ(whole.substr(65535), std::string(70000 - 65535, '#'));
  std::string tiny(11, ' ');
  // A buffer of 11 characters is refused: the length becomes -1 and the buffer is left as it was.
  EntryName(reader_, tiny, length);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(tiny, std::string(11, ' '));
  // The step uses the header's name length, not what EntryName could copy, so the refusal before
  // it does not disturb the walk.
  NextEntry(reader_, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Name(), "AFTER");
}

TEST_F(ReaderTest, StepIsAnUnsigned32BitSum) {
  // Compressed size FFFFFFFF plus an extra field of 2 wraps to a step of 1:
  // the next header stands one byte past the name.
  Member first = Member("WRAP").Data("").Stated(0xFFFFFFFFu);
  // FFFFFFFF + 2 is 1 in 32 bits, the single "#" below. A 64-bit sum would lead about 4 GiB past
  // the end, and these bytes hold no central directory to turn to.
  std::string bytes = testzip::LocalRecord(first);
  bytes[28] = 2;  // extra field length 2 (not written: the step is what counts)
  bytes += "#";
  bytes += testzip::LocalRecord(Member("NEXT"));
  int status = 0;
  std::vector<std::string> names = Walk(Write("W.ZIP", bytes), status);
  EXPECT_EQ(names, (std::vector<std::string>{"WRAP", "NEXT"}));
}

TEST_F(ReaderTest, DamageHandsTheRestToTheCentralDirectory) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
  };
  // Stated changes the local header only. CentralRecord writes the data's real length, which is
  // how the walk can still reach C.
  Member past_end = Member("BIG").Stated(0x7FFFFFF0);
  // Flag bit 3 with a compressed size of 0: the directory gives the size.
  Member deferred = Member("DD").Data(std::string(40, 'x')).Flags(8).Stated(0);
  // A zip64 extra field stating sizes of 0 for data of 4 bytes: the step
  // lands in the data, and the directory lists the member after it.
  Member zip64 = Member("Z64")
                     .Extra(std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0'))
                     .Stated(0xFFFFFFFFu);
  // 33 bytes are the 30-byte header and 3 of the 7 characters in CUTNAME.
  std::string cut_name =
      testzip::LocalRecord(Member("A")) + testzip::LocalRecord(Member("CUTNAME")).substr(0, 33);
  std::string damaged = Archive({Member("A"), Member("B"), Member("C"), Member("D")});
  // A's record is 30 + 1 + 4 = 35 bytes, so B's signature starts at offset 35.
  damaged.replace(testzip::LocalRecord(Member("A")).size(), 4, "XXXX");  // B's signature
  Case cases[] = {
      {"size past the end", Archive({Member("A"), past_end, Member("C")}), {"A", "BIG", "C"}},
      {"data descriptor", Archive({deferred, Member("AFTER")}), {"DD", "AFTER"}},
      {"zip64 sizes", Archive({zip64, Member("AFTER")}), {"Z64", "AFTER"}},
      {"signature damaged", damaged, {"A", "B", "C", "D"}},
      // No central directory: nothing beyond the damage can be known.
      {"name cut short", cut_name, {"A"}},
      {"header cut short", testzip::LocalRecord(Member("A")) + "PK\x03\x04xx", {"A"}},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::vector<std::string> names = Walk(Write("X.ZIP", c.bytes), status);
    // Comparing the whole list also shows that the directory takes over after the last entry
    // given: those before the damage are not listed twice.
    EXPECT_EQ(names, c.names) << c.what;
  }
}

// Counts the reads that give bytes from positions other than 0 (the
// first read-ahead block holds the whole of these small archives).
int reads_beyond_start = 0;
// Hands on the real pread's result unchanged, so the reader works as usual while counted. Failed
// reads and reads at the end of the file give no bytes and are not counted.
ssize_t CountingPread(int fd, void* buf, std::size_t n, off_t pos) {
  const ssize_t got = ::pread(fd, buf, n, pos);
  if (pos > 0 && got > 0) ++reads_beyond_start;
  return got;
}

// Streamed members: local CRC and sizes 0, a data descriptor after the
// data (signed or not, 32- or 64-bit sizes), the true values in the
// central directory.
struct Streamed {
  Member member;
  bool signature = true;
  bool zip64 = false;
};
std::string StreamedArchive(const std::vector<Streamed>& members, bool central = true) {
  std::string s;
  std::vector<std::uint32_t> offsets;
  for (const Streamed& st : members) {
    offsets.push_back(static_cast<std::uint32_t>(s.size()));
    // A copy takes the zeros, since the member's true CRC is still needed for the descriptor and
    // for its central record.
    Member local = st.member;
    local.crc = 0;
    local.Flags(8).Stated(0);
    if (st.zip64) local.Extra(std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0'));
    std::string record = testzip::LocalRecord(local);
    // Stated covers the compressed size only; LocalRecord fills offset 22 from the data's length,
    // so that field is cleared by hand.
    record.replace(22, 4, std::string(4, '\0'));  // uncompressed size 0 too
    s += record;
    if (st.signature) s += "PK\x07\x08";
    testzip::Put32(s, st.member.crc);
    const std::uint32_t size = static_cast<std::uint32_t>(st.member.data.size());
    // The members are stored, so the compressed and uncompressed sizes are the same number; the
    // zip64 form adds a zero high half to each.
    for (int i = 0; i < 2; ++i) {
      testzip::Put32(s, size);
      if (st.zip64) testzip::Put32(s, 0);
    }
  }
  if (!central) return s;
  const std::uint32_t cd = static_cast<std::uint32_t>(s.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    Member m = members[i].member;
    m.Flags(8);
    s += testzip::CentralRecord(m, offsets[i]);
  }
  s += testzip::EndRecord(static_cast<std::uint16_t>(members.size()),
                          static_cast<std::uint32_t>(s.size() - cd), cd);
  return s;
}

TEST_F(ReaderTest, StreamedMembersTakeTheirValuesFromTheCentralDirectory) {
  // The four descriptors differ in length: 16 bytes (signed), 12 (unsigned), 24 (signed, 64-bit)
  // and 20 (unsigned, 64-bit). Each local CRC is 0, so the values expected below can't come from
  // the local headers.
  std::string bytes = StreamedArchive({{Member("ONE", 0x11111111).Data("first")},
                                       {Member("TWO", 0x22222222).Data("2nd"), false},
                                       {Member("THREE", 0x33333333).Data("third!"), true, true},
                                       {Member("FOUR", 0x44444444).Data(""), false, true}});
  std::string path = Write("S.ZIP", bytes);
  int status = 0;
  OpenArchive(reader_, path, "*.*", status);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  while (status == 0) {
    std::int32_t crc = 0;
    EntryCrc(reader_, crc);
    got.emplace_back(Name(), static_cast<std::uint32_t>(crc));
    NextEntry(reader_, status);
  }
  std::string member;
  EXPECT_FALSE(ArchiveStreamStop(reader_, member));
  CloseArchive(reader_);
  EXPECT_EQ(
      got,
      (std::vector<std::pair<std::string, std::uint32_t>>{
          {"ONE", 0x11111111}, {"TWO", 0x22222222}, {"THREE", 0x33333333}, {"FOUR", 0x44444444}}));
}

TEST_F(ReaderTest, DescriptorAfterStatedValuesIsSteppedOver) {
  // Flag bit 3, yet the header states CRC and size: no central directory
  // is needed to step over the data and the signed descriptor.
  Member described = Member("D", 9).Data("described").Flags(8);
  // "described" has 9 bytes and the CRC is given as 9, so the three descriptor fields hold the
  // same number. The descriptor begins at 30 + 1 + 9 = 40 and NEXT's header at 56.
  std::string bytes = testzip::LocalRecord(described) + "PK\x07\x08";
  testzip::Put32(bytes, 9);
  testzip::Put32(bytes, 9);
  testzip::Put32(bytes, 9);
  bytes += testzip::LocalRecord(Member("NEXT"));
  int status = 0;
  std::vector<std::string> names = Walk(Write("D.ZIP", bytes), status);
  EXPECT_EQ(names, (std::vector<std::string>{"D", "NEXT"}));
  std::string member;
  EXPECT_FALSE(ArchiveStreamStop(reader_, member));
}

TEST_F(ReaderTest, StreamedMemberWithoutCentralDirectoryEndsTheWalkAndSaysSo) {
  std::string bytes =
      StreamedArchive({{Member("ONE", 1).Data("first")}, {Member("TWO", 2).Data("second")}}, false);
  int status = 0;
  std::vector<std::string> names = Walk(Write("S.ZIP", bytes), status);
  EXPECT_EQ(names, std::vector<std::string>{"ONE"});
  std::string member;
  // The stop is still known after Walk has closed the archive. It names the entry that could not
  // be stepped over, ONE, and the read error stays 0 because no read failed.
  EXPECT_TRUE(ArchiveStreamStop(reader_, member));
  EXPECT_EQ(member, "ONE");
  EXPECT_EQ(ArchiveReadError(reader_), 0);
  // The next archive starts afresh.
  names = Walk(Write("A.ZIP", Archive({Member("A")})), status);
  EXPECT_FALSE(ArchiveStreamStop(reader_, member));
}

TEST_F(ReaderTest, Zip64SizeFromTheLocalExtraField) {
  // No central directory at all: the 64-bit size of the extra field alone
  // steps over the data.
  std::string extra = std::string("\x01\x00\x10\x00", 4);
  // The uncompressed size comes first, then the compressed one, each with its low half first. The
  // step is then 20 bytes of extra field and 5 of data, whereas the same FFFFFFFF without this
  // field is added as it stands (StepIsAnUnsigned32BitSum).
  testzip::Put32(extra, 5);
  testzip::Put32(extra, 0);
  testzip::Put32(extra, 5);
  testzip::Put32(extra, 0);
  std::string bytes =
      testzip::LocalRecord(Member("BIG").Data("12345").Extra(extra).Stated(0xFFFFFFFFu)) +
      testzip::LocalRecord(Member("NEXT"));
  int status = 0;
  std::vector<std::string> names = Walk(Write("Z.ZIP", bytes), status);
  EXPECT_EQ(names, (std::vector<std::string>{"BIG", "NEXT"}));
}

TEST_F(ReaderTest, OrdinaryArchivesNeverReadTheCentralDirectory) {
  std::string plain = Write("P.ZIP", Archive({Member("A"), Member("B"), Member("C")}));
  std::string streamed = Write("S.ZIP", StreamedArchive({{Member("A", 1)}, {Member("B", 2)}}));
  // Set after both archives are written and in force until the test ends.
  ScopedSyscallOverride count(&SyscallTable::pread, CountingPread);
  int status = 0;
  reads_beyond_start = 0;
  EXPECT_EQ(Walk(plain, status).size(), 3u);
  EXPECT_EQ(reads_beyond_start, 0);
  // The counter is not reset here, so the plain walk has to come first. This second walk also
  // shows that the count does rise when the directory is read.
  EXPECT_EQ(Walk(streamed, status).size(), 2u);
  EXPECT_GT(reads_beyond_start, 0);
}

TEST_F(ReaderTest, ManyMembersAcrossReadBlocks) {
  // Small members span many read-ahead blocks; a large one in the middle
  // is stepped over.
  std::vector<Member> members;
  // Records of at least 40 bytes make over 200000 bytes of headers and data besides the large
  // member, and the varying extra fields shift where headers fall against the block edges.
  for (int i = 0; i < 5000; ++i) {
    Member m("M" + std::to_string(i) + ".TXT", static_cast<std::uint32_t>(i + 1));
    if (i == 2500) m.data.assign(300000, 'd');
    if (i % 7 == 0) m.extra.assign(static_cast<std::size_t>(i % 50), 'e');
    members.push_back(m);
  }
  int status = 0;
  std::vector<std::string> names = Walk(Write("MANY.ZIP", Archive(members)), status);
  ASSERT_EQ(names.size(), members.size());
  // ASSERT stops at the first wrong name; one lost step would otherwise report thousands of
  // shifted ones.
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], members[i].name);
}

}  // namespace
}  // namespace morv
