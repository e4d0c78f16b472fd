/*
 * Table-driven checks of the intake's name rules and of the search for a self-extracting program's
 * first local header. The name tests call functions on strings alone. The header test writes a
 * file for each case and searches it twice through one handle, first with real reads, then with
 * pread replaced by a failing one. Expectations inside the loops print the case's text, which
 * tells the broken row.
 */
#include "archive/intake/intake.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "archive/intake/intake_internal.h"
#include "dos/fileutil/test_faults.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

// The last four characters decide, after trailing blanks are cut: "B.Zip  " gives ".ZIP", while
// "A.ZIPX" gives "ZIPX" and stays plain.
TEST(IntakeNames, KindByNameIgnoresCaseAndTrailingBlanks) {
  struct Case {
    const char* name;
    IntakeKind kind;
  } cases[] = {
      {"A.ZIP", IntakeKind::kZip},
      {"inner.zip", IntakeKind::kZip},
      {"B.Zip  ", IntakeKind::kZip},
      {"SETUP.EXE", IntakeKind::kSelfExtracting},
      {"setup.exe", IntakeKind::kSelfExtracting},
      {"ZIP", IntakeKind::kPlain},
      {"A.ZIPX", IntakeKind::kPlain},
      {"README.TXT", IntakeKind::kPlain},
  };
  for (const Case& c : cases) EXPECT_EQ(KindByName(c.name), c.kind) << c.name;
}

// Both separators count equally, so the later one wins in a mixed path. "DOCS/" leaves an empty
// row name, which IsCataloguedRow refuses.
TEST(IntakeNames, RowNameIsThePartAfterTheLastSlashOrBackslash) {
  struct Case {
    const char* stored;
    const char* name;
    bool folders;
  } cases[] = {
      {"A/B/C.TXT", "C.TXT", true},
      {"DOCS/", "", true},
      {"/ROOT.TXT", "ROOT.TXT", true},
      {"back\\slash", "slash", true},
      {"", "", false},
      {"PLAIN.TXT", "PLAIN.TXT", false},
      {"A\\B/C.TXT", "C.TXT", true},
      {"A/B\\C.TXT", "C.TXT", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemberRowName(c.stored), c.name) << c.stored;
    EXPECT_EQ(HasFolders(c.stored), c.folders) << c.stored;
  }
}

// Only the last four bytes are compared: "A.ZIP/" ends in "ZIP/" and fails, ".ZIP" passes without
// a stem.
TEST(IntakeNames, NestedArchivesInAnyCaseAfterTheirFolders) {
  struct Case {
    const char* name;
    bool nested;
  } cases[] = {
      {"INNER.ZIP", true}, {"inner.zip", true},
      {"Inner.Zip", true}, {"FDOS/SOURCE/source.zip", true},
      {".ZIP", true},      {"ZIP", false},
      {"A.ZIP/", false},   {"A.ZIP.TXT", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNestedArchiveName(c.name), c.nested) << c.name;
}

// An all-zero CRC text, a nested archive's name or a blank name each drop the row; one non-blank
// character, as in " A ", is enough to keep it.
TEST(IntakeNames, CataloguedRows) {
  struct Case {
    const char* name;
    const char* crc;
    bool kept;
  } cases[] = {
      {"A.TXT", "1A2B3C4D", true}, {"A.TXT", "00000000", false}, {"in.zip", "1A2B3C4D", false},
      {"", "1A2B3C4D", false},     {"   ", "1A2B3C4D", false},   {" A ", "1A2B3C4D", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCataloguedRow(c.name, c.crc), c.kept) << c.name;
}

TEST(IntakeNames, DecoratedPathKeepsTheFolders) {
  const std::string inner = DecoratedPath("FDOS/SOURCE/LTOM/source.zip", "C:\\F\\MATRIX.ZIP");
  EXPECT_EQ(inner, "(FDOS/SOURCE/LTOM/source.zip) C:\\F\\MATRIX.ZIP");
  // Two archives both called source.zip must not share a path, hence the folders.
  EXPECT_NE(inner, DecoratedPath("FDOS/SOURCE/MATRIX/source.zip", "C:\\F\\MATRIX.ZIP"));
  // Decorating again puts the innermost archive first.
  EXPECT_EQ(DecoratedPath("DEEPER.ZIP", inner),
            "(DEEPER.ZIP) (FDOS/SOURCE/LTOM/source.zip) C:\\F\\MATRIX.ZIP");
}

// The self-extracting walk's first header: a signature whole inside one
// 1,024-byte window, found in a later 64 KiB read too; a read that fails
// is an IoError with its DOS code, never "no header".
class FirstHeaderTest : public testdir::TempDirTest {};

TEST_F(FirstHeaderTest, FindsTheFirstSignatureWholeInAWindowAndReportsReadFailures) {
  struct Case {
    const char* what;
    std::size_t size;
    // 1022 puts the signature on bytes 1022 to 1025, across the edge at 1024; 65600 lies 64 bytes
    // past the first 64 KiB.
    std::size_t at;  // where "PK\3\4" is written; size: nowhere
    bool found;
  } cases[] = {
      {"in the first window", 4096, 100, true},
      {"in the second read", 70000, 65600, true},
      {"across two windows", 4096, 1022, false},
      {"none", 4096, 4096, false},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    if (c.at < c.size) bytes.replace(c.at, 4, "PK\3\4");
    Write("PROG.EXE", bytes);
    DosFile file;
    ASSERT_EQ(DosOpen(DosPathFromHost(Host("PROG.EXE")), kAccessRead, kShareDenyNone, file), 0);
    // Starts as the wrong answer, so a search that leaves it unset fails.
    bool found = !c.found;
    std::uint64_t h = 0;
    const Status s = intake_internal::FindFirstHeader(file, c.size, &found, &h);
    EXPECT_TRUE(s.ok()) << c.what << ": " << s.ToString();
    EXPECT_EQ(found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(h, c.at) << c.what;
    }
    testfault::fault = testfault::Fault{EIO, 0};
    {
      // The block ends the override before the next case reads.
      const ScopedSyscallOverride<decltype(SyscallTable::pread)> faulty(&SyscallTable::pread,
                                                                        testfault::FakePread);
      // Set to true to prove that a failed read clears it.
      found = true;
      const Status failed = intake_internal::FindFirstHeader(file, c.size, &found, &h);
      EXPECT_TRUE(failed.Is(Status::Code::kIoError)) << c.what;
      EXPECT_EQ(failed.detail(), kErrNotReady) << c.what;
      EXPECT_FALSE(found) << c.what;
    }
    DosClose(file);
  }
}

}  // namespace
}  // namespace morv
