#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/arc/test_arc_writer.h"
#include "archive/intake/intake.h"
#include "archive/lzh/test_lzh_writer.h"
#include "archive/rar/test_rar_writer.h"
#include "archive/zoo/test_zoo_writer.h"
#include "dos/fileutil/crc.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

class ChecksTest : public testdir::TempDirTest {
 protected:
  // TestArchiveFile of data written as name, taken as kind; its status.
  Status Test(const std::string& name, const std::string& data, IntakeKind kind,
              ArchiveTestResult* result, const DecodeLimits& limits = {}) {
    Write(name, data);
    DosFile file;
    EXPECT_EQ(DosOpen(Dos(name), kAccessRead, kShareDenyWrite, file), 0);
    Status s = TestArchiveFile(file, Dos(name), kind, limits, nullptr, result);
    DosClose(file);
    return s;
  }
};

// A finding as "name|reason|failed"; the reason cut at its first ':'
// where it carries sums.
std::string Text(const MemberFinding& f) {
  return f.name + "|" + f.reason.substr(0, f.reason.find(':')) + "|" + (f.failed ? "1" : "0");
}

std::vector<std::string> Texts(const ArchiveTestResult& r) {
  std::vector<std::string> out;
  for (const MemberFinding& f : r.findings) out.push_back(Text(f));
  return out;
}

// Flips a byte of the first occurrence of needle (a member's data).
std::string Flipped(std::string bytes, const std::string& needle) {
  const std::size_t at = bytes.find(needle);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes[at + needle.size() / 2] ^= 0x20;
  return bytes;
}

const std::string kAlpha = "alpha alpha alpha alpha alpha";
const std::string kBeta = "the beta member, stored as it is";

std::string Zoo() {
  testzoo::Member a;
  a.name = "A.TXT";
  a.content = kAlpha;
  a.method = 1;  // LZW
  testzoo::Member b;
  b.name = "B.TXT";
  b.folders = "DIR";
  b.content = kBeta;
  return testzoo::Archive({a, b});
}

std::string Arc() {
  testarc::Member a;
  a.name = "A.TXT";
  a.content = kAlpha;
  a.method = 3;  // packed
  testarc::Member b;
  b.name = "B.TXT";
  b.content = kBeta;
  return testarc::Archive({a, b});
}

std::string Lzh() {
  return testlzh::Archive(
      {testlzh::Stored(2, "", "A.TXT", kAlpha), testlzh::Stored(1, "DIR", "B.TXT", kBeta)});
}

// Each format's members are decoded and held to their stored sums: a sound
// archive passes without a finding; a byte flipped in a member's data
// fails it, naming that member and the sum.
TEST_F(ChecksTest, EachFormatPassesSoundAndFailsOnAFlippedDataByte) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;
    const char* failing;  // the member the flipped byte lies in
  } cases[] = {
      {"P.ZOO", Zoo(), "zoo", "DIR/B.TXT|CRC-16 wrong|1"},
      {"P.ARC", Arc(), "arc", "B.TXT|CRC-16 wrong|1"},
      {"P.LZH", Lzh(), "lzh", "DIR/B.TXT|CRC-16 wrong|1"},
      // Named as a ZIP archive: tested as what it holds.
      {"ZOO.ZIP", Zoo(), "zoo", "DIR/B.TXT|CRC-16 wrong|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IntakeKind kind = KindByName(c.name);
    ArchiveTestResult result;
    ASSERT_TRUE(Test(c.name, c.bytes, kind, &result).ok());
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(Texts(result), std::vector<std::string>{});
    ASSERT_TRUE(Test(c.name, Flipped(c.bytes, kBeta), kind, &result).ok());
    EXPECT_FALSE(result.passed);
    EXPECT_FALSE(result.read_error);
    EXPECT_EQ(Texts(result), std::vector<std::string>{c.failing});
  }
}

// Rows as a listing gives them: "stored name@CRC".
class Rows final : public IntakeSink {
 public:
  Status Row(IntakeRow& row) override {
    rows.push_back(row.stored_name + "@" + std::to_string(row.crc));
    return Status::OK();
  }
  void Notice(const IntakeNotice& /*notice*/) override {}
  std::vector<std::string> rows;
};

// The test keeps the CRC-32 of each member it decoded, by walk index; the
// listing given them takes them and decodes none again (a CRC planted in
// their place comes out as it is).
TEST_F(ChecksTest, TheListingTakesTheCrcsTheTestDecoded) {
  const std::string zoo = Zoo();
  ArchiveTestResult result;
  ASSERT_TRUE(Test("P.ZOO", zoo, IntakeKind::kPlain, &result).ok());
  const auto crc = [](const std::string& s) { return CrcUpdate(0, s.data(), s.size()); };
  ASSERT_EQ(result.decoded_crcs.size(), 2u);
  EXPECT_EQ(result.decoded_crcs[0], crc(kAlpha));
  EXPECT_EQ(result.decoded_crcs[1], crc(kBeta));
  const auto list = [&](const std::vector<std::optional<std::uint32_t>>* decoded) {
    Rows sink;
    IntakeListing listing;
    std::string format;
    EXPECT_TRUE(
        ListFormatFile(IntakeFile{Dos("P.ZOO"), true, nullptr, decoded}, sink, listing, &format)
            .ok());
    return sink.rows;
  };
  const std::vector<std::string> decoded_here = list(nullptr);
  EXPECT_EQ(list(&result.decoded_crcs), decoded_here);
  std::vector<std::optional<std::uint32_t>> planted = {7u, std::nullopt};
  EXPECT_EQ(list(&planted), (std::vector<std::string>{"A.TXT@7", decoded_here[1]}));
}

// RAR members cannot be decoded here: each is noted, none fails; damaged
// RAR headers still fail the archive, with no member named.
TEST_F(ChecksTest, RarMembersAreNotTestedButItsHeadersAre) {
  const std::string rar = testrar::Rar4Archive({{"DOCS\\A.TXT", kAlpha}, {"B.TXT", kBeta}});
  ArchiveTestResult result;
  ASSERT_TRUE(Test("P.RAR", rar, IntakeKind::kPlain, &result).ok());
  EXPECT_TRUE(result.passed);
  EXPECT_EQ(result.format, "rar");
  EXPECT_EQ(Texts(result),
            (std::vector<std::string>{"DOCS/A.TXT|not tested|0", "B.TXT|not tested|0"}));
  EXPECT_EQ(result.findings[0].reason, "not tested: RAR, no decoder");
  ASSERT_TRUE(Test("CUT.RAR", rar.substr(0, rar.size() - 20), IntakeKind::kPlain, &result).ok());
  EXPECT_FALSE(result.passed);
  ASSERT_FALSE(result.findings.empty());
  EXPECT_TRUE(result.findings.back().failed);
  EXPECT_EQ(result.findings.back().name, "");
}

// A file that holds no archive passes untested, whatever its name; a
// ".ZIP" that is no archive at all fails as a ZIP archive.
TEST_F(ChecksTest, NoArchiveIsNothingToTest) {
  ArchiveTestResult result;
  ASSERT_TRUE(Test("GAME.PAK", "PACK" + std::string(300, 'x'), IntakeKind::kPlain, &result).ok());
  EXPECT_TRUE(result.passed);
  EXPECT_EQ(result.format, "");
  EXPECT_TRUE(result.findings.empty());
  ASSERT_TRUE(Test("NONE.ZIP", std::string(300, 'x'), IntakeKind::kZip, &result).ok());
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.format, "zip");
}

// The stop ends the test of another format between two blocks, whichever
// decoder reads the member (the formats' own, zlib's, a tar's copy).
TEST_F(ChecksTest, TheStopEndsTheTest) {
  testzoo::Member big;
  big.name = "BIG.BIN";
  big.content = std::string(300000, 'b');
  big.method = 1;
  Write("BIG.BIN", big.content);
  const std::string made =
      "cd '" + Host("") + "' && tar cf BIG.TAR BIG.BIN && gzip -c BIG.BIN > BIG.GZ";
  ASSERT_EQ(std::system(made.c_str()), 0);
  const std::pair<const char*, std::string> cases[] = {{"BIG.ZOO", testzoo::Archive({big})},
                                                       {"BIG.TAR", Read("BIG.TAR")},
                                                       {"BIG.GZ", Read("BIG.GZ")}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ArchiveTestResult result;
    ASSERT_TRUE(Test(name, bytes, IntakeKind::kPlain, &result).ok());
    EXPECT_TRUE(result.passed);
    DecodeLimits limits;
    limits.poll = [] { return true; };
    const Status s = Test(name, bytes, IntakeKind::kPlain, &result, limits);
    EXPECT_TRUE(s.Is(Status::Code::kAborted)) << s.ToString();
  }
}

}  // namespace
}  // namespace morv
