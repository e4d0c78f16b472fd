#include "collect/archive_check.h"

#include <memory>

#include "archive/intake/intake.h"
#include "archive/zip/member_check.h"
#include "archive/zip/test_ahead.h"

namespace morv {

namespace {

// A stored name or a reason as a run log line may hold it: control
// characters (a line break among them) become "?".
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return out;
}

std::string FindingLine(const std::string& path, const MemberFinding& f) {
  if (f.name.empty()) return path + " " + Printable(f.reason);
  return path + "(" + Printable(f.name) + ") " + Printable(f.reason);
}

// The test of the open file of kind: a ZIP test a worker ran ahead serves
// as it, the rest runs here. Not OK when a stop came.
Status TestFile(CollectContext& c, DosFile& file, IntakeKind kind, ArchiveTestResult* result) {
  Status stop;
  const auto go_on = [&c, &stop] {
    stop = c.Run.CheckStep();
    return stop.ok();
  };
  DecodeLimits limits;
  limits.poll = [&go_on] { return !go_on(); };
  if (c.Ahead != nullptr && kind != IntakeKind::kPlain) {
    // May wait for a worker still on the file: the step boundary is met
    // meanwhile.
    std::unique_ptr<AheadWork> work = c.Ahead->Take(c.File.CurrentPath, file, go_on);
    MORV_RETURN_IF_ERROR(stop);
    if (auto* ahead = dynamic_cast<TestAhead*>(work.get()); ahead != nullptr) {
      // The walk made with the test is kept for the listing that follows.
      FileIdentity id;
      auto* kept = dynamic_cast<KeptAhead*>(c.Ahead);
      if (kept != nullptr && IdentityOf(file, id) == 0)
        kept->Keep(c.File.CurrentPath, id, ahead->TakeListing());
      const Status s =
          TestArchiveFile(file, c.File.CurrentPath, kind, limits, &ahead->Result(), result);
      if (!s.ok()) return stop.ok() ? s : stop;
      return Status::OK();
    }
  }
  Status s = TestArchiveFile(file, c.File.CurrentPath, kind, limits, nullptr, result);
  if (!s.ok() && !stop.ok()) return stop;
  return s;
}

}  // namespace

Status ArchiveTest(CollectContext& c, IntakeKind kind, ArchiveTestVerdict& verdict) {
  verdict = ArchiveTestVerdict();
  const std::string& path = c.File.CurrentPath;
  DosFile file;
  // A plain file is opened as its CRC's read opens it; one that cannot be
  // is no archive's failure: its own entry reports the read.
  const bool plain = kind == IntakeKind::kPlain;
  if (const int rc = DosOpen(path, kAccessRead, plain ? kShareDenyNone : kShareDenyWrite, file);
      rc != 0) {
    if (plain) return Status::OK();
    verdict.passed = false;
    verdict.lines.push_back(path + " " + Status::IoError(rc, {}, "cannot be opened").ToString());
    verdict.failed_lines = 1;
    return Status::OK();
  }
  ArchiveTestResult result;
  const Status s = TestFile(c, file, kind, &result);
  DosClose(file);
  // The stop is handed on as it came: the key press or signal it answers
  // was taken from the console by the step check that saw it.
  MORV_RETURN_IF_ERROR(s);
  verdict.passed = result.passed;
  verdict.format = result.format;
  verdict.no_archive = result.no_archive;
  verdict.decoded_crcs = std::move(result.decoded_crcs);
  for (const MemberFinding& f : result.findings)
    if (f.failed) verdict.lines.push_back(FindingLine(path, f));
  verdict.failed_lines = verdict.lines.size();
  for (const MemberFinding& f : result.findings)
    if (!f.failed) verdict.lines.push_back(FindingLine(path, f));
  return Status::OK();
}

}  // namespace morv
