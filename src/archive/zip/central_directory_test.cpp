/*
 * Checks central directory parsing on archives built in memory, on temporary files and against the
 * output of zipinfo. The in-memory tests build an archive with Write, which also reports where it
 * put the directory and the local headers, then decode the bytes through Parse or ParseStatus and
 * compare. Damage is made by patching fields at fixed distances from those positions or from the
 * end of the bytes. CentralFileTest reads archives from a temporary directory of its own, while
 * CentralCorpus skips itself when the shared corpus or zipinfo is absent. The last test replays
 * inputs kept by the fuzzer.
 */
#include "archive/zip/central_directory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../fuzz/central_harness.h"
#include "archive/zip/test_zip_writer.h"
#include "dos/base/coding.h"

namespace morv {
namespace {

using testzipw::Entry;
using testzipw::Options;
using testzipw::Write;
using testzipw::Written;

// Without a status pointer a failed parse fails the calling test; with one the outcome is handed
// back unjudged, so damaged input can be parsed too. The directory is returned in either case.
CentralDirectory Parse(const std::string& bytes, Status* status = nullptr) {
  CentralDirectory dir;
  Status s = ParseCentralDirectory(bytes, "T.ZIP", dir);
  if (status != nullptr) {
    *status = s;
  } else {
    EXPECT_TRUE(s.ok()) << s.ToString();
  }
  return dir;
}

// Passing a status keeps Parse from expecting success, which the corruption tests rely on.
Status ParseStatus(const std::string& bytes) {
  Status s;
  Parse(bytes, &s);
  return s;
}

// A stored, a deflated and an empty member. Date and time differ, so a mix-up of the two fields
// would show.
std::vector<Entry> ThreeMembers() {
  std::vector<Entry> v = {Entry("A.TXT", "alpha"), Entry("DIR/B.TXT", std::string(3000, 'b'), 8),
                          Entry("C.BIN", "")};
  v[0].date = 0x1234;
  v[0].time = 0x5678;
  return v;
}

TEST(CentralDirectory, DecodesEveryEntryInOrder) {
  const std::vector<Entry> entries = ThreeMembers();
  const Written w = Write(entries);
  const CentralDirectory dir = Parse(w.bytes);
  ASSERT_EQ(dir.entries.size(), 3u);
  EXPECT_EQ(dir.offset_delta, 0);
  EXPECT_FALSE(dir.zip64);
  EXPECT_EQ(dir.directory_position, w.directory_position);
  // An end record without a comment is 22 bytes long and closes the file.
  EXPECT_EQ(dir.end_record_position, w.bytes.size() - 22);
  for (std::size_t i = 0; i < 3; ++i) {
    const CentralEntry& e = dir.entries[i];
    EXPECT_EQ(e.name, entries[i].name);
    EXPECT_EQ(e.crc, entries[i].TrueCrc());
    EXPECT_EQ(e.uncompressed_size, entries[i].data.size());
    EXPECT_EQ(e.compressed_size, entries[i].Payload().size());
    EXPECT_EQ(e.method, entries[i].method);
    EXPECT_EQ(dir.LocalPosition(e), w.local_positions[i]);
    // The high 16 bits hold the Unix mode, here an ordinary file with permissions 0644.
    EXPECT_EQ(e.external_attributes, 0100644u << 16);
  }
  EXPECT_EQ(dir.entries[0].date, 0x1234);
  EXPECT_EQ(dir.entries[0].time, 0x5678);
  EXPECT_EQ(dir.entries[1].compressed_size, testzipw::Deflate(entries[1].data).size());
  EXPECT_LT(dir.entries[1].compressed_size, 3000u);
}

TEST(CentralDirectory, FindsEntriesByLocalHeaderPosition) {
  const Written w = Write(ThreeMembers());
  const CentralDirectory dir = Parse(w.bytes);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(dir.FindByLocalPosition(w.local_positions[i]), &dir.entries[i]);
  // Position 1 lies inside the first local header and the other just past the last byte: only the
  // exact start of a header may match.
  EXPECT_EQ(dir.FindByLocalPosition(1), nullptr);
  EXPECT_EQ(dir.FindByLocalPosition(w.bytes.size()), nullptr);
}

TEST(CentralDirectory, StreamedMembersGetTheirTrueCrcAndSizes) {
  std::vector<Entry> entries = {Entry("S.TXT", std::string(5000, 's'), 8),
                                Entry("T.TXT", "stored streamed")};
  for (Entry& e : entries) e.streamed = true;
  const Written w = Write(entries);
  // The local headers hold zeros.
  EXPECT_EQ(DecodeFixed32(w.bytes.data() + 14), 0u);
  // Offset 14 of a local header is the CRC and offset 18 the compressed size, so the true values
  // expected below can't have come from there.
  EXPECT_EQ(DecodeFixed32(w.bytes.data() + 18), 0u);
  const CentralDirectory dir = Parse(w.bytes);
  ASSERT_EQ(dir.entries.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(dir.entries[i].flags & kZipFlagDataDescriptor, kZipFlagDataDescriptor);
    EXPECT_EQ(dir.entries[i].crc, entries[i].TrueCrc());
    EXPECT_EQ(dir.entries[i].uncompressed_size, entries[i].data.size());
    EXPECT_EQ(dir.entries[i].compressed_size, entries[i].Payload().size());
    EXPECT_EQ(dir.LocalPosition(dir.entries[i]), w.local_positions[i]);
  }
}

TEST(CentralDirectory, Zip64ValuesComeFromTheExtraFieldAndTheZip64Record) {
  std::vector<Entry> entries = ThreeMembers();
  entries[1].zip64 = true;
  entries[2].zip64 = true;
  // The value needs 33 bits, so a 32-bit field can't carry it and it has to come out of the extra
  // field. The member's data stays empty.
  entries[2].uncompressed_size = 0x123456789ull;  // stated only
  Options o;
  o.zip64_end = true;
  const Written w = Write(entries, o);
  const CentralDirectory dir = Parse(w.bytes);
  ASSERT_EQ(dir.entries.size(), 3u);
  EXPECT_TRUE(dir.zip64);
  EXPECT_EQ(dir.offset_delta, 0);
  EXPECT_EQ(dir.directory_position, w.directory_position);
  EXPECT_EQ(dir.entries[1].compressed_size, entries[1].Payload().size());
  EXPECT_EQ(dir.entries[1].uncompressed_size, 3000u);
  EXPECT_EQ(dir.entries[2].uncompressed_size, 0x123456789ull);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(dir.LocalPosition(dir.entries[i]), w.local_positions[i]);
}

TEST(CentralDirectory, OnlyTheSaturatedFieldsAreInTheZip64Extra) {
  // A header whose only FFFFFFFFh field is the offset: the extra holds
  // just the offset.
  std::string extra;
  // Id 1, length 8, then the 8-byte offset: 2 + 2 + 8 = 12 bytes, the number by which the lengths
  // below grow.
  testzipw::Put16(extra, 1);
  testzipw::Put16(extra, 8);
  testzipw::Put64(extra, 0);
  Written w = Write({Entry("X", "xyz")});
  std::string& b = w.bytes;
  const std::size_t cd = w.directory_position;
  // Offset 42 of a central header is the local header offset. Both size fields keep their real
  // value 3, so a parser that took the extra's 8 bytes for a size would give 0 instead.
  EncodeFixed32(&b[cd + 42], 0xFFFFFFFF);
  EncodeFixed16(&b[cd + 30], 12);
  // The extra goes behind the 46 fixed bytes and the one-byte name. The directory's start does not
  // move, so its stated offset stays right.
  b.insert(cd + 46 + 1, extra);
  // Offset 12 of the end record is the directory size. It must grow by the inserted 12 bytes, or
  // the stated directory would no longer reach up to the end record. The record is found from the
  // end of the buffer, as the insertion moved it.
  EncodeFixed32(&b[b.size() - 22 + 12], DecodeFixed32(&b[b.size() - 22 + 12]) + 12);
  const CentralDirectory dir = Parse(b);
  ASSERT_EQ(dir.entries.size(), 1u);
  EXPECT_EQ(dir.entries[0].local_offset, 0u);
  EXPECT_EQ(dir.entries[0].compressed_size, 3u);
  EXPECT_EQ(dir.entries[0].uncompressed_size, 3u);
}

TEST(CentralDirectory, BytesInFrontShiftTheOffsets) {
  Options o;
  o.prefix = std::string(1000, 'M');
  const Written w = Write(ThreeMembers(), o);
  const CentralDirectory dir = Parse(w.bytes);
  ASSERT_EQ(dir.entries.size(), 3u);
  // The first member states offset 0 but lies at 1000, so the delta is 1000 - 0.
  EXPECT_EQ(dir.offset_delta, 1000);
  EXPECT_EQ(dir.entries[0].local_offset, 0u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dir.LocalPosition(dir.entries[i]), w.local_positions[i]);
    EXPECT_EQ(dir.FindByLocalPosition(w.local_positions[i]), &dir.entries[i]);
  }
}

TEST(CentralDirectory, OffsetsAlreadyCountingThePrefixNeedNoShift) {
  Options o;
  o.prefix = std::string(777, 'M');
  // The stated offsets now include the 777 bytes in front; adding the prefix again would point
  // past the headers.
  o.offsets_from_prefix = true;
  const Written w = Write(ThreeMembers(), o);
  const CentralDirectory dir = Parse(w.bytes);
  EXPECT_EQ(dir.offset_delta, 0);
  EXPECT_EQ(dir.LocalPosition(dir.entries[2]), w.local_positions[2]);
}

TEST(CentralDirectory, Zip64RecordIsFoundBehindAPrefix) {
  std::vector<Entry> entries = ThreeMembers();
  entries[0].zip64 = true;
  Options o;
  o.prefix = std::string(4096, 'E');
  o.zip64_end = true;
  const Written w = Write(entries, o);
  const CentralDirectory dir = Parse(w.bytes);
  ASSERT_EQ(dir.entries.size(), 3u);
  EXPECT_TRUE(dir.zip64);
  EXPECT_EQ(dir.offset_delta, 4096);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(dir.LocalPosition(dir.entries[i]), w.local_positions[i]);
}

TEST(CentralDirectory, CommentAndTrailingBytesAreStepppedOver) {
  Options o;
  // From the signature inside the comment only 4 + 7 + 4 = 15 bytes remain to the end of the file,
  // too few for a 22-byte end record, so the search has to go on to the real one.
  o.comment = "a comment with PK\x05\x06 inside";
  o.trailing = "junk";
  const CentralDirectory dir = Parse(Write(ThreeMembers(), o).bytes);
  EXPECT_EQ(dir.entries.size(), 3u);
  // The longest comment: the end record is the first thing searched.
  o.comment = std::string(65535, 'c');
  // With nothing trailing, record and comment take 22 + 65535 = 65557 bytes, exactly
  // kEndRecordSearchBytes.
  o.trailing.clear();
  EXPECT_EQ(Parse(Write(ThreeMembers(), o).bytes).entries.size(), 3u);
  // One byte more after it and the record lies beyond the search.
  o.trailing = "j";
  EXPECT_TRUE(ParseStatus(Write(ThreeMembers(), o).bytes).Is(Status::Code::kCorruption));
}

TEST(CentralDirectory, AnEmptyArchiveHasNoEntries) {
  const CentralDirectory dir = Parse(Write({}).bytes);
  EXPECT_TRUE(dir.entries.empty());
  // The archive is nothing but its end record, which therefore starts at 0.
  EXPECT_EQ(dir.end_record_position, 0u);
}

TEST(CentralDirectory, MissingOrDamagedDirectoryIsCorruption) {
  const Written w = Write(ThreeMembers());
  EXPECT_TRUE(ParseStatus("").Is(Status::Code::kCorruption));
  EXPECT_TRUE(ParseStatus("not an archive at all").Is(Status::Code::kCorruption));
  // Cut anywhere before the end record's last byte.
  for (std::size_t cut : {std::size_t{10}, w.directory_position + 5, w.bytes.size() - 1}) {
    // The cuts leave part of the first local header, a directory broken off in its first header,
    // and an end record one byte short.
    Status s = ParseStatus(w.bytes.substr(0, cut));
    EXPECT_TRUE(s.Is(Status::Code::kCorruption)) << cut;
    EXPECT_EQ(s.file(), "T.ZIP");
  }
  // A central header without its signature.
  std::string bad = w.bytes;
  // The name starts 46 bytes into the header, so offset 47 is its second byte. A changed name
  // breaks no structure and the parse still succeeds.
  bad[w.directory_position + 47] = 'X';  // inside the first name
  EXPECT_TRUE(ParseStatus(bad).ok());
  // The second header follows the first one's 46 fixed bytes and the 5 bytes of "A.TXT".
  const std::size_t second = w.directory_position + 46 + 5;
  bad[second] = 'Q';
  Status s;
  // The first header is still good, yet no entry may remain: a failure leaves the result empty
  // rather than partly filled.
  EXPECT_TRUE(Parse(bad, &s).entries.empty());
  EXPECT_TRUE(s.Is(Status::Code::kCorruption));
  // The message counts headers from 1.
  EXPECT_NE(s.message().find("header 2"), std::string::npos) << s.message();
}

TEST(CentralDirectory, StatedCountsThatCannotFitAreCorruption) {
  Written w = Write(ThreeMembers());
  std::string& b = w.bytes;
  // Offset 10 of the end record is the total entry count. At 46 bytes or more a header, 4000 of
  // them need at least 184,000 bytes, far more than this directory has.
  EncodeFixed16(&b[b.size() - 22 + 10], 4000);
  EXPECT_TRUE(ParseStatus(b).Is(Status::Code::kCorruption));
  // A count that fits but more headers than there are.
  EncodeFixed16(&b[b.size() - 22 + 10], 4);
  EXPECT_TRUE(ParseStatus(b).Is(Status::Code::kCorruption));
}

TEST(CentralDirectory, Zip64RecordStatingAHugeDirectoryIsRefused) {
  Options o;
  o.zip64_end = true;
  Written w = Write(ThreeMembers(), o);
  std::string& b = w.bytes;
  // Counted from the end: the 22-byte end record, the 20-byte zip64 locator, then the 56-byte
  // zip64 record.
  const std::size_t record = b.size() - 22 - 20 - 56;
  // Offset 40 of the zip64 record is the directory size. 600 MiB is above the 512 MiB of
  // kMaxCentralDirectoryBytes, and neither it nor the 2^62 below fits in this small buffer.
  EncodeFixed64(&b[record + 40], 600ull << 20);
  EXPECT_TRUE(ParseStatus(b).Is(Status::Code::kCorruption));
  EncodeFixed64(&b[record + 40], 1ull << 62);
  EXPECT_TRUE(ParseStatus(b).Is(Status::Code::kCorruption));
  // A zip64 record gone while the end record needs it.
  b[record] = 'X';
  b[record + 1] = 'X';
  EXPECT_TRUE(ParseStatus(b).Is(Status::Code::kCorruption));
}

class CentralFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morv-central-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array; dir_ copies the
    // result before the array goes out of scope.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Put(const std::string& bytes) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before its path is handed out. A second call in the same test overwrites A.ZIP.
    std::ofstream(dir_ + "/A.ZIP", std::ios::binary) << bytes;
    return DosPathFromHost(dir_ + "/A.ZIP");
  }
  std::string dir_;
};

TEST_F(CentralFileTest, FileReadingAgreesWithTheBuffer) {
  std::vector<Entry> entries = ThreeMembers();
  entries[1].streamed = true;
  Options o;
  o.prefix = std::string(200000, 'P');  // more than the tail that is read
  o.comment = "comment";
  const Written w = Write(entries, o);
  CentralDirectory from_file;
  ASSERT_TRUE(ReadCentralDirectory(Put(w.bytes), from_file).ok());
  const CentralDirectory memory = Parse(w.bytes);
  ASSERT_EQ(from_file.entries.size(), 3u);
  EXPECT_EQ(from_file.offset_delta, 200000);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(from_file.entries[i].name, memory.entries[i].name);
    EXPECT_EQ(from_file.entries[i].crc, memory.entries[i].crc);
    EXPECT_EQ(from_file.FindByLocalPosition(w.local_positions[i])->name, entries[i].name);
  }
}

TEST_F(CentralFileTest, FileFailuresAreIoErrorOrCorruption) {
  CentralDirectory dir;
  Status s = ReadCentralDirectory(DosPathFromHost(dir_ + "/NONE.ZIP"), dir);
  EXPECT_TRUE(s.Is(Status::Code::kIoError));
  EXPECT_EQ(s.detail(), kErrFileNotFound);
  // The three local headers with their names alone take 3 * 30 + 19 = 109 bytes, so the first 100
  // hold no directory or end record.
  s = ReadCentralDirectory(Put(Write(ThreeMembers()).bytes.substr(0, 100)), dir);
  EXPECT_TRUE(s.Is(Status::Code::kCorruption));
  // A directory (not an ordinary file) cannot be opened.
  s = ReadCentralDirectory(DosPathFromHost(dir_), dir);
  EXPECT_TRUE(s.Is(Status::Code::kIoError));
}

// The real archives of the shared corpus: for every archive zipinfo can
// list, the directory holds the same names, CRCs and sizes, in its order.
struct ZipinfoEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, uncompressed = 0;
};

// The output of a command line and its exit status.
std::string RunCapture(const std::string& command, int& exit_status) {
  std::string out;
  // Stays -1 when the command can't be started or does not exit normally, which callers can tell
  // from any real exit status.
  exit_status = -1;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  // Reads until the command closes its output; bytes are appended by count, so zero bytes are
  // kept.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
  return out;
}

// The entries of `zipinfo -v`: the name line after each entry heading,
// then the CRC and size lines. exit_status: zipinfo's (0 or 1, a warning
// such as bytes in front, when it listed the whole directory).
std::vector<ZipinfoEntry> Zipinfo(const std::string& host_path, int& exit_status) {
  std::istringstream in(RunCapture("zipinfo -v '" + host_path + "' 2>/dev/null", exit_status));
  std::vector<ZipinfoEntry> entries;
  // The text after the colon and its padding. Words after a number do no harm, since the number
  // conversions below stop at the first character that doesn't belong to it.
  auto value = [](const std::string& line) {
    return line.substr(line.find_first_not_of(' ', line.find(':') + 1));
  };
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 is a test for the start of the line.
    if (line.rfind("Central directory entry #", 0) == 0) {
      // Dashes, blank lines and notes about bytes in front, then the name.
      std::getline(in, line);
      // The condition does all the work: the first line that is neither blank nor a note ends the
      // loop and is left in line as the name.
      while (std::getline(in, line) && (line.empty() || line.rfind("  There ", 0) == 0)) {
      }
      // Names are printed behind two spaces. CRC and sizes start at 0 until their own lines are
      // met.
      entries.push_back({line.size() > 2 ? line.substr(2) : ""});
    } else if (entries.empty()) {
      // Lines before the first heading belong to no entry, and back() on an empty vector would be
      // undefined.
      continue;
    } else if (line.find("32-bit CRC value (hex):") != std::string::npos) {
      entries.back().crc = static_cast<std::uint32_t>(std::stoul(value(line), nullptr, 16));
    } else if (line.find("  compressed size:") == 0) {
      entries.back().compressed = std::stoull(value(line));
    } else if (line.find("  uncompressed size:") == 0) {
      entries.back().uncompressed = std::stoull(value(line));
    }
  }
  return entries;
}

// True for bytes 20h to 7Eh only, and for an empty string. The corpus test compares just such
// names, without backslashes; CRC and sizes are compared for the others too.
bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

TEST(CentralCorpus, AgreesWithZipinfo) {
  const std::string corpus = testzipw::CorpusDir();
  std::ifstream manifest(corpus + "/MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no shared corpus beside the project";
  if (std::system("command -v zipinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zipinfo";
  std::string line;
  // The first line of the manifest is dropped unread; from the others the text before the first
  // tab is the file name.
  std::getline(manifest, line);
  int compared = 0;
  while (std::getline(manifest, line)) {
    const std::string file = line.substr(0, line.find('\t'));
    std::string host = corpus;
    host += "/";
    host += file;
    int listed = 0;
    const std::vector<ZipinfoEntry> expected = Zipinfo(host, listed);
    // With any other exit status the listing may be partial, so the archive is left out and not
    // counted.
    if (listed != 0 && listed != 1) continue;
    CentralDirectory dir;
    Status s = ReadCentralDirectory(DosPathFromHost(host), dir);
    ASSERT_TRUE(s.ok()) << file << ": " << s.ToString();
    // Must stop the test on a mismatch, as the loop below indexes both lists with one counter.
    ASSERT_EQ(dir.entries.size(), expected.size()) << file;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const CentralEntry& e = dir.entries[i];
      if (IsAscii(e.name) && e.name.find('\\') == std::string::npos) {
        EXPECT_EQ(e.name, expected[i].name) << file;
      }
      EXPECT_EQ(e.crc, expected[i].crc) << file << " " << e.name;
      EXPECT_EQ(e.compressed_size, expected[i].compressed) << file << " " << e.name;
      EXPECT_EQ(e.uncompressed_size, expected[i].uncompressed) << file << " " << e.name;
    }
    ++compared;
  }
  // Keeps the test from passing when nearly all archives were skipped: at least 91 must have been
  // compared.
  EXPECT_GT(compared, 90);
}

// Inputs the fuzzer kept (fuzz/regressions/central/) run again, under the
// sanitizers of the test build.
TEST(FuzzRegressions, CentralInputsRunClean) { EXPECT_GT(fuzz::ReplayKeptCentral(), 0); }

}  // namespace
}  // namespace morv
