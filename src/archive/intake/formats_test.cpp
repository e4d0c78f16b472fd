/*
 * Checks the listing of non-ZIP archives end to end: each test writes bytes to a temporary file,
 * lists it through ListFormatFile and compares the format name, rows and notices. The sink
 * flattens rows and notices to strings, so that a whole listing can be compared at once. Two tests
 * also hold the yes-or-no probes against what the listing gives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/intake/intake.h"
#include "archive/rar/test_rar_writer.h"
#include "dos/fileutil/crc.h"
#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

// Rows and notices as the intake gives them.
class Collected final : public IntakeSink {
 public:
  Status Row(IntakeRow& row) override {
    rows.push_back(row.stored_name + "@" + std::to_string(row.crc));
    return Status::OK();
  }
  // The kind is written as its enum number and where is not kept, so a folder notice, which sets
  // neither member nor reason, reads "0::".
  void Notice(const IntakeNotice& n) override {
    notices.push_back(std::to_string(n.kind) + ":" + n.member + ":" + n.reason);
  }
  std::vector<std::string> rows;
  std::vector<std::string> notices;
};

// The expected CRC is computed from the plain data, not taken from the archive.
std::string CrcRow(const std::string& name, const std::string& data) {
  return name + "@" + std::to_string(CrcUpdate(0, data.data(), data.size()));
}

class FormatsTest : public testdir::TempDirTest {
 protected:
  // ListFormatFile of data written as name: the format found ("" none).
  std::string List(const std::string& name, const std::string& data, Collected& sink) {
    Write(name, data);
    IntakeListing listing;
    std::string format;
    // A file that holds no archive also returns OK, with format left empty, so this holds for
    // every caller.
    EXPECT_TRUE(ListFormatFile(IntakeFile{Dos(name), true, nullptr}, sink, listing, &format).ok());
    return format;
  }
};

TEST_F(FormatsTest, RarMembersByTheirBytesWhateverTheName) {
  const std::vector<testrar::Entry> entries = {{"DOCS\\A.TXT", "alpha"}, {"B.BIN", "beta!"}};
  Collected sink;
  EXPECT_EQ(List("ARCHIVE.DAT", testrar::Rar4Archive(entries), sink), "rar");
  EXPECT_EQ(sink.rows,
            (std::vector<std::string>{CrcRow("DOCS/A.TXT", "alpha"), CrcRow("B.BIN", "beta!")}));
  // The folders, once.
  ASSERT_EQ(sink.notices.size(), 1U);
  // rfind from position 0 matches only at the start, so this tests the notice's kind alone.
  EXPECT_EQ(sink.notices[0].rfind(std::to_string(IntakeNotice::kStoredWithFolders), 0), 0U);
}

// The listing never decodes a RAR member for its CRC-32, so one whose header states none cannot
// give a row. The member before it still does.
TEST_F(FormatsTest, ARar5MemberWithoutCrcIsLeftOutWithANote) {
  testrar::Entry without{"NOCRC.TXT", "none"};
  without.with_crc = false;
  const std::vector<testrar::Entry> entries = {{"HAS.TXT", "has"}, without};
  Collected sink;
  EXPECT_EQ(List("R5.RAR", testrar::Rar5Archive(entries), sink), "rar5");
  EXPECT_EQ(sink.rows, (std::vector<std::string>{CrcRow("HAS.TXT", "has")}));
  ASSERT_EQ(sink.notices.size(), 1U);
  EXPECT_EQ(sink.notices[0].rfind(std::to_string(IntakeNotice::kMemberLeftOut) + ":NOCRC.TXT:", 0),
            0U);
}

TEST_F(FormatsTest, DataThatIsNoArchiveGivesNothing) {
  const std::string cases[] = {
      std::string("PACK") + std::string(300, '\x01'),  // a game's data file
      "Rar! but no archive header follows",
      std::string("\x1A\x08", 2) + "short",  // an ARC marker and method, no header
      "",
  };
  for (const std::string& data : cases) {
    Collected sink;
    EXPECT_EQ(List("GAME.PAK", data, sink), "") << data;
    EXPECT_TRUE(sink.rows.empty());
    // Opens and probes the file again by its path, apart from the listing above.
    EXPECT_FALSE(HoldsOtherFormat(Dos("GAME.PAK"), true));
  }
}

// The probe of an open file (the read-ahead's, beside a plain file's CRC)
// says "nothing to list" exactly where ListFormatFile lists nothing.
TEST_F(FormatsTest, TheOpenFileProbeAgreesWithTheListing) {
  const std::string cases[] = {
      testrar::Rar4Archive({{"A.TXT", "alpha"}}),
      testrar::Rar5Archive({{"B.TXT", "beta"}}),
      std::string("PACK") + std::string(300, '\x01'),
      std::string(5000, 'x'),
      "",
  };
  for (const std::string& data : cases) {
    Collected sink;
    const std::string format = List("PLAIN.DAT", data, sink);
    DosFile f;
    ASSERT_EQ(DosOpen(Dos("PLAIN.DAT"), kAccessRead, kShareDenyNone, f), 0);
    // Both sides are booleans: a RAR file gives "rar", so the probe must say false; plain data
    // gives an empty format, so it must say true.
    EXPECT_EQ(HoldsNoOtherFormat(f, Dos("PLAIN.DAT")), format.empty()) << format;
    DosClose(f);
  }
}

TEST_F(FormatsTest, DamagedHeadersEndTheListingWithANotice) {
  std::string rar = testrar::Rar4Archive({{"ONE.TXT", "one"}, {"TWO.TXT", "two"}});
  // XOR with a value other than 0 is certain to change the byte. The cut below takes 10 bytes off,
  // so the changed byte stays in the file, tenth from its new end.
  rar[rar.size() - 20] ^= 0x55;  // inside the second member's header or data
  Collected sink;
  EXPECT_EQ(List("CUT.RAR", rar.substr(0, rar.size() - 10), sink), "rar");
  ASSERT_FALSE(sink.rows.empty());
  // Rows reach the sink as the walk goes, so the first member's row stands although the walk stops
  // later.
  EXPECT_EQ(sink.rows[0], CrcRow("ONE.TXT", "one"));
  ASSERT_FALSE(sink.notices.empty());
  // This kind carries the format's name as its member, so the text begins "13:rar:".
  EXPECT_EQ(sink.notices.back().rfind(std::to_string(IntakeNotice::kFormatDamaged) + ":rar:", 0),
            0U);
}

}  // namespace
}  // namespace morv
