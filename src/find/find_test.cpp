/*
 * Builds small catalogues (an index, a record file and a path store) in a temporary directory,
 * runs the find command on them in-process, and compares exit status, output and error text. A
 * test normally calls Build once, then Run, which leaves its two outputs in the fixture until the
 * next Run replaces them. Other tests go past the command line to the catalogue reader, the option
 * parser and the text helpers. Custom stream buffers stand in for the output or input where timing
 * matters: they add keys during a walk, refuse bytes, or note what was answered before the next
 * line was read. The damage tests patch raw bytes of the index, so they depend on its node layout.
 */
#include "find/find.h"
#include "catalogue/btree/test_support.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "find/actions.h"

namespace morv {
namespace {

namespace fs = std::filesystem;

// One catalogued member. The 12-character key is crc followed by suffix, and the position in the
// vector given to Build decides the record number: the entry at index 0 becomes record 1.
struct Entry {
  std::string crc;     // 8 hex digits
  std::string suffix;  // 4 digits
  std::string name;
  std::string path;
};

using namespace testing_support;

// googletest makes a new fixture object for each test, so no catalogue or output is carried from
// one test to the next.
class FindTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body but still runs TearDown. dir_ is then the empty path,
  // for which remove_all finds nothing to delete.
  void SetUp() override {
    const std::string dir = MakeTempDir("morvfind-test");
    ASSERT_FALSE(dir.empty());
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the catalogue: records and paths in the order given, one key per
  // entry whose value is its record number (or the override).
  // Entries whose index is in unkeyed get their record but no key (as an
  // update run leaves the records it retired).
  void Build(const std::vector<Entry>& entries,
             const std::map<std::size_t, std::int32_t>& values = {},
             const std::set<std::size_t>& unkeyed = {}) {
    // This buffer is the only thing that links BtreeOpen to the inserts and to BtreeClose, so the
    // same one must be passed to all of them and must stay alive until the close.
    std::vector<WorkWord> wa(BtreeSize(kKeyLength, kOrder, kHeightFactor) + 1);
    // Nothing here clears an index that is already in dir_. A test that builds a second catalogue
    // empties the directory or removes the three files first, or the new keys would join the old
    // ones. A failed ASSERT in this helper leaves Build only; the calling test goes on.
    ASSERT_EQ(BtreeOpen(DosPathFromHost((dir_ / "MORV.NDX").string()), kKeyLength, kOrder,
                        kHeightFactor, wa.data()),
              0);
    std::string dat, pth;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      CatalogueRecord r;
      r.Crc = e.crc;
      r.Name = e.name;
      r.MemberDate = "010295";
      r.RunDate = "122226";
      // Positions in the path store count from 1 and there is no separator between paths, so
      // position and length together are what delimits one. With two paths of 12 bytes before it,
      // the third starts at 25.
      r.PathPosition = static_cast<std::int32_t>(pth.size() + 1);
      r.PathLength = static_cast<std::int16_t>(e.path.size());
      pth += e.path;
      dat += EncodeRecord(r);
      // Skipping comes after the record and its path were appended, so the entries that follow
      // keep their numbers: entry i is record i + 1 whether or not the ones before it have keys.
      if (unkeyed.count(i) != 0) continue;
      auto it = values.find(i);
      // An override lets a key point to a record that does not exist or that belongs to another
      // entry, while the record file itself stays as it would be.
      std::int32_t value = it != values.end() ? it->second : static_cast<std::int32_t>(i + 1);
      ASSERT_EQ(BtreeInsert(e.crc + e.suffix, wa.data(), value), 0);
    }
    ASSERT_EQ(BtreeClose(wa.data()), 0);
    WriteAll(dir_ / "MORV.DAT", dat);
    WriteAll(dir_ / "MORV.PTH", pth);
  }

  // Runs the command inside the test process with input as its standard input. The outputs are
  // overwritten by each call, so a test must look at out_ and err_ before it calls Run again.
  int Run(std::vector<std::string> args, const std::string& input = "") {
    // The catalogue option goes in front because arguments after a "--" would no longer be read as
    // options.
    args.insert(args.begin(), {"--catalogue", dir_.string()});
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = RunFind(args, in, out, err);
    out_ = out.str();
    err_ = err.str();
    return status;
  }

  // The three catalogue files by name, as they are now.
  std::map<std::string, std::string> Files() const {
    // Serves as the sound state that the damage tests write back before they apply the next fault.
    std::map<std::string, std::string> files;
    for (const char* f : {"MORV.NDX", "MORV.DAT", "MORV.PTH"}) files[f] = ReadAll(dir_ / f);
    return files;
  }

  // The line ends are dropped, and a last line without one looks the same as a line with it. Tests
  // that care about the exact bytes compare out_ itself.
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream s(out_);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
  }

  fs::path dir_;
  std::string out_, err_;
};

// Many CRCs, some sharing their first seven digits, several copies each,
// enough keys for a tree of three levels.
std::vector<Entry> Collection() {
  // The result has 12 entries with neighbouring CRCs, then 1800 with one copy each: 1812 keys over
  // 1803 distinct CRCs, figures the --stats test expects literally. Changing the loops here means
  // changing those numbers and the expected tree height.
  std::vector<Entry> v;
  // The loop below uses only the first three, so 1234567D is a near neighbour that is not
  // catalogued. A lookup that compared too few digits would give it copies of the others.
  const char* near[] = {"1234567E", "1234567F", "12345680", "1234567D"};
  int n = 0;
  for (int c = 0; c < 3; ++c)
    for (int s : {1000, 7, 500, 0})
      v.push_back({near[c], (std::ostringstream() << std::setw(4) << std::setfill('0') << s).str(),
                   "F" + std::to_string(n++) + ".TXT", "C:\\COL\\A" + std::to_string(c) + ".ZIP"});
  char crc[9];
  for (int i = 0; i < 1800; ++i) {
    // Unsigned multiplication wraps at 32 bits, and because the factor is odd, different values of
    // i give different products. The first is 9E3779B9 and the second, 13C6EF372 cut to 32 bits,
    // is 3C6EF372. So the keys arrive scattered instead of ascending, and inserts hit nodes
    // throughout the tree.
    std::snprintf(crc, sizeof crc, "%08X", 0x9E3779B9u * (i + 1));
    v.push_back({crc, "0042", "M" + std::to_string(i) + ".DAT",
                 "C:\\COL\\B" + std::to_string(i % 17) + ".ZIP"});
  }
  return v;
}

TEST_F(FindTest, LookupGivesEveryCopyOfTheCrcInPathOrderAndNoOther) {
  std::vector<Entry> entries = Collection();
  Build(entries);
  for (std::string crc : {"1234567E", "1234567f", "12345680", "1234567D"}) {
    std::string upper = crc;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The names in path order, those of one path in record order (the
    // order of the entries), whatever their keys' suffixes.
    std::vector<std::string> expected;
    // A multimap keeps equal keys in the order they were inserted, which gives record order within
    // one path. The suffixes were made as 1000, 0007, 0500, 0000, so an answer in plain key order
    // would fail here.
    std::multimap<std::string, std::string> by_path;
    for (const Entry& e : entries)
      if (e.crc == upper) by_path.emplace(e.path, e.name);
    for (auto& [path, name] : by_path) expected.push_back(name);
    int status = Run({crc});
    EXPECT_EQ(err_, "");
    // Taken for 1234567D alone. A CRC without copies is an answer, not an error: it goes to the
    // normal output, in upper case, with status 1 and nothing on the error stream.
    if (expected.empty()) {
      EXPECT_EQ(status, 1) << crc;
      EXPECT_EQ(out_, upper + ": not in the catalogue\n");
      continue;
    }
    EXPECT_EQ(status, 0) << crc;
    std::vector<std::string> lines = OutLines();
    ASSERT_EQ(lines.size(), expected.size()) << out_;
    // The first ten characters are the eight digits and two blanks. The names are compared by
    // position, so both a wrong order and a copy of a neighbouring CRC are caught.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, 10), upper + "  ") << lines[i];
      EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find("010295  122226  C:\\COL\\A"), std::string::npos);
    }
  }
}

TEST_F(FindTest, EveryCatalogedCrcOfABigTreeIsFoundWithItsOwnCopies) {
  std::vector<Entry> entries = Collection();
  Build(entries);
  std::string input;
  // Index 12 is the first entry after those that share CRCs, so each one asked for has exactly one
  // copy. A step of 37 over 1800 entries gives 49 lookups spread over the tree.
  for (std::size_t i = 12; i < entries.size(); i += 37) input += entries[i].crc + "\n";
  ASSERT_EQ(Run({"--crc", "-"}, input), 0) << err_;
  std::vector<std::string> lines = OutLines();
  std::size_t at = 0;
  for (std::size_t i = 12; i < entries.size(); i += 37) {
    ASSERT_LT(at, lines.size());
    // The name column is 12 wide. The padding is computed as 12 minus the length in unsigned
    // arithmetic, so it works only for names of at most 12 characters; the longest here, such as
    // M1799.DAT, has 9.
    EXPECT_EQ(lines[at], entries[i].crc + "  " + entries[i].name +
                             std::string(12 - entries[i].name.size(), ' ') + "  010295  122226  " +
                             entries[i].path);
    ++at;
  }
  EXPECT_EQ(at, lines.size());
}

TEST_F(FindTest, KeyWhoseRecordIsNotYetWrittenIsPassedOver) {
  std::vector<Entry> entries = {{"AAAA0001", "0001", "ONE.TXT", "C:\\X.ZIP"},
                                {"AAAA0001", "0002", "TWO.TXT", "C:\\Y.ZIP"},
                                {"BBBB0002", "0001", "SOLO.TXT", "C:\\Z.ZIP"}};
  // AAAA0001 keeps one good key beside a dangling one, and BBBB0002 has only a dangling one. The
  // first must still be found with status 0, the second counts as not found with status 1, and
  // neither puts anything on the error stream.
  Build(entries, {{1, 50}, {2, 51}});  // records 50 and 51 do not exist
  EXPECT_EQ(Run({"AAAA0001"}), 0);
  EXPECT_EQ(err_, "");
  ASSERT_EQ(OutLines().size(), 1u) << out_;
  EXPECT_NE(out_.find("ONE.TXT"), std::string::npos);
  EXPECT_EQ(Run({"BBBB0002"}), 1);
  EXPECT_EQ(err_, "");
}

TEST_F(FindTest, LookupsOfAnOpenCatalogueSeeKeysAddedAfterTheRootMoved) {
  // A reader opens a catalogue whose root is a leaf; a writer then adds
  // enough keys to split the root twice over. The old root still reads as
  // a node, but holds only the lowest keys.
  std::vector<Entry> first;
  // Thirty keys fit one node, whose limit is 40, so the root is a leaf when the reader opens the
  // index. These CRCs begin with 1000 and those added later with 2000, so the new keys sort after
  // the old ones.
  for (int i = 0; i < 30; ++i)
    first.push_back({"1000" + std::to_string(1000 + i), "0001", "A.TXT", "C:\\A.ZIP"});
  Build(first);
  CatalogueReader reader;
  Status opened = reader.Open(CataloguePaths::InDirectory(DosPathFromHost(dir_.string())));
  ASSERT_TRUE(opened.ok()) << opened.ToString();

  // A second work area for the same index file, filled while the reader above stays open. The
  // reader learns of the inserts through the file alone.
  std::vector<WorkWord> wa(BtreeSize(kKeyLength, kOrder, kHeightFactor) + 1);
  ASSERT_EQ(BtreeOpen(DosPathFromHost((dir_ / "MORV.NDX").string()), kKeyLength, kOrder,
                      kHeightFactor, wa.data()),
            0);
  std::string dat = ReadAll(dir_ / "MORV.DAT"), pth = ReadAll(dir_ / "MORV.PTH");
  std::vector<std::string> added;
  for (int i = 0; i < 300; ++i) {
    // The last two fields are the 1-based start of the path about to be appended and its length;
    // C:\B.ZIP has 8 bytes. The position has to be taken before pth grows.
    CatalogueRecord r{"2000" + std::to_string(1000 + i),         "B.TXT", "010295", "122226",
                      static_cast<std::int32_t>(pth.size() + 1), 8};
    pth += "C:\\B.ZIP";
    dat += EncodeRecord(r);
    // Taken after the record was appended, so the quotient is that record's own number: with 30
    // records before it, the first one added is 31.
    std::int32_t value = static_cast<std::int32_t>(dat.size() / kRecordSize);
    ASSERT_EQ(BtreeInsert(r.Crc + "0002", wa.data(), value), 0);
    added.push_back(r.Crc);
  }
  BtreeClose(wa.data());
  WriteAll(dir_ / "MORV.DAT", dat);
  WriteAll(dir_ / "MORV.PTH", pth);

  // The reader is not reopened. If it went on from the root position it read at the start, it
  // would reach a node without these keys and report no copies.
  for (const std::string& crc : added) {
    std::vector<FoundCopy> copies;
    Status found = reader.FindCopies(crc, &copies);
    ASSERT_TRUE(found.ok()) << found.ToString();
    ASSERT_EQ(copies.size(), 1u) << crc;
    EXPECT_EQ(copies[0].Path, "C:\\B.ZIP");
  }
  reader.Close();
}

// An output that, after every so many lines, lets a build run add keys:
// each key's record and path are appended before the key, as the builder
// does. Keys land before and after the walk's place and split nodes.
class BuildingBuf : public std::streambuf {
 public:
  // wa must belong to an index that is already open and must outlive this buffer, which keeps a
  // reference and inserts through it.
  BuildingBuf(const fs::path& dir, std::vector<WorkWord>& wa) : dir_(dir), wa_(wa), rng_(7) {}
  std::string text;

 protected:
  // No put area is ever set, so the stream hands over its characters one at a time through this
  // function. That is what lets the buffer act at an exact line end, while the export is still in
  // the middle of its walk.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    text += static_cast<char>(c);
    // The header line counts too. Keys come in faster than lines go out, 30 for 25, but they are
    // spread over the whole CRC range, so fewer of them land ahead of the walk as it nears the
    // end.
    if (c == '\n' && ++lines_ % 25 == 0) AddKeys(30);
    return c;
  }

 private:
  void AddKeys(int n) {
    // Both counts come from the file sizes at each call, so numbering continues after Build and
    // after earlier calls. With 1812 records on disk the first new one gets number 1813.
    std::uint64_t records = fs::file_size(dir_ / "MORV.DAT") / kRecordSize;
    std::uint64_t paths = fs::file_size(dir_ / "MORV.PTH");
    for (int i = 0; i < n; ++i) {
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(rng_()));
      CatalogueRecord r{crc, "NEW.TXT", "010295", "122226", static_cast<std::int32_t>(paths + 1),
                        8};
      // Each temporary stream is closed at the end of its statement, so path and record are in the
      // files before the insert below makes the key visible. In the other order, the export could
      // meet a key whose record is not there yet and pass it over.
      std::ofstream(dir_ / "MORV.PTH", std::ios::binary | std::ios::app) << "C:\\N.ZIP";
      std::ofstream(dir_ / "MORV.DAT", std::ios::binary | std::ios::app) << EncodeRecord(r);
      paths += 8;
      std::int32_t value = static_cast<std::int32_t>(++records);
      // No entry of Collection has the suffix 0003, so a new key cannot equal one that was there
      // at the start, even if the random CRC does.
      BtreeInsert(std::string(crc) + "0003", wa_.data(), value);
    }
  }
  fs::path dir_;
  std::vector<WorkWord>& wa_;
  // The fixed seed makes the added keys, and with them the node splits, the same in each run of
  // the test.
  std::mt19937 rng_;
  int lines_ = 0;
};

TEST_F(FindTest, ExportWhileABuildRunAddsKeysGivesEachKeyOnceInOrder) {
  std::vector<Entry> entries = Collection();
  Build(entries);
  std::set<std::string> before;
  // Keys present before the export starts are the ones it must deliver without fail. For those
  // added meanwhile, it depends on whether they land ahead of the walk.
  for (const Entry& e : entries) before.insert(e.crc + e.suffix);
  std::vector<WorkWord> wa(BtreeSize(kKeyLength, kOrder, kHeightFactor) + 1);
  ASSERT_EQ(BtreeOpen(DosPathFromHost((dir_ / "MORV.NDX").string()), kKeyLength, kOrder,
                      kHeightFactor, wa.data()),
            0);
  BuildingBuf buf(dir_, wa);
  std::ostream out(&buf);
  std::istringstream in;
  std::ostringstream err;
  // RunFind is called directly because Run would put its own string stream in place of the buffer
  // that writes to the catalogue.
  EXPECT_EQ(RunFind({"--catalogue", dir_.string(), "--export", "csv"}, in, out, err), 0);
  EXPECT_EQ(err.str(), "");
  std::vector<std::string> keys;
  std::istringstream lines(buf.text);
  std::string line;
  // The key is the first column and has 12 characters, so it can be cut from a row without parsing
  // the CSV. No name or path here holds a line end, so one line is one row.
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) keys.push_back(line.substr(0, 12));
  // The CRCs in order (the copies of one CRC in path order).
  for (std::size_t i = 1; i < keys.size(); ++i)
    ASSERT_LE(keys[i - 1].substr(0, 8), keys[i].substr(0, 8)) << "line " << i;
  // Every key that was there when the export began is in it, once.
  std::set<std::string> got(keys.begin(), keys.end());
  // Equal sizes mean that the set dropped nothing, so no key came out twice, for instance after a
  // split moved it to another node.
  EXPECT_EQ(got.size(), keys.size());
  for (const std::string& k : before) EXPECT_TRUE(got.count(k)) << k;
  // Proves that the walk really met some of the added keys. Without this, the test would also pass
  // if the inserts had had no effect.
  EXPECT_GT(got.size(), before.size());
  BtreeClose(wa.data());
  EXPECT_EQ(Run({"--check"}), 0) << out_;
}

TEST_F(FindTest, FileArgumentIsLookedUpByItsCrc) {
  // "123456789" is the CRC-32 check string: CBF43926.
  Build({{"CBF43926", "0010", "CHECK.TXT", "C:\\IN\\CHECK.ZIP"},
         {"CBF43927", "0010", "OTHER.TXT", "C:\\IN\\OTHER.ZIP"}});
  // The argument is neither an option nor eight hex digits, so it is taken as a file name and the
  // CRC of the content is looked up. The answer line then starts with the file name.
  fs::path file = dir_ / "upload.bin";
  WriteAll(file, "123456789");
  EXPECT_EQ(Run({file.string()}), 0) << err_;
  EXPECT_EQ(out_, file.string() +
                      ": CBF43926  CHECK.TXT     010295  122226  "
                      "C:\\IN\\CHECK.ZIP\n");
  fs::path other = dir_ / "other.bin";
  // Here the digits are the content of the file, not a CRC to look up. Their checksum is not
  // catalogued, so the status is 1, while the missing file below gives 2.
  WriteAll(other, "12345678");
  EXPECT_EQ(Run({"--file", other.string()}), 1);
  EXPECT_NE(out_.find(": not in the catalogue"), std::string::npos);
  EXPECT_EQ(Run({(dir_ / "missing.bin").string()}), 2);
  EXPECT_NE(err_.find("missing.bin: cannot read: file not found"), std::string::npos) << err_;
  EXPECT_EQ(Run({"--crc", "XYZ"}), 2);
  EXPECT_NE(err_.find("XYZ: not a CRC"), std::string::npos);
}

TEST_F(FindTest, CrcsWithBlanksAroundAndBlankLinesOfAListAreRead) {
  Build({{"CBF43926", "0010", "CHECK.TXT", "C:\\IN\\CHECK.ZIP"},
         {"0000ABCD", "0001", "OTHER.TXT", "C:\\IN\\OTHER.ZIP"}});
  // The list mixes blanks and a tab around a CRC, CR LF and bare LF line ends, and lines that hold
  // only white space. Just two answers may come out, with no message about the empty lines.
  const std::string list = " cbf43926\t\r\n  \r\n\t\n\r\n0000abcd \n";
  for (const char* kind : {"--crc", "-"}) {
    SCOPED_TRACE(kind);
    std::vector<std::string> args = {kind};
    // Turns "--crc" into "--crc -", the list form for CRCs only. A lone "-" reads the same list
    // but lets each line be a CRC or a file name.
    if (std::string(kind) == "--crc") args.push_back("-");
    EXPECT_EQ(Run(args, list), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(OutLines(), (std::vector<std::string>{
                              "CBF43926  CHECK.TXT     010295  122226  C:\\IN\\CHECK.ZIP",
                              "0000ABCD  OTHER.TXT     010295  122226  C:\\IN\\OTHER.ZIP"}));
  }
  EXPECT_EQ(Run({" CBF43926 "}), 0) << err_;
  // A name or path with control bytes stays on its one line.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  // The name holds an escape byte and the path a line feed. Each is shown as one "?", so the name
  // still counts as nine characters and the columns after it stay in place.
  Build({{"0000EEEE", "0001", "E\x1B[2J.TXT", "C:\\NL\nX.ZIP"}});
  EXPECT_EQ(Run({"0000EEEE"}), 0) << err_;
  EXPECT_EQ(out_, "0000EEEE  E?[2J.TXT     010295  122226  C:\\NL?X.ZIP\n");
  EXPECT_EQ(Run({"--json", "0000EEEE"}), 0) << err_;
  EXPECT_NE(out_.find("\"name\":\"E\\u001b[2J.TXT\""), std::string::npos) << out_;
  // So does a file name given as an argument or in a list.
  EXPECT_EQ(Run({"--file", "-"}, (dir_ / "no\x1B[2Jfile").string() + "\n"), 2);
  EXPECT_NE(err_.find("/no?[2Jfile: cannot read: file not found\n"), std::string::npos) << err_;
  // An empty file gets its own message and status 1. The real name is used to open it, and only
  // the display replaces the control byte.
  WriteAll(dir_ / "e\x07.bin", "");
  EXPECT_EQ(Run({"--file", (dir_ / "e\x07.bin").string()}), 1);
  EXPECT_EQ(out_, (dir_ / "e?.bin").string() + ": empty file, not in the catalogue\n");
  // A file name is taken exactly: " x" is not "x".
  WriteAll(dir_ / "x", "123456789");
  EXPECT_EQ(Run({"--file", (dir_ / " x").string()}), 2);
}

TEST_F(FindTest, AnOverlongListLineIsPassedOverAndTheRestIsRead) {
  Build({{"CBF43926", "0010", "CHECK.TXT", "C:\\IN\\CHECK.ZIP"}});
  // A line no file name can have, then a CRC, then a last line without
  // its line end.
  const std::string list = std::string(100000, '7') + "\ncbf43926\n" + std::string(5000, '\0');
  EXPECT_EQ(Run({"-"}, list), 2);
  EXPECT_EQ(OutLines(), (std::vector<std::string>{"CBF43926  CHECK.TXT     010295  122226  "
                                                  "C:\\IN\\CHECK.ZIP"}));
  EXPECT_EQ(err_,
            "morvfind: line 1 of the list is longer than 4096 bytes (no file "
            "name or CRC is): passed over\n"
            "morvfind: line 3 of the list is longer than 4096 bytes (no file "
            "name or CRC is): passed over\n");
}

TEST_F(FindTest, AnArgumentThatIsNeitherSaysWhatWasExpected) {
  Build({{"CBF43926", "0010", "CHECK.TXT", "C:\\IN\\CHECK.ZIP"}});
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Seven digits, nine digits and a 0x prefix are all no CRC, so a bare argument is tried as a
  // file and the message mentions both readings. With --file the expected text ends in a line end
  // right after "file not found", which proves that no CRC remark follows. With --crc no file is
  // tried.
  const Case cases[] = {
      {{"0xCBF43926"}, "0xCBF43926: cannot read: file not found; nor is it a CRC"},
      {{"CBF4392"}, "CBF4392: cannot read: file not found; nor is it a CRC"},
      {{"CBF439260"}, "CBF439260: cannot read: file not found; nor is it a CRC"},
      {{"--file", "CBF4392"}, "CBF4392: cannot read: file not found\n"},
      {{dir_.string()}, "cannot read: access denied (or not a regular file)"},
      {{"--crc", "0xCBF43926"}, "0xCBF43926: not a CRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
  }
}

// A ZIP archive of stored members: local headers only, which is all the
// archive reader walks.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& members) {
  // Each member gets a 30-byte local header, then its name, then its data unchanged. The next
  // member follows directly, so a reader finds it only by adding up the lengths in the header.
  std::string out;
  // Low byte first, as the ZIP format requires: 0x1234 becomes the bytes 34 12. put32 writes its
  // low half first for the same reason.
  auto put16 = [&](unsigned v) {
    out += static_cast<char>(v & 255);
    out += static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  for (const auto& [name, data] : members) {
    out += "PK\x03\x04";
    // From here the fields follow in fixed order: version needed, flags, method (0 means stored),
    // time and date. None may be left out, as readers find them by offset.
    put16(20);
    put16(0);
    put16(0);
    put16(0);
    // A DOS date packs the years since 1980, the month and the day, so 15, 5 and 3 stand for 3 May
    // 1995.
    put16((15 << 9) | (5 << 5) | 3);
    put32(data.empty() ? 0 : CrcUpdate(0, data.data(), data.size()));
    // Compressed and uncompressed size are the same because the data is stored as it is.
    put32(static_cast<std::uint32_t>(data.size()));
    put32(static_cast<std::uint32_t>(data.size()));
    put16(static_cast<unsigned>(name.size()));
    put16(0);
    out += name;
    out += data;
  }
  return out;
}

// Gives the form that catalogue keys and answers use, eight upper-case digits with leading zeros,
// so a test can catalogue a member by its content.
std::string CrcOf(const std::string& data) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", CrcUpdate(0, data.data(), data.size()));
  return b;
}

TEST_F(FindTest, MembersOfAnUploadedArchiveAreLookedUpOneByOne) {
  std::string a = "alpha member", b = "bravo member", c = "charlie member";
  // The key suffixes put TWO.ZIP before THREE.ZIP, but the answer must have THREE first. Path
  // order goes by the outer archive, so the "(IN.ZIP) " in front plays no part.
  Build({{CrcOf(a), "0001", "A.TXT", "C:\\COL\\ONE.ZIP"},
         {CrcOf(b), "0001", "B.TXT", "C:\\COL\\TWO.ZIP"},
         {CrcOf(b), "0002", "B.TXT", "(IN.ZIP) C:\\COL\\THREE.ZIP"}});
  fs::path upload = dir_ / "upload.zip";
  // The comparison below is exact, so it also shows what gets no line: the empty member and the
  // nested archive N.ZIP. The directory part of DIR/B.TXT is dropped in the answer, and C.TXT is
  // reported as not catalogued without spoiling the status 0.
  WriteAll(upload, ZipOf({{"A.TXT", a},
                          {"DIR/B.TXT", b},
                          {"C.TXT", c},
                          {"EMPTY.TXT", ""},
                          {"N.ZIP", ZipOf({{"A.TXT", a}})}}));
  EXPECT_EQ(Run({"--members", upload.string()}), 0) << err_;
  const std::string u = upload.string();
  EXPECT_EQ(out_,
            u + ": " + CrcOf(ReadAll(upload)) + ": not in the catalogue\n" + u +
                "(A.TXT): " + CrcOf(a) + "  A.TXT         010295  122226  C:\\COL\\ONE.ZIP\n" + u +
                "(B.TXT): " + CrcOf(b) +
                "  B.TXT         010295  122226  (IN.ZIP) C:\\COL\\THREE.ZIP\n" + u +
                "(B.TXT): " + CrcOf(b) + "  B.TXT         010295  122226  C:\\COL\\TWO.ZIP\n" + u +
                "(C.TXT): " + CrcOf(c) + ": not in the catalogue\n");
  EXPECT_EQ(Run({"--members", "--json", upload.string()}), 0) << err_;
  EXPECT_NE(out_.find(",\"members\":[{\"name\":\"A.TXT\",\"crc\":\"" + CrcOf(a) +
                      "\",\"copies\":[{\"key\":\"" + CrcOf(a) + "0001\""),
            std::string::npos)
      << out_;
  // Without --members only the archive's own CRC is looked up.
  EXPECT_EQ(Run({upload.string()}), 1);
}

TEST_F(FindTest, HostPathsMapTheOuterArchiveOfANestedPath) {
  fs::path outer = dir_ / "files" / "Outer.zip";
  fs::create_directories(outer.parent_path());
  // Two bytes are enough, as the path mapping asks only whether the file exists.
  WriteAll(outer, "PK");
  std::string dos_outer = DosPathFromHost(outer.string());
  // Stored upper-cased as a DOS program would; the host lookup ignores case.
  std::string upper = dos_outer;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  Build({{"00C0FFEE", "0001", "IN.TXT", "(INNER.ZIP) " + upper},
         {"00C0FFEE", "0002", "GONE.TXT", "C:\\NOWHERE\\GONE.ZIP"}});
  // The entry with a leading "(INNER.ZIP)" comes second although "(" sorts before "C", because its
  // outer path begins with a backslash, which sorts after "C". The drive letter is dropped for the
  // host, so C:\NOWHERE\GONE.ZIP becomes /NOWHERE/GONE.ZIP.
  EXPECT_EQ(Run({"--host-paths", "00c0ffee"}), 0) << err_;
  std::vector<std::string> lines = OutLines();
  ASSERT_EQ(lines.size(), 2u);
  // In path order: "C:\NOWHERE" before "\TMP".
  EXPECT_NE(lines[1].find("(INNER.ZIP) " + upper + "  ->  " + outer.string()), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[0].find("  ->  /NOWHERE/GONE.ZIP (missing)"), std::string::npos) << lines[0];
}

// Stored paths hold the real names: a long one opens as it is, and a short
// alias (as earlier builds stored) is never resolved to some file of the
// directory, which might not be the one it once meant.
TEST_F(FindTest, HostPathsOpenLongArchiveNamesAsStored) {
  fs::path files = dir_ / "files";
  fs::create_directories(files);
  // Both names would shorten to the same kind of alias, so nothing on disk tells which one
  // A-RATH~1.ZIP once meant. Showing it as missing is the only answer that cannot be wrong.
  WriteAll(files / "a-rather-long-archive-name.zip", "PK");
  WriteAll(files / "a-rather-long-other-name.zip", "PK");
  std::string dos_dir = DosPathFromHost(files.string());
  Build({{"0BADF00D", "0001", "X.TXT", dos_dir + "\\a-rather-long-other-name.zip"},
         {"0BADF00D", "0002", "Y.TXT", "(IN.ZIP) " + dos_dir + "\\a-rather-long-archive-name.zip"},
         {"0BADF00D", "0003", "Z.TXT", dos_dir + "\\A-RATH~1.ZIP"}});
  EXPECT_EQ(Run({"--host-paths", "0BADF00D"}), 0) << err_;
  std::vector<std::string> lines = OutLines();
  ASSERT_EQ(lines.size(), 3u);
  // In path order: the alias (upper case) first, then the long names.
  EXPECT_NE(lines[0].find("  ->  " + (files / "A-RATH~1.ZIP").string() + " (missing)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("  ->  " + (files / "a-rather-long-archive-name.zip").string()),
            std::string::npos)
      << lines[1];
  // The check above would also match a line that goes on with "(missing)", so its absence has to
  // be tested separately.
  EXPECT_EQ(lines[1].find("(missing)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("  ->  " + (files / "a-rather-long-other-name.zip").string() + ""),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[2].find("(missing)"), std::string::npos) << lines[2];
}

TEST_F(FindTest, JsonLookupHasOneObjectPerArgument) {
  Build({{"0000ABCD", "0001", "Q\"UOTE.TXT", "C:\\A\\B.ZIP"}});
  // One find among the arguments is enough for status 0. The query is repeated as typed, while the
  // crc field is in upper case.
  EXPECT_EQ(Run({"--json", "0000abcd", "FFFFFFFF"}), 0);
  std::vector<std::string> lines = OutLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "{\"query\":\"0000abcd\",\"kind\":\"crc\",\"crc\":\"0000ABCD\","
            "\"copies\":[{\"key\":\"0000ABCD0001\",\"record\":1,\"name\":"
            "\"Q\\\"UOTE.TXT\",\"member_date\":\"010295\",\"run_date\":"
            "\"122226\",\"path\":\"C:\\\\A\\\\B.ZIP\"}]}");
  EXPECT_EQ(lines[1],
            "{\"query\":\"FFFFFFFF\",\"kind\":\"crc\",\"crc\":\"FFFFFFFF\","
            "\"copies\":[]}");
}

TEST_F(FindTest, ExportWritesEveryKeyInCrcAndPathOrderWithQuoting) {
  // The two AAAAAAAA entries have suffixes that run against their path order: PLAIN sorts before a
  // byte above 127, so 0001 must come before 0000. The record column keeps the Build order (2, 3,
  // 1), which shows that sorting does not renumber.
  Build({{"BBBBBBBB", "0001", "B.TXT", "C:\\X,\"Y\".ZIP"},
         {"AAAAAAAA", "0001", "A.TXT", "C:\\PLAIN.ZIP"},
         {"AAAAAAAA", "0000", "A0.TXT", std::string("C:\\\x81\xE1.ZIP")}});
  EXPECT_EQ(Run({"--export", "csv"}), 0) << err_;
  // Without MORV.DB: the record's name as the full name, no size.
  EXPECT_EQ(out_,
            "key,record,crc,name,member_date,run_date,path_position,"
            "path_length,path,full_name,size,host_path\n"
            "AAAAAAAA0001,2,AAAAAAAA,A.TXT,010295,122226,13,12,C:\\PLAIN.ZIP,A.TXT,,/PLAIN.ZIP\n"
            "AAAAAAAA0000,3,AAAAAAAA,A0.TXT,010295,122226,25,9,"
            "C:\\\xC3\xBC\xC3\x9F.ZIP,A0.TXT,,/\xC3\xBC\xC3\x9F.ZIP\n"
            "BBBBBBBB0001,1,BBBBBBBB,B.TXT,010295,122226,1,12,"
            "\"C:\\X,\"\"Y\"\".ZIP\",B.TXT,,\"/X,\"\"Y\"\".ZIP\"\n");
  EXPECT_EQ(Run({"--export", "jsonl"}), 0) << err_;
  // Three lines for three keys, since this format has no header.
  EXPECT_EQ(OutLines().size(), 3u);
  EXPECT_NE(out_.find("\"path\":\"C:\\\\X,\\\"Y\\\".ZIP\""), std::string::npos) << out_;
  EXPECT_NE(out_.find("\"full_name\":\"B.TXT\",\"size\":null,\"host_path\":\"/X,\\\"Y\\\".ZIP\"}"),
            std::string::npos)
      << out_;
}

TEST_F(FindTest, StatsCountKeysCopiesAndHeight) {
  Build(Collection());
  EXPECT_EQ(Run({"--stats"}), 0) << err_;
  // The 1812 keys are 4 copies for each of 3 CRCs plus 1800 single ones. That makes 3 + 1800 =
  // 1803 distinct CRCs.
  EXPECT_NE(out_.find("keys:            1812\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("records:         1812\n"), std::string::npos);
  EXPECT_NE(out_.find("records without key: 0\n"), std::string::npos);
  EXPECT_NE(out_.find("distinct CRCs:   1803\n"), std::string::npos);
  EXPECT_NE(out_.find("tree height:     3\n"), std::string::npos);
  EXPECT_NE(out_.find("  1234567E  4\n"), std::string::npos);
  EXPECT_EQ(out_.find("no CRC has more"), std::string::npos);
  // The list under "most copies:" is never left empty without a word.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  Build({{"AAAAAAAA", "0001", "A.TXT", "C:\\A.ZIP"}, {"BBBBBBBB", "0001", "B.TXT", "C:\\A.ZIP"}});
  EXPECT_EQ(Run({"--stats"}), 0) << err_;
  EXPECT_NE(out_.find("most copies:\n  (no CRC has more than one copy)\n"), std::string::npos)
      << out_;
}

// Records no key names (an update run retired them: the archive was
// changed, renamed, moved or deleted) are in no answer: not in --dupes,
// --name, the exports, or the counts of --stats.
TEST_F(FindTest, RecordsNamedByNoKeyAreInNoAnswer) {
  // OLD.ZIP and NEW.ZIP hold the same two members; OLD.ZIP was retired.
  Build({{"11111111", "0001", "A.TXT", "C:\\COL\\OLD.ZIP"},
         {"22222222", "0001", "B.TXT", "C:\\COL\\OLD.ZIP"},
         {"11111111", "0002", "A.TXT", "C:\\COL\\NEW.ZIP"},
         {"22222222", "0002", "B.TXT", "C:\\COL\\NEW.ZIP"},
         {"33333333", "0001", "C.TXT", "C:\\COL\\NEW.ZIP"}},
        {}, {0, 1});
  // With OLD.ZIP counted, the two archives would share both members. Without it there is no group,
  // so the status is 1 and nothing is printed.
  EXPECT_EQ(Run({"--dupes"}), 1) << out_ << err_;
  EXPECT_EQ(out_, "");
  EXPECT_EQ(Run({"--name", "*.TXT"}), 0) << err_;
  EXPECT_EQ(out_.find("OLD.ZIP"), std::string::npos) << out_;
  for (const char* format : {"csv", "jsonl", "dat"}) {
    EXPECT_EQ(Run({"--export", format}), 0) << err_;
    EXPECT_EQ(out_.find("OLD.ZIP"), std::string::npos) << format << ": " << out_;
    EXPECT_NE(out_.find("NEW.ZIP"), std::string::npos) << format;
  }
  EXPECT_EQ(Run({"--stats"}), 0) << err_;
  EXPECT_NE(out_.find("keys:            3\n"), std::string::npos) << out_;
  // The record count covers only records that a key names. The two others appear on their own
  // line.
  EXPECT_NE(out_.find("records:         3\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("records without key: 2 (retired"), std::string::npos) << out_;
  // Without MORV.DB nothing tells retired records from lost keys.
  EXPECT_EQ(Run({"--check"}), 0) << err_;
  EXPECT_NE(out_.find("note: 2 records are named by no key"), std::string::npos) << out_;
  // A second, identical archive that is live makes a group again.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  Build({{"11111111", "0001", "A.TXT", "C:\\COL\\OLD.ZIP"},
         {"11111111", "0002", "A.TXT", "C:\\COL\\NEW.ZIP"}},
        {}, {});
  EXPECT_EQ(Run({"--dupes"}), 0) << err_;
  EXPECT_NE(out_.find("  1 member  unknown bytes  C:\\COL\\OLD.ZIP\n"), std::string::npos) << out_;
}

TEST_F(FindTest, StatsAndCheckSpeakJson) {
  Build({{"11111111", "0001", "A.TXT", "C:\\COL\\ONE.ZIP"},
         {"11111111", "0002", "A.TXT", "C:\\COL\\TWO.ZIP"},
         {"22222222", "0001", "B.TXT", "C:\\COL\\TWO.ZIP"}},
        {}, {2});
  // In --stats the records field is 2, the ones with keys, but the byte size of MORV.DAT is 3 × 38
  // = 114 and includes the one without. The --check answer below counts all 3 stored records.
  EXPECT_EQ(Run({"--stats", "--json"}), 0) << err_;
  EXPECT_EQ(out_,
            "{\"keys\":2,\"records\":2,\"records_without_key\":1,\"distinct_crcs\":1,"
            "\"keys_without_record\":0,\"tree_height\":1,\"bytes\":{\"MORV.NDX\":" +
                std::to_string(fs::file_size(dir_ / "MORV.NDX")) +
                ",\"MORV.DAT\":114,"
                "\"MORV.PTH\":" +
                std::to_string(fs::file_size(dir_ / "MORV.PTH")) +
                "},\"most_copies\":[{\"crc\":\"11111111\",\"copies\":2}]}\n");
  EXPECT_EQ(Run({"--check", "--json"}), 0) << err_;
  // A note leaves "sound" true and the problem list empty, in line with the status 0.
  EXPECT_NE(out_.find("\"sound\":true,\"problems\":[],\"notes\":[\"1 record is named by no key"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find(",\"keys\":2,\"records\":3,\"retired_records\":0,"
                      "\"records_without_key\":1,\"keys_of_retired\":0}\n"),
            std::string::npos)
      << out_;
}

// ---- Damage --------------------------------------------------------------

std::uint32_t Get32(const std::string& b, std::size_t at) {
  // The index stores numbers low byte first, so 34 12 00 00 reads as 0x1234. Going through
  // unsigned char keeps bytes above 127 from turning negative and filling the higher bits. The top
  // byte is widened before its shift, as it would not fit a signed int. The caller must see to it
  // that four bytes are there.
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// The inverse of Get32. It overwrites four bytes in place and never lengthens the string.
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

TEST_F(FindTest, CheckPassesOnASoundCatalogue) {
  Build(Collection());
  EXPECT_EQ(Run({"--check"}), 0) << out_;
  // The exact text matters: no note may appear either, since each record of this catalogue has its
  // key.
  EXPECT_EQ(out_, "catalogue sound\n");
}

// One way to harm a sound catalogue. The test hands apply a copy of one file's bytes and writes
// the result back, so the faults do not add up.
struct Damage {
  const char* what;
  const char* file;
  // A plain function pointer suffices because the lambdas capture nothing. They may also change
  // the length: the record file case cuts 3 × 38 + 5 = 119 bytes, so the last record keeps 38 - 5
  // = 33, the number in the expected message.
  void (*apply)(std::string& bytes);
  const char* expect;  // part of the line naming the fault
};

// The root of the Collection tree and a leaf below it.
std::uint32_t Root(const std::string& ndx) { return Get32(ndx, 4); }
std::uint32_t FirstLeaf(const std::string& ndx) {
  // The word at offset 4 of a node is its leftmost child, and 0 there marks a leaf. Following it
  // from the root therefore ends at the leaf with the lowest keys. The tree must be sound, since a
  // cycle would keep this loop running.
  std::uint32_t p = Root(ndx);
  while (Get32(ndx, p + 4) != 0) p = Get32(ndx, p + 4);
  return p;
}

// Offsets used below: the header holds the root position at 4 and the head of the free list at 8.
// A node has its leftmost child at 4, the key count at 8 and its slots from 10, each of 20 bytes:
// a 12-byte key, then two 4-byte numbers, the second being a child. Forty slots make 10 + 40 × 20
// = 810 bytes, the node size. "Root + 10 + 12 + 4" is thus the child of the root's first slot.
const Damage kDamages[] = {
    {"flipped key byte", "MORV.NDX",
     [](std::string& b) { b[FirstLeaf(b) + 10 + 3 * 20 + 1] ^= 0x7F; }, "slot 3 (key"},
    {"key count above 40", "MORV.NDX", [](std::string& b) { b[FirstLeaf(b) + 8] = 45; },
     "key count 45 is above 40"},
    {"key count below order", "MORV.NDX", [](std::string& b) { b[FirstLeaf(b) + 8] = 5; },
     "key count 5 is below 20"},
    {"child pointing at the root", "MORV.NDX",
     [](std::string& b) { Put32(b, Root(b) + 10 + 12 + 4, Root(b)); }, "already part of the tree"},
    {"child off the grid", "MORV.NDX", [](std::string& b) { Put32(b, Root(b) + 4, 17); },
     "not a node position"},
    {"free list in a cycle", "MORV.NDX",
     [](std::string& b) {
       // Append two free nodes that name each other.
       std::uint32_t a = static_cast<std::uint32_t>(b.size());
       // The first of two nodes placed at the old end of the file. Each begins with its own
       // position, followed by the position of the next free node.
       std::string node(810, '\0');
       Put32(node, 0, a);
       Put32(node, 4, a + 810);
       b += node;
       Put32(node, 0, a + 810);
       Put32(node, 4, a);
       b += node;
       // The first header word is moved past the two new nodes, 2 × 810 = 1620 bytes, so that it
       // fits the grown file and the cycle is the fault to be reported.
       Put32(b, 0, a + 1620);
       Put32(b, 8, a);
     },
     "free list runs in a cycle"},
    {"header too short", "MORV.NDX", [](std::string& b) { b.resize(10); },
     "too short for the 16-byte header"},
    {"index truncated", "MORV.NDX", [](std::string& b) { b.resize(b.size() - 810); },
     "but the file is"},
    {"record file truncated", "MORV.DAT", [](std::string& b) { b.resize(b.size() - 38 * 3 - 5); },
     "MORV.DAT: 33 bytes after the last whole record"},
    {"record CRC field changed", "MORV.DAT", [](std::string& b) { b[38 * 5] = 'Z'; },
     "its CRC field reads Z"},
    {"path store truncated", "MORV.PTH", [](std::string& b) { b.resize(b.size() / 2); },
     "is not inside the file of"},
};

TEST_F(FindTest, CheckNamesEachFaultAndNoLookupCrashes) {
  std::vector<Entry> entries = Collection();
  Build(entries);
  const std::map<std::string, std::string> sound = Files();
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    // Writing back the sound files first confines each round to one fault.
    for (const auto& [f, bytes] : sound) WriteAll(dir_ / f, bytes);
    std::string bytes = sound.at(d.file);
    d.apply(bytes);
    WriteAll(dir_ / d.file, bytes);
    // Damage is what --check looks for, so it answers 1. A status of 2 would mean that the check
    // itself could not be done.
    EXPECT_EQ(Run({"--check"}), 1) << out_ << err_;
    EXPECT_NE(out_.find(d.expect), std::string::npos) << out_;
    // The other actions report or pass over the damage; none may crash.
    std::string input;
    for (std::size_t i = 0; i < entries.size(); i += 97) input += entries[i].crc + "\n";
    // A status up to 2 is accepted because the damage may or may not touch what is read here. The
    // point is that the call returns at all.
    EXPECT_LE(Run({"--crc", "-"}, input), 2);
    EXPECT_LE(Run({"--export", "csv"}), 2);
    EXPECT_LE(Run({"--stats"}), 2);
  }
}

TEST_F(FindTest, WalkOverKeysOutOfOrderInAnUnchangingIndexIsAnError) {
  // Nothing writes the catalogue, so the walk must not take the fault for
  // a build run's doing and pass over it.
  Build(Collection());
  std::string ndx = ReadAll(dir_ / "MORV.NDX");
  const std::uint32_t leaf = FirstLeaf(ndx);
  // The 12 key bytes of slots 0 and 5 change places while the numbers beside them stay. Node,
  // count and child positions remain plausible, so only the order of the keys is wrong. Slot 5 is
  // in use, as a leaf below the root holds at least 20 keys.
  std::string slot0 = ndx.substr(leaf + 10, 12);
  ndx.replace(leaf + 10, 12, ndx.substr(leaf + 10 + 20 * 5, 12));
  ndx.replace(leaf + 10 + 20 * 5, 12, slot0);
  WriteAll(dir_ / "MORV.NDX", ndx);
  for (const char* action : {"--stats", "--export"}) {
    std::vector<std::string> args = {action};
    if (std::string(action) == "--export") args.push_back("csv");
    EXPECT_EQ(Run(args), 2) << action;
    EXPECT_NE(err_.find("in order (the index is damaged"), std::string::npos) << err_;
  }
}

// An output that appends a record to the record file the first time it is
// written to, as a build run would meanwhile.
class GrowingBuf : public std::streambuf {
 public:
  explicit GrowingBuf(const fs::path& dat) : dat_(dat) {}
  std::string text;

 protected:
  // As there is no put area, this runs for each character, so the append falls exactly at the
  // first byte of output.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    // text is empty only before the first character is kept, so the test must come before the line
    // below, and the append happens once. The 38 bytes are one whole record, which keeps a partial
    // record from being reported instead.
    if (text.empty()) std::ofstream(dat_, std::ios::binary | std::ios::app) << std::string(38, 'R');
    text += static_cast<char>(c);
    return c;
  }

 private:
  fs::path dat_;
};

TEST_F(FindTest, CheckSaysWhenTheCatalogueGrewWhileItWasChecked) {
  Build(Collection());
  std::string dat = ReadAll(dir_ / "MORV.DAT");
  dat[38 * 5] = 'Z';  // a problem line is written while the check goes on
  WriteAll(dir_ / "MORV.DAT", dat);
  const char* note = "note: the catalogue grew while it was checked";
  // The first run has the same damage but no growth and must not show the note. Both runs end with
  // 1 because of the changed CRC field.
  EXPECT_EQ(Run({"--check"}), 1);
  EXPECT_EQ(out_.find(note), std::string::npos) << out_;
  GrowingBuf buf(dir_ / "MORV.DAT");
  std::ostream out(&buf);
  std::istringstream in;
  std::ostringstream err;
  EXPECT_EQ(RunFind({"--catalogue", dir_.string(), "--check"}, in, out, err), 1);
  EXPECT_NE(buf.text.find(note), std::string::npos) << buf.text;
}

TEST_F(FindTest, AnIndexThatCannotBeReadPointsToTheChecker) {
  Build(Collection());
  const std::string sound = ReadAll(dir_ / "MORV.NDX");
  // In turn: a header of zeros before intact nodes, a file too short for its header, and a header
  // whose root lies beyond the end of the file.
  const std::string damaged[] = {std::string(16, '\0') + sound.substr(16), sound.substr(0, 10),
                                 sound.substr(0, 16)};
  for (const std::string& ndx : damaged) {
    WriteAll(dir_ / "MORV.NDX", ndx);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--stats"}, {"--export", "jsonl"}, {"1234567E"}}) {
      SCOPED_TRACE(args[0]);
      EXPECT_EQ(Run(args), 2);
      // The two ends of the message are checked and the middle is left open, since each damage has
      // its own wording.
      EXPECT_TRUE(err_.starts_with("morvfind: ")) << err_;
      EXPECT_TRUE(err_.ends_with(" (see --check)\n")) << err_;
    }
  }
}

TEST_F(FindTest, RandomDamageNeverCrashesOrHangs) {
  std::vector<Entry> entries = Collection();
  Build(entries);
  const std::map<std::string, std::string> sound = Files();
  const std::string files[] = {"MORV.NDX", "MORV.DAT", "MORV.PTH"};
  std::string input;
  for (std::size_t i = 0; i < entries.size(); i += 151) input += entries[i].crc + "\n";
  // The fixed seed lets a failing round be repeated; the trace gives its number.
  std::mt19937 rng(99);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    for (const auto& [name, bytes] : sound) WriteAll(dir_ / name, bytes);
    // Mostly the index, whose damage the walks must survive.
    const std::string& f = files[rng() % 5 < 3 ? 0 : 1 + rng() % 2];
    std::string bytes = sound.at(f);
    // Between 1 and 8 bytes are overwritten. The number is drawn once, before the loop starts.
    for (int n = 1 + rng() % 8; n > 0; --n) {
      std::size_t at = rng() % bytes.size();
      // Small numbers in count and position fields do the most harm.
      bytes[at] = static_cast<char>(rng() % 2 ? rng() % 256 : rng() % 4);
    }
    WriteAll(dir_ / f, bytes);
    // Stricter than the other actions: whatever the bytes are, the check has to get through and
    // report them as findings, so 2 is not accepted. A hang would show only as a test that does
    // not finish.
    EXPECT_LE(Run({"--check"}), 1);
    EXPECT_LE(Run({"--crc", "-"}, input), 2);
    EXPECT_LE(Run({"--export", "jsonl"}), 2);
    EXPECT_LE(Run({"--stats"}), 2);
  }
}

// An output that takes a few bytes and then refuses, as a full disk or a
// closed pipe does.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::size_t room) : room_(room) {}
  std::size_t taken = 0;

 protected:
  // Returning eof marks the stream as failed, which is how the command can learn of it. The bytes
  // are only counted, not kept, and taken can therefore not exceed room_.
  int_type overflow(int_type c) override {
    if (taken >= room_ || traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::eof();
    ++taken;
    return c;
  }

 private:
  std::size_t room_;
};

TEST_F(FindTest, OutputThatCannotBeWrittenIsAnErrorNotASuccess) {
  std::vector<Entry> entries = Collection();
  Build(entries);
  std::string input;
  for (const Entry& e : entries) input += e.crc + "\n";
  const std::vector<std::vector<std::string>> actions = {
      {"--export", "csv"}, {"--export", "jsonl"}, {"--crc", "-"},
      {"--stats"},         {"--check"},           {"1234567E", "1234567F"}};
  for (const auto& action : actions) {
    SCOPED_TRACE(action[0]);
    std::vector<std::string> args = {"--catalogue", dir_.string()};
    args.insert(args.end(), action.begin(), action.end());
    std::istringstream in(input);
    // Ten bytes are less than any of these actions writes, so the refusal comes in the middle of
    // the first output.
    FailingBuf buf(10);
    std::ostream out(&buf);
    std::ostringstream err;
    EXPECT_EQ(RunFind(args, in, out, err), 2);
    EXPECT_EQ(err.str(), "morvfind: cannot write the output\n");
    // Exactly the available room was used: output was really attempted up to the refusal.
    EXPECT_EQ(buf.taken, 10u);
    // Lookups stop at the refusal instead of reading on to the end.
    if (action[0] == "--crc") {
      // The list has 1812 lines, so reaching its end would mean that lookups went on with nowhere
      // to put the answers.
      EXPECT_FALSE(in.eof());
    }
  }
}

TEST_F(FindTest, MissingCatalogueIsAnErrorNamingTheFile) {
  // No Build comes before, so the directory exists but is empty. Even --check gives 2 here: a
  // missing file is an error, not a finding.
  EXPECT_EQ(Run({"12345678"}), 2);
  EXPECT_NE(err_.find("MORV.NDX: file not found"), std::string::npos) << err_;
  EXPECT_EQ(Run({"--check"}), 2);
  EXPECT_NE(err_.find("MORV.NDX: file not found"), std::string::npos) << err_;
}

// ---- Options and texts ---------------------------------------------------

TEST(FindOptionsTest, ParsesAndRefuses) {
  // The same object is used for one parse after another. Arguments held "a" and "-" from the first
  // call and must be just "-x" later, so a parse may not leave old values behind.
  FindOptions o;
  EXPECT_TRUE(ParseFindOptions({"--crc", "--json", "a", "-"}, &o).ok());
  EXPECT_EQ(o.Kind, FindOptions::kCrc);
  EXPECT_TRUE(o.Json);
  EXPECT_EQ(o.Arguments, (std::vector<std::string>{"a", "-"}));
  EXPECT_TRUE(ParseFindOptions({"--export=jsonl"}, &o).ok());
  EXPECT_EQ(o.ExportFormat, "jsonl");
  // getopt_long: unique abbreviations, values after "=", "--" before
  // arguments that begin with "-".
  EXPECT_TRUE(ParseFindOptions({"--catal", "/c", "--conf=/m.cfg", "--", "-x"}, &o).ok());
  EXPECT_EQ(o.CatalogueArg, "/c");
  EXPECT_EQ(o.ConfigArg, "/m.cfg");
  EXPECT_EQ(o.Arguments, (std::vector<std::string>{"-x"}));
  // --help before a refused word still wins, as it always did.
  EXPECT_TRUE(ParseFindOptions({"--help", "--frobnicate"}, &o).ok());
  EXPECT_EQ(o.Action, FindOptions::kHelp);
  // One refused command line each, with a part of the message that tells the reasons apart. The
  // value of --catalogue is refused in three forms: absent, given as an empty word, and empty
  // after "=".
  struct Bad {
    std::vector<std::string> args;
    const char* why;
  } bad[] = {{{}, "nothing to look up"},
             {{"--export", "xml"}, "unknown format"},
             {{"--check", "--stats"}, "exclude each other"},
             {{"--check", "12345678"}, "take no CRC"},
             {{"--repair", "--check"}, "exclude each other"},
             {{"--repair", "12345678"}, "take no CRC"},
             {{"--yes", "12345678"}, "--yes goes with --repair"},
             {{"--catalogue"}, "needs a directory"},
             {{"--catalogue", "", "12345678"}, "needs a directory"},
             {{"--catalogue=", "12345678"}, "needs a directory"},
             {{"--frobnicate", "1"}, "unknown option"},
             {{"--config"}, "--config needs a file"},
             {{"--config=", "1"}, "--config needs a file"},
             {{"--json=1", "1"}, "--json takes no value"}};
  for (const Bad& b : bad) {
    const Status s = ParseFindOptions(b.args, &o);
    EXPECT_TRUE(s.Is(Status::Code::kInvalidArgument));
    EXPECT_NE(s.message().find(b.why), std::string::npos) << s.message();
  }
}

TEST(FindTextTest, HelpAndVersion) {
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(RunFind({"--help"}, in, out, err), 0);
  EXPECT_NE(out.str().find("--crc"), std::string::npos);
  EXPECT_NE(out.str().find("Examples:"), std::string::npos);
  // A separate stream, as the help text is already in out and the version must be tested at the
  // very start. rfind with position 0 looks only there, so it acts as a prefix test.
  std::ostringstream vout;
  EXPECT_EQ(RunFind({"--version"}, in, vout, err), 0);
  EXPECT_EQ(vout.str().rfind("morvfind ", 0), 0u);
}

// Every option the help text names is one the parser takes, and the exit
// statuses are the ones the help text states.
// A command line that gives option o as it must be given.
std::vector<std::string> AWayToGive(const std::string& o) {
  // Actions on the whole catalogue refuse a CRC, while other options need one, or the parser would
  // complain that there is nothing to look up. The last two returns make this distinction; the
  // ones before them serve options that need a value or a companion, such as --yes with --repair.
  const std::set<std::string> without_arguments = {"--help",   "--version", "--check", "--stats",
                                                   "--export", "--dupes",   "--repair"};
  if (o == "--catalogue" || o == "--config") return {o, "DIR", "12345678"};
  if (o == "--export") return {o, "csv"};
  if (o == "--yes") return {"--repair", o};
  if (o == "--missing") return {"--against", "SET.DAT", o, "FIX.DAT"};
  if (o == "--run-log") return {o, "LOG", "12345678"};
  if (o == "--report" || o == "--against") return {o, "FILE"};
  if (o == "--name" || o == "--contained") return {o, "X"};
  if (without_arguments.count(o) == 0) return {o, "12345678"};
  return {o};
}

TEST(FindTextTest, HelpNamesOnlyOptionsThatExist) {
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(RunFind({"--help"}, in, out, err), 0);
  const std::string help = out.str();
  std::set<std::string> named;
  // Scans the help text for "--" and takes the letters, digits and hyphens after it as the name.
  // The search resumes two characters on, and a bare "--" yields no name.
  for (std::size_t p = help.find("--"); p != std::string::npos; p = help.find("--", p + 2)) {
    std::size_t e = p + 2;
    while (e < help.size() && (std::isalnum(static_cast<unsigned char>(help[e])) || help[e] == '-'))
      ++e;
    if (e > p + 2) named.insert(help.substr(p, e - p));
  }
  // The sets must be equal, so an option that is added to or removed from the help text has to be
  // changed here too, and a new one may need its own case in AWayToGive.
  EXPECT_EQ(named,
            (std::set<std::string>{
                "--case",    "--catalogue", "--check",      "--config", "--contained",  "--crc",
                "--dupes",   "--export",    "--file",       "--help",   "--host-paths", "--json",
                "--members", "--name",      "--paths-only", "--stats",  "--version",    "--report",
                "--run-log", "--against",   "--missing",    "--repair", "--yes"}));
  for (const std::string& o : named) {
    // The command line is only parsed, not run, so names such as DIR or SET.DAT need not exist.
    const std::vector<std::string> args = AWayToGive(o);
    FindOptions options;
    const Status s = ParseFindOptions(args, &options);
    EXPECT_TRUE(s.ok()) << o << ": " << s.ToString();
  }
  EXPECT_NE(help.find("Exit status: 0 something found (--check: sound; --dupes: a group;\n"
                      "--contained: an archive holding every member), 1 nothing found\n"
                      "(--check: problems found), 2 an error."),
            std::string::npos);
}

TEST_F(FindTest, ExitStatusesAreTheOnesTheHelpStates) {
  Build(Collection());
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"1234567E"}, 0},                 // found
      {{"--crc", "1234567e"}, 0},        // any case
      {{"00000001"}, 1},                 // not catalogued
      {{"00000001", "1234567F"}, 0},     // something found
      {{"--crc", "not-a-crc"}, 2},       // error
      {{"1234567E", "--crc", "zz"}, 2},  // an error outweighs a find
      {{"--file", (fs::temp_directory_path() / "morvfind-no-such-file").string()}, 2},
      {{"--check"}, 0},
      {{"--stats"}, 0},
      {{"--export", "csv"}, 0},
      {{"--frobnicate"}, 2},
      {{"--help"}, 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(Run(c.args), c.status) << shown << err_;
  }
  // An empty file is never catalogued: found nowhere, in text and JSON.
  const std::string empty = (dir_ / "empty.bin").string();
  WriteAll(empty, "");
  EXPECT_EQ(Run({"--file", empty}), 1);
  EXPECT_EQ(out_, empty + ": empty file, not in the catalogue\n");
  // JSON gives null for the crc of an empty file, instead of a number that might be taken for a
  // checksum to look up.
  EXPECT_EQ(Run({"--json", "--file", empty}), 1);
  EXPECT_EQ(out_, "{\"query\":\"" + empty + "\",\"kind\":\"file\",\"crc\":null,\"copies\":[]}\n");
  // A damaged catalogue: --check reports problems with 1.
  std::string dat = ReadAll(dir_ / "MORV.DAT");
  // Changes the first digit of the first record's CRC field, so that it no longer agrees with its
  // key. This is a finding with status 1; removing the path store afterwards is an error with 2.
  dat[0] = 'X';
  WriteAll(dir_ / "MORV.DAT", dat);
  EXPECT_EQ(Run({"--check"}), 1) << out_;
  fs::remove(dir_ / "MORV.PTH");
  EXPECT_EQ(Run({"--check"}), 2);
  EXPECT_EQ(Run({"1234567E"}), 2);
}

TEST(FindTextTest, ConfigLineTwoIsReadAsTheBuilderReadsIt) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/morvfind-cfg-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path cfg = fs::path(tmpl) / "MORV.CFG";
  // Slashes become backslashes, letters upper case, and one trailing separator is dropped: c:/cat/
  // gives C:\CAT, but two backslashes at the end leave one. An empty second line is accepted as an
  // empty directory.
  struct Case {
    std::string text, dir;
  } cases[] = {{"dirs.lst\r\nc:/cat/\r\n", "C:\\CAT"},
               {"dirs.lst\nC:\\Cat\\\\\n", "C:\\CAT\\"},
               {"dirs.lst\n\n", ""}};
  for (const Case& c : cases) {
    WriteAll(cfg, c.text);
    std::string dir;
    EXPECT_TRUE(ReadConfigDirectory(DosPathFromHost(cfg.string()), &dir).ok());
    EXPECT_EQ(dir, c.dir);
  }
  // After this one line end nothing follows, so there is no second line and the call fails. That
  // differs from the last case above, where the second line exists but is empty.
  WriteAll(cfg, "only-one-line\n");
  std::string dir;
  const Status s = ReadConfigDirectory(DosPathFromHost(cfg.string()), &dir);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.ToString().find("no second line"), std::string::npos) << s.ToString();
  fs::remove_all(tmpl);
}

TEST(FindTextTest, FieldsDecodeQuoteAndEscape) {
  EXPECT_TRUE(IsCrcText("00abCDef"));
  // Seven digits, then a letter outside the hex range: length and characters are both checked, and
  // upper and lower case may be mixed.
  EXPECT_FALSE(IsCrcText("00abCDe"));
  EXPECT_FALSE(IsCrcText("00abCDeg"));
  // Valid UTF-8 stays; anything else is code page 437.
  EXPECT_EQ(DecodeField("Gr\xC3\xBC\xC3\x9F"), "Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(DecodeField("\x81\xE1\xC9\xFF"), "\xC3\xBC\xC3\x9F\xE2\x95\x94\xC2\xA0");
  // These bytes have the form of UTF-8 but encode a surrogate, which UTF-8 does not allow. The
  // whole field is therefore read as code page 437, one character for each byte.
  EXPECT_EQ(DecodeField("\xED\xA0\x80"), "\xCF\x86\xC3\xA1\xC3\x87");  // surrogate
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(JsonString("a\"b\\c\x01\n"), "\"a\\\"b\\\\c\\u0001\\n\"");
  // Lookup lines: C0, DEL and C1 controls are shown as "?", the rest as
  // DecodeField gives it (a CP437 byte 0x9B is a printable cent sign).
  struct Shown {
    // Some literals below are split because a hex escape takes in all hex digits that follow:
    // "\x9B1m" would be read as a longer escape. The zero byte needs an explicit length. The bytes
    // C2 9B are valid UTF-8 for one control character and give a single "?", unlike a lone 9B.
    std::string stored, shown;
  } shown[] = {{"A\x1B]0;X\x07.ZIP", "A?]0;X?.ZIP"},
               {"NL\nX\r\t.ZIP", "NL?X??.ZIP"},
               {std::string("N\0\x7F", 3), "N??"},
               {"\xC2\x9B"
                "1m\xC2\xA0",
                "?1m\xC2\xA0"},
               {"\x9B"
                "1m",
                "\xC2\xA2"
                "1m"},
               {"Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"}};
  for (const Shown& c : shown) EXPECT_EQ(ShownField(c.stored), c.shown) << c.stored;
  struct Case {
    // Leading groups in parentheses are removed, even where the inner name itself contains ") ",
    // as in "(A) B.ZIP)". Text that does not begin with "(" or whose group is not closed comes
    // back unchanged.
    const char* stored;
    const char* outer;
  } cases[] = {{"(INNER.ZIP) C:\\FILES\\OUTER.ZIP", "C:\\FILES\\OUTER.ZIP"},
               {"(A) B.ZIP) \\SRV\\X.ZIP", "\\SRV\\X.ZIP"},
               {"C:\\PLAIN\\(X) Y.ZIP", "C:\\PLAIN\\(X) Y.ZIP"},
               {"(NOCLOSE.ZIP C:\\X.ZIP", "(NOCLOSE.ZIP C:\\X.ZIP"},
               {"(IN.ZIP) rel\\x.zip", "rel\\x.zip"}};
  for (const Case& c : cases) EXPECT_EQ(OuterArchivePath(c.stored), c.outer);
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

TEST(FindOptionsTest, TheWholeCatalogueActions) {
  FindOptions o;
  ASSERT_TRUE(ParseFindOptions({"--name", "*.TXT", "--case", "-l", "-0"}, &o).ok());
  EXPECT_EQ(o.Action, FindOptions::kName);
  EXPECT_EQ(o.NamePattern, "*.TXT");
  EXPECT_TRUE(o.MatchCase && o.PathsOnly && o.NulEnds);
  // sqlite is the export format that takes a file to write to; without the name it is refused, as
  // the first bad case below shows.
  ASSERT_TRUE(ParseFindOptions({"--export", "sqlite", "out.db"}, &o).ok());
  EXPECT_EQ(o.ExportFile, "out.db");
  ASSERT_TRUE(ParseFindOptions({"--contained=up.zip", "--json"}, &o).ok());
  EXPECT_EQ(o.ContainedFile, "up.zip");
  ASSERT_TRUE(ParseFindOptions({"--dupes"}, &o).ok());
  EXPECT_EQ(o.Action, FindOptions::kDupes);
  // The last two cases keep -l to where it makes sense: it can be combined neither with JSON nor
  // with --dupes.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--export", "sqlite"},
                                             {"--name"},
                                             {"--name", ""},
                                             {"--dupes", "--name", "x"},
                                             {"--dupes", "12345678"},
                                             {"-l", "--json", "12345678"},
                                             {"-l", "--dupes"}})
    EXPECT_FALSE(ParseFindOptions(bad, &o).ok()) << bad[0];
}

TEST(FindTextsTest, IsoDatesAndXml) {
  // The stored form is month, day, two-digit year. Years 80 to 99 belong to the 1900s and 00 to 79
  // to the 2000s; the third and fourth checks sit on the two edges of that range.
  EXPECT_EQ(IsoDate("050395"), "1995-05-03");
  EXPECT_EQ(IsoDate("122426"), "2026-12-24");
  EXPECT_EQ(IsoDate("010180"), "1980-01-01");
  EXPECT_EQ(IsoDate("123179"), "2079-12-31");
  // In turn: empty, one digit short, month 13, month 00, day 00, and a letter. Each gives an empty
  // string instead of a date that does not exist.
  for (const char* bad : {"", "13015", "130195", "000195", "010095", "01a195"})
    EXPECT_EQ(IsoDate(bad), "") << bad;
  EXPECT_EQ(XmlText("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
  // XML 1.0 allows neither the control byte nor U+FFFE, so both become "?". The tab and U+FFFD are
  // allowed and stay.
  EXPECT_EQ(XmlText("x\x01y\tz\xEF\xBF\xBE!\xEF\xBF\xBD"), "x?y\tz?!\xEF\xBF\xBD");
}

TEST_F(FindTest, HostPathOfEveryDecorationLevelIsTheOuterFile) {
  const fs::path outer = dir_ / "OUTER.ZIP";
  WriteAll(outer, "PK\x05\x06");
  const std::string stored = DosPathFromHost(outer.string());
  // The same file on disk under two, one and no levels of nesting.
  Build({{"0000ABCD", "0001", "DEEP.TXT", "(DEEPER.ZIP) (INNER.ZIP) " + stored},
         {"0000ABCD", "0002", "IN.TXT", "(INNER.ZIP) " + stored},
         {"0000ABCD", "0003", "OUT.TXT", stored}});
  ASSERT_EQ(Run({"--host-paths", "--json", "0000ABCD"}), 0) << err_;
  for (const char* name : {"DEEP.TXT", "IN.TXT", "OUT.TXT"})
    EXPECT_NE(out_.find(std::string("\"name\":\"") + name), std::string::npos);
  // Includes the closing brace, so a match also shows that these two fields end the object of a
  // copy.
  const std::string host = "\"host_path\":\"" + outer.string() + "\",\"host_exists\":true}";
  std::size_t hosts = 0;
  for (std::size_t p = out_.find(host); p != std::string::npos; p = out_.find(host, p + 1)) ++hosts;
  EXPECT_EQ(hosts, 3u);
  EXPECT_EQ(out_.find("\"host_path\":\"("), std::string::npos);
  // Three copies, but one file on disk: -l names it once. With -0 the name ends in a zero byte and
  // no line end follows.
  ASSERT_EQ(Run({"-l", "0000ABCD"}), 0);
  EXPECT_EQ(out_, outer.string() + "\n");
  ASSERT_EQ(Run({"-l", "-0", "--name", "*.TXT"}), 0);
  // The zero byte is added as a string of length one, because appending the literal "\0" would add
  // nothing.
  EXPECT_EQ(out_, outer.string() + std::string(1, '\0'));
}

TEST_F(FindTest, DupesOfNestedArchivesHaveNoSizeOnDisk) {
  const std::string stored = DosPathFromHost((dir_ / "OUTER.ZIP").string());
  // ONE.ZIP and the TWO.ZIP inside it hold the same two CRCs and form a group. The outer archive
  // has a different member of its own and stays out of it. No such file is created on disk.
  Build({{"11111111", "0001", "A.TXT", "(ONE.ZIP) " + stored},
         {"22222222", "0001", "B.TXT", "(ONE.ZIP) " + stored},
         {"11111111", "0002", "A.TXT", "(TWO.ZIP) (ONE.ZIP) " + stored},
         {"22222222", "0002", "B.TXT", "(TWO.ZIP) (ONE.ZIP) " + stored},
         {"33333333", "0001", "C.TXT", stored}});
  ASSERT_EQ(Run({"--dupes"}), 0) << err_;
  EXPECT_EQ(out_,
            "identical, unknown bytes to free:\n"
            "  2 members  unknown bytes  (ONE.ZIP) " +
                stored +
                "\n"
                "  2 members  unknown bytes  (TWO.ZIP) (ONE.ZIP) " +
                stored + "\n");
  ASSERT_EQ(Run({"--dupes", "--json"}), 0);
  EXPECT_NE(out_.find("{\"kind\":\"identical\",\"free_bytes\":null,\"archives\":[{\"path\":"),
            std::string::npos);
  for (const char* f : {"MORV.NDX", "MORV.DAT", "MORV.PTH"}) fs::remove(dir_ / f);
  // Two different members of one archive share a path but no CRC, so there is no group, and the
  // answer is empty with status 1.
  Build({{"33333333", "0001", "C.TXT", stored}, {"44444444", "0001", "D.TXT", stored}});
  EXPECT_EQ(Run({"--dupes"}), 1);
  EXPECT_EQ(out_, "");
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

// The answers the way they were made before the walks held the index and
// the records in memory: key by key through the index routines, each
// record and path read on its own (CatalogueReader::WalkKeys, ReadCopy,
// FindCopies). The copies of one CRC in path order, a damaged record
// reported at the end.
struct PerKeyAnswers {
  std::string Export;  // --export FORMAT's rows after the header
  std::string Name;    // --name PATTERN's lines (no MORV.DB)
  std::string Problem;

  // All the work is done here: the walk gathers the copies of one CRC, and they are sorted and
  // written when the next CRC begins. A test only compares the strings left behind.
  PerKeyAnswers(CatalogueReader& reader, const std::string& format, const std::string& pattern) {
    std::vector<FoundCopy> group;
    // Writes the gathered copies and empties the group. With an empty group it does nothing, so
    // the call after the walk does no harm if no key was read.
    auto give = [&]() {
      SortCopiesByPath(&group);
      for (const FoundCopy& c : group) {
        std::ostringstream row, line;
        WriteExportRow(format, c, RecordDetail(), HostOf(c.Path).Path, row);
        Export += row.str();
        // Trailing blanks would keep a pattern that ends in ".dat" from matching, so they are cut
        // before the comparison.
        const std::string name(TrimRight(c.Record.Name));
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
          WriteCopyLine("", c, false, line);
          Name += line.str();
        }
      }
      group.clear();
    };
    const Status walked = reader.WalkKeys([&](const std::string& key, std::int32_t value) {
      FoundCopy c;
      const Status s = reader.ReadCopy(key, value, &c);
      if (!s.ok()) {
        // A record that is not there yet is passed over in silence. Of other failures the first is
        // kept, and the walk goes on in either case, so the rows after a damaged record are still
        // compared.
        if (!s.Is(Status::Code::kNotFound) && Problem.empty()) Problem = s.ToString();
        return Status::OK();
      }
      // The first eight characters of a key are its CRC. This must come before the push, or the
      // first copy of the new CRC would be written with the old group.
      if (!group.empty() && group.front().Key.compare(0, 8, key, 0, 8) != 0) give();
      group.push_back(std::move(c));
      return Status::OK();
    });
    // The last CRC has no successor to trigger its output.
    give();
    EXPECT_TRUE(walked.ok()) << walked.ToString();
  }
};

// A catalogue as update runs and a stopped run leave it: archives retired
// in the middle (records without keys), members of nested archives, the
// last records of a run stopped before their keys were written, keys
// sharing their CRCs over many archives, enough keys for several levels.
std::vector<Entry> UpdatedCollection(std::set<std::size_t>* unkeyed) {
  // 140 archives of 20 members give 2800 records. Keys are withheld from 20 archives in the middle
  // and the last 2, that is from 440 records.
  std::vector<Entry> v;
  char crc[9];
  for (int a = 0; a < 140; ++a) {
    // The archives are spread over seven directories, so path order differs from record order. A
    // comma in each third name makes the CSV form quote that path.
    const std::string outer = "C:\\COL\\S" + std::to_string(a % 7) + "\\A" + std::to_string(a) +
                              (a % 3 == 0 ? ",X.ZIP" : ".ZIP");
    for (int m = 0; m < 20; ++m) {
      // Every 5th archive repeats the members of the one before.
      const unsigned seed = static_cast<unsigned>(a - (a % 5 == 4 ? 1 : 0)) * 20u + m;
      std::snprintf(crc, sizeof crc, "%08X", 0x9E3779B9u * (seed % 900 + 1));
      std::string path = outer;
      // Members 15 to 19 lie in a nested archive, IN1 for odd numbers and IN0 for even ones.
      // Member 19 is one level deeper, as "(DEEP.ZIP) (IN1.ZIP) C:...".
      if (m >= 15) path = "(IN" + std::to_string(m % 2) + ".ZIP) " + outer;
      if (m == 19) path.insert(0, "(DEEP.ZIP) ");
      char suffix[5];
      // Runs from 0000 to 1000. For archive 30 and member 5 it is (1110 + 55) % 1001 = 164, so
      // "0164". Copies of one CRC thus have suffixes that do not follow the order of their
      // archives.
      std::snprintf(suffix, sizeof suffix, "%04d", (a * 37 + m * 11) % 1001);
      v.push_back({crc, suffix, "M" + std::to_string(m) + (m % 4 ? ".DAT" : ".TXT"), path});
      // Archives 10 to 29 were retired by an update run; the last two the
      // stopped run wrote were left without their keys.
      if ((a >= 10 && a < 30) || a >= 138) unkeyed->insert(v.size() - 1);
    }
  }
  return v;
}

TEST_F(FindTest, HeldWalksAndPiecesOfListsAnswerAsTheWalkKeyByKey) {
  std::set<std::size_t> unkeyed;
  const std::vector<Entry> entries = UpdatedCollection(&unkeyed);
  // Besides the sound catalogue: one whose key names a record not yet
  // written (passed over), and one whose key names a record of another CRC
  // (damage, reported after the walk).
  const std::vector<std::map<std::size_t, std::int32_t>> values = {{}, {{5, 999999}}, {{7, 100}}};
  for (const auto& overrides : values) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Build(entries, overrides, unkeyed);
    CatalogueReader reader;
    ASSERT_TRUE(reader.Open(CataloguePaths::InDirectory(DosPathFromHost(dir_.string()))).ok());
    for (const char* format : {"csv", "jsonl"}) {
      const PerKeyAnswers old(reader, format, "m1*.dat");
      // Makes sure that the reference answer is not empty and includes a doubly nested path. The
      // text stops at "C:" because JSON doubles the backslash that follows and CSV does not.
      ASSERT_NE(old.Export.find("(DEEP.ZIP) (IN1.ZIP) C:"), std::string::npos);
      const int status = Run({"--export", format});
      // A damaged record makes the status 2, yet the rows are compared all the same: the good ones
      // must still be written in full.
      EXPECT_EQ(status, old.Problem.empty() ? 0 : 2) << err_;
      // Skips the CSV header, which the reference answer lacks. The other format has none, so
      // nothing is cut there.
      const std::size_t rows = std::string(format) == "csv" ? out_.find('\n') + 1 : 0;
      EXPECT_EQ(out_.substr(rows), old.Export) << format;
      EXPECT_EQ(Run({"--name", "m1*.dat"}), old.Problem.empty() ? 0 : 2) << err_;
      EXPECT_EQ(out_, old.Name);
      if (!old.Problem.empty()) {
        EXPECT_NE(err_.find(old.Problem), std::string::npos) << err_ << " / " << old.Problem;
      }
    }
    // Every CRC once (and some not catalogued), in pieces of the list and
    // one by one.
    std::vector<std::string> crcs;
    for (const Entry& e : entries) crcs.push_back(e.crc);
    // unique removes only neighbours that are equal, so the sort has to come first.
    std::sort(crcs.begin(), crcs.end());
    crcs.erase(std::unique(crcs.begin(), crcs.end()), crcs.end());
    // Placed after the third CRC, the two unknown ones break the ascending order. The batch must
    // therefore return its answers in the order asked, not in sorted order.
    crcs.insert(crcs.begin() + 3, {"00000001", "FFFFFFFF"});
    std::vector<std::vector<FoundCopy>> batch;
    std::vector<Status> statuses;
    // batch and statuses run parallel to crcs: entry i of each belongs to crcs[i]. Below they must
    // agree with single lookups in status text, key, record number, path and order.
    reader.FindCopiesBatch(crcs, &batch, &statuses);
    std::string list, expected;
    for (std::size_t i = 0; i < crcs.size(); ++i) {
      std::vector<FoundCopy> one;
      const Status s = reader.FindCopies(crcs[i], &one);
      EXPECT_EQ(statuses[i].ToString(), s.ToString()) << crcs[i];
      ASSERT_EQ(batch[i].size(), one.size()) << crcs[i];
      for (std::size_t k = 0; k < one.size(); ++k) {
        EXPECT_EQ(batch[i][k].Key, one[k].Key);
        EXPECT_EQ(batch[i][k].RecordNumber, one[k].RecordNumber);
        EXPECT_EQ(batch[i][k].Path, one[k].Path);
      }
      list += crcs[i];
      list += '\n';
      EXPECT_LE(Run({crcs[i]}), 2);
      // The outputs of single runs, joined in list order, are the reference for one run over the
      // whole list.
      expected += out_;
    }
    EXPECT_LE(Run({"-"}, list), 2);
    EXPECT_EQ(out_, expected);
  }
}

// A list given a line at a time, as a person types it or a program that
// waits for each answer writes it: when asked for more, it notes what had
// been answered by then.
class PacedList : public std::streambuf {
 public:
  // out must be the stream that the command writes to. It is kept by reference, so the buffer can
  // look at the answers while the command is running.
  PacedList(std::vector<std::string> lines, const std::ostringstream& out)
      : lines_(std::move(lines)), out_(out) {}
  std::vector<std::string> answered;  // the output when line i + 1 was asked for

 protected:
  int_type underflow() override {
    // Called when the reader has used up the line before. Nothing is noted at the first call,
    // since no line has been given yet. So answered[i] shows the output after line i (from 0), and
    // the request that finds the end of the list adds the last entry.
    if (next_ > 0) answered.push_back(out_.str());
    if (next_ >= lines_.size()) return traits_type::eof();
    // The get area set below points into line_, so it has to be a member and not a local. The
    // added line end also means that it is not empty, even for a blank line, and its first
    // character can be returned.
    line_ = lines_[next_++] + "\n";
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_[0]);
  }

 private:
  std::vector<std::string> lines_;
  const std::ostringstream& out_;
  std::size_t next_ = 0;
  std::string line_;
};

TEST_F(FindTest, EachLineOfAListIsAnsweredBeforeTheNextIsAwaited) {
  Build({{"11111111", "0001", "A.TXT", "C:\\COL\\A.ZIP"},
         {"22222222", "0001", "B.TXT", "C:\\COL\\B.ZIP"}});
  std::ostringstream out, err;
  // The blank line checks that no answer is given for it, and the last CRC is not catalogued.
  // Answers held back to be looked up together would be missing from the noted outputs.
  PacedList paced({"11111111", "", "22222222", "33333333"}, out);
  std::istream in(&paced);
  EXPECT_EQ(RunFind({"--catalogue", dir_.string(), "-"}, in, out, err), 0) << err.str();
  // Three requests for further lines and one that finds the end.
  ASSERT_EQ(paced.answered.size(), 4u);
  EXPECT_NE(paced.answered[0].find("A.ZIP"), std::string::npos) << paced.answered[0];
  EXPECT_EQ(paced.answered[1], paced.answered[0]);  // a blank line has no answer
  EXPECT_NE(paced.answered[2].find("B.ZIP"), std::string::npos) << paced.answered[2];
  EXPECT_NE(paced.answered[3].find("33333333: not in the catalogue"), std::string::npos);
}

}  // namespace
}  // namespace morv
