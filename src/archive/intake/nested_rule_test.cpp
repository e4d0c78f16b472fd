#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "archive/arc/test_arc_writer.h"
#include "archive/format/test_formats.h"
#include "archive/intake/intake.h"
#include "archive/lzh/test_lzh_writer.h"
#include "archive/rar/test_rar_writer.h"
#include "archive/zip/test_zip_writer.h"
#include "archive/zoo/test_zoo_writer.h"
#include "dos/fileutil/crc.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Zip(const std::vector<testzipw::Entry>& entries) {
  return testzipw::Write(entries).bytes;
}

std::string Lzh(const std::string& name, const std::string& content) {
  return testlzh::Archive({testlzh::Stored(2, "", name, content)});
}

std::string Arc(const std::string& name, const std::string& content) {
  testarc::Member m;
  m.name = name;
  m.content = content;
  return testarc::Archive({m});
}

// The rule of nested archives as a table: by name whatever the bytes, by
// bytes only at their start, and neither for what merely resembles one.
TEST(NestedArchiveBy, Table) {
  const std::string zip = Zip({{"A.TXT", "alpha alpha alpha"}});
  const std::string lzh = Lzh("L.TXT", "lzh content here");
  const std::string arc = Arc("C.TXT", "arc content here");
  const std::string rar = testrar::Rar5Archive({{"R.TXT", "rar content"}});
  std::string damaged_lzh = lzh;
  damaged_lzh[1] = static_cast<char>(damaged_lzh[1] ^ 0x5A);  // the header checksum
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    NestedBy want;
  };
  const std::vector<Case> cases = {
      {"a .ZIP name, any bytes", "INNER.ZIP", "no archive at all", NestedBy::kName},
      {"a .zip name in folders", "docs/Inner.zip", lzh, NestedBy::kName},
      {"a .ZIP name with nothing", "EMPTY.ZIP", "", NestedBy::kName},
      {"a ZIP by its bytes", "BOOK.EPB", zip, NestedBy::kBytes},
      {"an LZH named .DAT", "GAME.DAT", lzh, NestedBy::kBytes},
      {"an ARC named .TXT", "NOTES.TXT", arc, NestedBy::kBytes},
      {"a RAR 5 archive", "R.BIN", rar, NestedBy::kBytes},
      {"a local header cut short", "CUT.BIN", zip.substr(0, 24), NestedBy::kNone},
      {"fewer bytes than any archive", "TINY.LZH", lzh.substr(0, 19), NestedBy::kNone},
      {"an LZH header damaged", "BAD.LZH", damaged_lzh, NestedBy::kNone},
      {"an archive behind other bytes", "LATE.DAT", "header!" + lzh, NestedBy::kNone},
      {"a program holding one", "SFX.EXE", "MZ" + std::string(100, '\0') + lzh, NestedBy::kNone},
      {"plain text", "README.TXT", "just some words, no archive at all", NestedBy::kNone},
      {"a .ZIP name not at the end", "A.ZIP.TXT", zip, NestedBy::kBytes},
  };
  for (const Case& c : cases) EXPECT_EQ(NestedArchiveBy(c.name, Bytes(c.bytes)), c.want) << c.what;
}

// Which members are looked into at all, from their name and the first
// bytes at hand without decoding (none for a compressed member): an
// archive's extension, any letter case, a volume's number; else a
// signature or a tar header's magic in the stored bytes. Nothing else.
TEST(WorthLookingInto, Table) {
  const std::string zip = Zip({{"A.TXT", "alpha alpha alpha"}});
  std::string ustar(512, '\0');
  ustar.replace(0, 5, "A.TXT");
  ustar.replace(257, 6, std::string("ustar\0", 6));
  std::string v7(512, '\0');  // a tar header without the magic
  v7.replace(0, 5, "A.TXT");
  struct Case {
    const char* what;
    std::string name;
    std::string head;
    bool want;
  };
  const std::vector<Case> cases = {
      {"an ARJ name, nothing at hand", "GAME.ARJ", "", true},
      {"lower case in folders", "sub\\docs.lzh", "", true},
      {"every other extension", "A.LHA", "", true},
      {"a RAR volume", "SET.R07", "", true},
      {"an ARJ volume", "SET.A01", "", true},
      {"a tar", "SRC.TAR", "", true},
      {"a gzip'd tar", "src.tgz", "", true},
      {"compress", "OLD.Z", "", true},
      {"a ZIP stored under another name", "BOOK.EPB", zip, true},
      {"a tar with its magic, stored", "SRC.DAT", ustar, true},
      {"a v7 tar under another name", "SRC.DAT", v7, false},
      {"an LZH, stored", "L.BIN", Lzh("L.TXT", "lzh content here"), true},
      {"an ARC, stored", "C.BIN", Arc("C.TXT", "arc content here"), true},
      {"the ARC marker before bytes of no name", "X.BIN", "\x1A\x08" + std::string(40, '\xFF'),
       false},
      {"the ARJ signature and a size no header has", "X.BIN",
       "\x60\xEA\xFF\xFF" + std::string(40, 'x'), false},
      {"dashes where LZH has them, no method", "X.BIN", "ab-xyz-" + std::string(40, 'x'), false},
      {"a text, stored", "README.TXT", std::string(600, 'w'), false},
      {"a signature in fewer bytes than any archive", "A.BIN", "PK\x03\x04", false},
      {"a compressed member of another name", "GAME.DAT", "", false},
      {"no extension", "README", "", false},
      {"a dot in a folder only", "A.ARJ/README", "", false},
      {"an extension that only begins like one", "A.ARJX", "", false},
      {"a letter and digits of no volume", "A.B01", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WorthLookingInto(c.name, Bytes(c.head)), c.want) << c.what;
}

// The rows and notices the intake gives.
class Collected final : public IntakeSink {
 public:
  Status Row(IntakeRow& row) override {
    rows.push_back(std::string(row.path) + "|" + row.name + "@" + std::to_string(row.crc));
    return Status::OK();
  }
  void Notice(const IntakeNotice& n) override {
    notices.push_back(std::to_string(n.kind) + ":" + n.where + ":" + n.member);
  }
  std::vector<std::string> rows;
  std::vector<std::string> notices;
};

std::string Row(const std::string& path, const std::string& name, const std::string& data) {
  return path + "|" + name + "@" + std::to_string(CrcUpdate(0, data.data(), data.size()));
}

class NestedFormatsTest : public testdir::TempDirTest {
 protected:
  // ListWhole of data written as name, scratch directories in the test's
  // directory.
  Collected Whole(const std::string& name, const std::string& data) {
    Write(name, data);
    Collected sink;
    EXPECT_TRUE(ListWhole(IntakeFile{Dos(name), true, nullptr}, name, Dos(""), sink).ok());
    return sink;
  }
};

// Every way round, each level's rows under the decorated path: an LZH
// stored in a ZIP found by its bytes (it keeps its row), a ZIP named .ZIP
// in that LZH (no row of its own), an ARC stored in that ZIP by its bytes.
TEST_F(NestedFormatsTest, ThreeLevelsOfMixedFormats) {
  const std::string arc = Arc("DEEP.TXT", "three levels down");
  const std::string zip = Zip({{"Z.TXT", "in the zip", 8}, {"LOW.DAT", arc, 0}});
  const std::string lzh = testlzh::Archive(
      {testlzh::Stored(2, "", "L.TXT", "in the lzh"), testlzh::Stored(1, "", "IN.ZIP", zip)});
  const std::string outer = Zip({{"TOP.TXT", "top", 8}, {"MID.DAT", lzh, 0}});
  const Collected got = Whole("OUTER.ZIP", outer);
  const std::string top = Dos("OUTER.ZIP");
  const std::string mid = "(MID.DAT) " + top;
  const std::string in = "(IN.ZIP) " + mid;
  EXPECT_EQ(got.rows,
            (std::vector<std::string>{Row(top, "TOP.TXT", "top"), Row(top, "MID.DAT", lzh),
                                      Row(mid, "L.TXT", "in the lzh"),
                                      Row(in, "Z.TXT", "in the zip"), Row(in, "LOW.DAT", arc),
                                      Row("(LOW.DAT) " + in, "DEEP.TXT", "three levels down")}));
  EXPECT_EQ(got.notices, std::vector<std::string>{});
}

// A tar archive in a ZIP: stored, found by its magic whatever its name
// (short or long first names); deflated, found by its extension only; a
// deflated tar of another name, and a text, give their rows alone.
TEST_F(NestedFormatsTest, TarArchivesInAZipByMagicOrByName) {
  const std::string long_dir = "a-folder-name-longer-than-the-first-bytes";
  ASSERT_TRUE(testformats::RunIn(Host(""), "mkdir " + long_dir));
  Write(long_dir + "/IN.TXT", "inside the long one");
  Write("S.TXT", "inside the short one");
  ASSERT_TRUE(testformats::RunIn(Host(""), "tar cf long.tar " + long_dir + "/IN.TXT"));
  ASSERT_TRUE(testformats::RunIn(Host(""), "tar cf short.tar S.TXT"));
  const std::string long_tar = Read("long.tar");
  const std::string short_tar = Read("short.tar");
  const std::string text(600, 'w');
  const Collected got = Whole("TARS.ZIP", Zip({{"L.DAT", long_tar, 0},
                                               {"S.TAR", short_tar, 8},
                                               {"H.DAT", short_tar, 8},
                                               {"W.TXT", text, 0}}));
  const std::string top = Dos("TARS.ZIP");
  EXPECT_EQ(got.rows,
            (std::vector<std::string>{Row(top, "L.DAT", long_tar), Row(top, "S.TAR", short_tar),
                                      Row(top, "H.DAT", short_tar), Row(top, "W.TXT", text),
                                      Row("(L.DAT) " + top, "IN.TXT", "inside the long one"),
                                      Row("(S.TAR) " + top, "S.TXT", "inside the short one")}));
}

// The same rule through a self-extracting program's walk and through the
// read-ahead's: a stored ZIP under another name is found by its bytes.
TEST_F(NestedFormatsTest, AStoredZipInASelfExtractingProgram) {
  const std::string inner = Zip({{"A.TXT", "alpha", 8}});
  const std::string sfx = "MZ" + std::string(2000, 'x') + Zip({{"BOOK.EPB", inner, 0}});
  const Collected got = Whole("SETUP.EXE", sfx);
  const std::string top = Dos("SETUP.EXE");
  EXPECT_NE(std::find(got.rows.begin(), got.rows.end(), Row("(BOOK.EPB) " + top, "A.TXT", "alpha")),
            got.rows.end());
}

// An archive of another format at the top: its nested ZIP, by name, is
// opened now (no longer left out), and one no decoder reads is named.
TEST_F(NestedFormatsTest, AZipInAnArcAndAMemberNoDecoderReads) {
  const std::string zip = Zip({{"A.TXT", "alpha", 8}});
  testarc::Member packed;
  packed.name = "IN.ZIP";
  packed.content = zip;
  testarc::Member unknown;
  unknown.method = 11;  // a method no decoder here knows
  unknown.name = "ODD.ZIP";
  unknown.content = zip;
  unknown.data = zip;
  const Collected got = Whole("PACK.ARC", testarc::Archive({packed, unknown}));
  const std::string path = Dos("PACK.ARC");
  EXPECT_EQ(got.rows, std::vector<std::string>{Row("(IN.ZIP) " + path, "A.TXT", "alpha")});
  // Its CRC-32 cannot be had without a decoder either: left out, noted.
  ASSERT_FALSE(got.notices.empty());
  EXPECT_EQ(got.notices.back(),
            std::to_string(IntakeNotice::kMemberLeftOut) + ":" + path + ":ODD.ZIP");
}

// A member whose first bytes look like an archive but whose walk meets
// damage: the rows before it stand, the damage is noted under its path.
TEST_F(NestedFormatsTest, ADamagedNestedArchiveIsNoted) {
  std::string lzh = testlzh::Archive(
      {testlzh::Stored(1, "", "ONE.TXT", "first"), testlzh::Stored(1, "", "TWO.TXT", "second")});
  const std::size_t second = lzh.find("-lh0-", 10) - 2;
  lzh[second + 1] = static_cast<char>(lzh[second + 1] ^ 0x33);  // its header checksum
  const Collected got = Whole("OUTER.ZIP", Zip({{"DATA.BIN", lzh}}));
  const std::string top = Dos("OUTER.ZIP");
  EXPECT_EQ(got.rows, (std::vector<std::string>{Row(top, "DATA.BIN", lzh),
                                                Row("(DATA.BIN) " + top, "ONE.TXT", "first")}));
  EXPECT_EQ(got.notices, std::vector<std::string>{std::to_string(IntakeNotice::kFormatDamaged) +
                                                  ":(DATA.BIN) " + top + ":lzh"});
}

}  // namespace
}  // namespace morv
