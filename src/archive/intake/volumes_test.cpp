// The multi-volume rule: sets of three volumes, written by the ARJ and RAR
// test writers in every naming, listed volume by volume with some volumes
// missing or damaged; what each volume gives (rows, notices) is compared
// with the rule's answer. Then the names and the rule's table on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "archive/arj/test_arj_writer.h"
#include "archive/intake/intake.h"
#include "archive/intake/intake_internal.h"
#include "archive/rar/test_rar_writer.h"
#include "dos/fileutil/crc.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using intake_internal::JudgePart;
using intake_internal::PartFacts;
using intake_internal::PartVerdict;
using intake_internal::VolumeName;
using intake_internal::VolumeNaming;

std::string Hex(std::uint32_t crc) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", crc);
  return buf;
}
std::uint32_t Crc(const std::string& s) { return CrcUpdate(0, s.data(), s.size()); }

// The content of the set: A wholly in the first volume, BIG in all three,
// C wholly in the last.
const std::string kA = "alpha alpha alpha";
const std::string kC = "charlie in the last volume";
std::string Big() {
  std::string s(300, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}
constexpr std::size_t kCut[] = {0, 120, 240, 300};  // BIG's parts

enum class Kind { kArj, kRar4Old, kRar4Parts, kRar5Parts, kRar5Old };

std::vector<std::string> Names(Kind kind) {
  switch (kind) {
    case Kind::kArj:
      return {"FOO.ARJ", "FOO.A01", "FOO.A02"};
    case Kind::kRar4Old:
    case Kind::kRar5Old:
      return {"FOO.RAR", "FOO.R00", "FOO.R01"};
    default:
      return {"foo.part1.rar", "foo.part2.rar", "foo.part3.rar"};
  }
}

std::string BigPart(int v) { return Big().substr(kCut[v], kCut[v + 1] - kCut[v]); }

std::string ArjVolume(int v) {
  std::vector<testarj::Entry> e;
  if (v == 0) e.push_back({"A.TXT", kA});
  testarj::Entry big{"BIG.BIN", BigPart(v)};
  big.flags = static_cast<std::uint8_t>((v < 2 ? testarj::kToNext : 0) |
                                        (v > 0 ? testarj::kFromPrevious : 0));
  big.ext_pos = static_cast<std::uint32_t>(kCut[v]);
  e.push_back(big);
  if (v == 2) e.push_back({"C.TXT", kC});
  return testarj::Archive(Names(Kind::kArj)[static_cast<std::size_t>(v)], e, v < 2);
}

std::string RarVolume(Kind kind, int v) {
  const bool rar5 = kind == Kind::kRar5Parts || kind == Kind::kRar5Old;
  std::vector<testrar::Entry> e;
  if (v == 0) e.push_back({"A.TXT", kA});
  testrar::Entry big{"BIG.BIN", BigPart(v)};
  // A part's header states its packed data's CRC-32, the last the file's.
  big.crc = v == 2 ? Crc(Big()) : Crc(big.data);
  if (rar5)
    big.header_flags = (v < 2 ? 0x10 : 0) | (v > 0 ? 0x08 : 0);
  else
    big.extra_flags = static_cast<std::uint16_t>((v < 2 ? 0x02 : 0) | (v > 0 ? 0x01 : 0));
  e.push_back(big);
  if (v == 2) e.push_back({"C.TXT", kC});
  if (rar5) return testrar::Rar5Archive(e, false, v > 0 ? 3 : 1, v, v < 2 ? 1 : 0);
  const std::uint16_t main = static_cast<std::uint16_t>(0x0001 | (v == 0 ? 0x0100 : 0) |
                                                        (kind == Kind::kRar4Parts ? 0x0010 : 0));
  return testrar::Rar4Archive(e, main, v < 2 ? 1 : 0);
}

// Gathers what each volume gives, each line naming the volume (V0 to V2).
class Gathered final : public IntakeSink {
 public:
  Status Row(IntakeRow& row) override {
    lines.push_back(volume + " row " + row.stored_name + " " + Hex(row.crc));
    return Status::OK();
  }
  void Notice(const IntakeNotice& n) override {
    if (n.kind == IntakeNotice::kMemberLeftOut)
      lines.push_back(volume + " left out " + n.member + ": " + n.reason);
    else if (n.kind == IntakeNotice::kVolumesMissing)
      lines.push_back(volume + " set lacks " + n.member);
    else if (n.kind == IntakeNotice::kFormatDamaged)
      lines.push_back(volume + " damaged");
  }
  std::string volume;
  std::vector<std::string> lines;
};

struct Case {
  const char* what;
  std::set<int> missing;  // volumes not written
  int damaged;            // a volume cut inside BIG's part's data; -1 none
  // What the volumes give; "N0".."N2" stand for the volumes' names, "BIG"
  // for BIG's whole CRC-32. rar: RAR's answer; arj: ARJ's where it differs.
  std::vector<std::string> rar;
  std::vector<std::string> arj;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"every volume", {}, -1, {"V0 row A.TXT", "V2 row BIG.BIN BIG", "V2 row C.TXT"}, {}},
      {"the middle volume missing",
       {1},
       -1,
       {"V0 row A.TXT", "V0 set lacks N1", "V2 row BIG.BIN BIG", "V2 row C.TXT"},
       {"V0 row A.TXT", "V0 set lacks N1", "V2 left out BIG.BIN: split across volumes, N1 missing",
        "V2 row C.TXT"}},
      {"the last volume missing",
       {2},
       -1,
       {"V0 row A.TXT", "V0 set lacks N2", "V1 left out BIG.BIN: split across volumes, N2 missing"},
       {}},
      {"the first volume missing",
       {0},
       -1,
       {"V1 set lacks N0", "V2 row BIG.BIN BIG", "V2 row C.TXT"},
       {"V1 set lacks N0", "V2 left out BIG.BIN: split across volumes, N0 missing",
        "V2 row C.TXT"}},
      {"the first two missing",
       {0, 1},
       -1,
       {"V2 row BIG.BIN BIG", "V2 row C.TXT", "V2 set lacks N0, N1"},
       {"V2 left out BIG.BIN: split across volumes, N1 missing", "V2 row C.TXT",
        "V2 set lacks N0, N1"}},
      {"the middle volume cut short",
       {},
       1,
       {"V0 row A.TXT", "V1 damaged", "V2 row BIG.BIN BIG", "V2 row C.TXT"},
       {"V0 row A.TXT", "V1 damaged", "V2 left out BIG.BIN: split across volumes, N1 damaged",
        "V2 row C.TXT"}},
      {"the last volume cut short",
       {},
       2,
       {"V0 row A.TXT", "V1 left out BIG.BIN: split across volumes, N2 damaged", "V2 damaged"},
       {}},
  };
  return cases;
}

class VolumeSetTest : public testdir::TempDirTest {
 protected:
  std::vector<std::string> Run(Kind kind, const Case& c) {
    const std::vector<std::string> names = Names(kind);
    for (int v = 0; v < 3; ++v) {
      if (c.missing.count(v) != 0) continue;
      std::string bytes = kind == Kind::kArj ? ArjVolume(v) : RarVolume(kind, v);
      if (v == c.damaged) bytes.resize(bytes.find(BigPart(v)) + 10);
      Write(names[static_cast<std::size_t>(v)], bytes);
    }
    Gathered sink;
    for (int v = 0; v < 3; ++v) {
      if (c.missing.count(v) != 0) continue;
      sink.volume = "V" + std::to_string(v);
      IntakeListing listing;
      std::string format;
      const IntakeFile file{Dos(names[static_cast<std::size_t>(v)]), true, nullptr};
      EXPECT_TRUE(ListFormatFile(file, sink, listing, &format).ok());
      EXPECT_FALSE(format.empty());
    }
    for (int v = 0; v < 3; ++v) std::remove(Host(names[static_cast<std::size_t>(v)]).c_str());
    std::sort(sink.lines.begin(), sink.lines.end());
    return sink.lines;
  }

  // A case's expected lines with the names and CRC-32s filled in.
  static std::vector<std::string> Expected(Kind kind, const std::vector<std::string>& lines) {
    const std::vector<std::string> names = Names(kind);
    std::vector<std::string> out;
    for (std::string line : lines) {
      for (int v = 0; v < 3; ++v) {
        const std::string key = "N" + std::to_string(v);
        for (std::size_t at; (at = line.find(key)) != std::string::npos;)
          line.replace(at, key.size(), names[static_cast<std::size_t>(v)]);
      }
      if (line.size() > 4 && line.compare(line.size() - 4, 4, " BIG") == 0)
        line.replace(line.size() - 3, 3, Hex(Crc(Big())));
      else if (line.find(" row A.TXT") != std::string::npos)
        line += " " + Hex(Crc(kA));
      else if (line.find(" row C.TXT") != std::string::npos)
        line += " " + Hex(Crc(kC));
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(VolumeSetTest, EachMemberIsCataloguedOnceOrNotedOnce) {
  const Kind kinds[] = {Kind::kArj, Kind::kRar4Old, Kind::kRar4Parts, Kind::kRar5Parts,
                        Kind::kRar5Old};
  for (const Kind kind : kinds) {
    for (const Case& c : Cases()) {
      const bool arj = kind == Kind::kArj && !c.arj.empty();
      SCOPED_TRACE(std::string(c.what) + ", " + Names(kind)[0]);
      EXPECT_EQ(Run(kind, c), Expected(kind, arj ? c.arj : c.rar));
    }
  }
}

// The set is found by name whatever the letter case of its volumes, and
// a file of another set's stem is no volume of it.
TEST_F(VolumeSetTest, SiblingsAreFoundWithoutRegardToCase) {
  Write("foo.arj", ArjVolume(0));
  Write("Foo.A01", ArjVolume(1));
  Write("FOO.a02", ArjVolume(2));
  Write("FOOD.A01", ArjVolume(1));
  Gathered sink;
  sink.volume = "V2";
  IntakeListing listing;
  std::string format;
  ASSERT_TRUE(
      ListFormatFile(IntakeFile{Dos("FOO.a02"), true, nullptr}, sink, listing, &format).ok());
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"V2 row BIG.BIN " + Hex(Crc(Big())),
                                                  "V2 row C.TXT " + Hex(Crc(kC))}));
}

// A volume that is a set of its own (RAR's volume flag, nothing split)
// lists as any archive.
TEST_F(VolumeSetTest, ASetOfOneVolumeListsAsAnyArchive) {
  Write("ONE.RAR", testrar::Rar4Archive({{"A.TXT", kA}}, 0x0101));
  Gathered sink;
  sink.volume = "V0";
  IntakeListing listing;
  std::string format;
  ASSERT_TRUE(
      ListFormatFile(IntakeFile{Dos("ONE.RAR"), true, nullptr}, sink, listing, &format).ok());
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"V0 row A.TXT " + Hex(Crc(kA))}));
}

TEST(VolumeNamesTest, NamesTakenApartAndMade) {
  struct Row {
    const char* name;
    VolumeNaming naming;
    int index;  // -1: no volume name
    const char* stem;
    const char* second;  // the name of volume 1 of its set
  };
  const Row rows[] = {
      {"FOO.ARJ", VolumeNaming::kArj, 0, "FOO", "FOO.A01"},
      {"foo.a07", VolumeNaming::kArj, 7, "foo", "foo.a01"},
      {"FOO.A99", VolumeNaming::kArj, 99, "FOO", "FOO.A01"},
      {"FOO.123", VolumeNaming::kArj, 123, "FOO", "FOO.A01"},
      {"FOO.EXE", VolumeNaming::kArj, 0, "FOO", "FOO.A01"},
      {"FOO.A00", VolumeNaming::kArj, -1, "", ""},
      {"FOO.TXT", VolumeNaming::kArj, -1, "", ""},
      {".ARJ", VolumeNaming::kArj, -1, "", ""},
      {"MY.SET.RAR", VolumeNaming::kRarOld, 0, "MY.SET", "MY.SET.R00"},
      {"x.r00", VolumeNaming::kRarOld, 1, "x", "x.r00"},
      {"X.R99", VolumeNaming::kRarOld, 100, "X", "X.R00"},
      {"X.S00", VolumeNaming::kRarOld, 101, "X", "X.R00"},
      {"X.RAX", VolumeNaming::kRarOld, -1, "", ""},
      {"film.part1.rar", VolumeNaming::kRarParts, 0, "film", "film.part2.rar"},
      {"film.part07.rar", VolumeNaming::kRarParts, 6, "film", "film.part02.rar"},
      {"FILM.PART3.RAR", VolumeNaming::kRarParts, 2, "FILM", "FILM.PART2.RAR"},
      {"film.part1.exe", VolumeNaming::kRarParts, 0, "film", "film.part2.rar"},
      {"film.part0.rar", VolumeNaming::kRarParts, -1, "", ""},
      {"film.rar", VolumeNaming::kRarParts, -1, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<VolumeName> v = intake_internal::ParseVolumeName(r.name, r.naming);
    ASSERT_EQ(v.has_value(), r.index >= 0);
    if (!v) continue;
    EXPECT_EQ(v->index, r.index);
    EXPECT_EQ(v->stem, r.stem);
    EXPECT_EQ(intake_internal::VolumeFileName(r.naming, *v, 1), r.second);
    // The name of a volume's own place is the name itself, but for a
    // program's.
    if (std::string(r.name).find("exe") == std::string::npos &&
        std::string(r.name).find("EXE") == std::string::npos) {
      EXPECT_EQ(intake_internal::VolumeFileName(r.naming, *v, v->index), r.name);
    }
  }
}

TEST(VolumeRuleTest, ThePartsVerdicts) {
  struct Row {
    bool before, after, whole_in_last, found, noted_here, complete;
    PartVerdict verdict;
  };
  constexpr PartVerdict kRow = PartVerdict::kRow, kCombined = PartVerdict::kCombinedRow,
                        kElsewhere = PartVerdict::kElsewhere, kLost = PartVerdict::kLost;
  const Row rows[] = {
      // A whole member, whatever else is known.
      {false, false, true, false, false, false, kRow},
      {false, false, false, false, false, false, kRow},
      // A part that goes on: the volume of its last part catalogues it;
      // when that is not at hand, the last volume holding a part notes it.
      {false, true, true, true, false, false, kElsewhere},
      {true, true, false, true, true, false, kElsewhere},
      {false, true, true, false, false, false, kElsewhere},
      {false, true, true, false, true, false, kLost},
      {true, true, false, false, true, true, kLost},
      // The last part: RAR's header holds the whole CRC-32; ARJ's parts
      // must all be at hand.
      {true, false, true, false, false, false, kRow},
      {true, false, false, false, false, true, kCombined},
      {true, false, false, true, true, false, kLost},
  };
  for (const Row& r : rows) {
    PartFacts f;
    f.split_before = r.before;
    f.split_after = r.after;
    f.whole_crc_in_last = r.whole_in_last;
    f.last_part_found = r.found;
    f.noted_here = r.noted_here;
    f.parts_complete = r.complete;
    EXPECT_EQ(JudgePart(f), r.verdict)
        << r.before << r.after << r.whole_in_last << r.found << r.noted_here << r.complete;
  }
}

}  // namespace
}  // namespace morv
