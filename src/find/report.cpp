// --report: the catalogue gathered for the page (report_data.h) in one
// walk over the keys, MORV.DB's files and runs, one pass over the records
// for the duplicates and the last run's log.
#include "find/report.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>

#include "catalogue/stored_path.h"
#include "dos/fileutil/fileutil.h"
#include "find/new_file.h"
#include "find/output.h"
#include "find/report_data.h"

namespace morv {
namespace {

// The longest run log read for the page's problem lines.
constexpr std::uint64_t kMaxLogBytes = std::uint64_t{64} << 20;

std::string FolderOf(const std::string& host_path) {
  const std::size_t slash = host_path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : host_path.substr(0, slash);
}

std::optional<std::uint64_t> DiskSize(const std::string& host_path) {
  DosFile f;
  std::uint64_t length = 0;
  if (DosOpen(DosPathFromHost(host_path), kAccessRead, kShareDenyNone, f) != 0 ||
      DosLength(f, length) != 0)
    return std::nullopt;
  return length;
}

// The files of the keys, by the stored path of the file on disk.
using FileMap = std::unordered_map<std::string, ReportFile>;

Status CountKeys(CatalogueReader& reader, ReportData* d, FileMap* files) {
  return WalkCopies(reader, [&](const FoundCopy& c) {
    ++d->Keys;
    const std::string file = StoredPathFile(c.Path);
    auto [it, fresh] = files->try_emplace(file);
    if (fresh) it->second.HostPath = HostPathOf(file);
    ++it->second.Members;
    // A file with members is an archive, also when it keeps a whole-file
    // row beside them (one of another format than ZIP).
    if (IsPlainFileCopy(c)) {
      if (it->second.Kind.empty()) it->second.Kind = "plain";
    } else {
      ++d->MemberKeys;
      if (it->second.Kind.empty() || it->second.Kind == "plain") it->second.Kind = "archive";
    }
    return Status::OK();
  });
}

// Kinds and sizes from MORV.DB's live files where it has them; from the
// disk for the others.
void AddFileFacts(RecordDetails& details, ReportData* d, FileMap* files) {
  details.ForEachFile([&](const FileFact& f) {
    if (!f.Live) return true;
    const auto it = files->find(f.DosPath);
    if (it != files->end()) {
      it->second.Kind = f.Kind;
      it->second.Size = f.Size;
    }
    if (f.Outcome == "damaged" || f.Outcome == "test_failed" || f.Outcome == "unreadable")
      d->DamagedFiles.emplace_back(f.HostPath, f.Outcome);
    return true;
  });
  for (auto& [stored, f] : *files)
    if (!f.Size) f.Size = DiskSize(f.HostPath);
}

void Summarise(FileMap& files, ReportData* d) {
  std::map<std::string, std::uint64_t> folders;
  std::vector<ReportFile> all;
  for (auto& [stored, f] : files) {
    ++d->FilesByKind[f.Kind];
    if (f.Size) {
      d->StoredBytes += *f.Size;
      folders[FolderOf(f.HostPath)] += *f.Size;
    } else {
      ++d->UnknownSizes;
    }
    if (f.Kind != "plain") all.push_back(std::move(f));
  }
  d->FileCount = all.size();
  const auto bigger = [](const ReportFile& a, const ReportFile& b) {
    return a.Size.value_or(0) != b.Size.value_or(0) ? a.Size.value_or(0) > b.Size.value_or(0)
                                                    : a.HostPath < b.HostPath;
  };
  const std::size_t keep = std::min<std::size_t>(all.size(), 50);
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(),
                    bigger);
  all.resize(keep);
  d->Largest = std::move(all);
  d->Folders.assign(folders.begin(), folders.end());
  d->FolderCount = d->Folders.size();
  std::sort(d->Folders.begin(), d->Folders.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  if (d->Folders.size() > 40) d->Folders.resize(40);
}

void AddTotals(CatalogueReader& reader, RecordDetails& details, ReportData* d) {
  RecordTotals t;
  if (details.Totals(&t)) {
    d->UnpackedBytes = t.UncompressedBytes;
    d->RetiredRecords = t.Records - std::min(t.Records, t.Live);
  }
  details.Runs(&d->Runs);
  const CatalogueLengths l = reader.Lengths();
  d->CatalogueBytes = l.Index + l.RecordFile + l.PathStore;
  if (const auto db = DiskSize(HostPath(reader.paths().Directory + "\\" + kDetailsFileName)))
    d->CatalogueBytes += *db;
}

Status AddDupes(CatalogueReader& reader, RecordDetails& details, ReportData* d) {
  MORV_RETURN_IF_ERROR(CollectDupes(reader, details, &d->Dupes));
  d->DupeCount = d->Dupes.size();
  std::uint64_t total = 0;
  bool known = true;
  for (const DupeGroup& g : d->Dupes) {
    if (!g.Free) known = false;
    total += g.Free.value_or(0);
  }
  if (known) d->DupeBytes = total;
  if (d->Dupes.size() > kReportCap) d->Dupes.resize(kReportCap);
  return Status::OK();
}

// The problem lines of the run log: every line but the informational ones.
void AddLog(const std::string& host_file, ReportData* d) {
  if (host_file.empty()) return;
  DosFile f;
  std::uint64_t length = 0;
  if (DosOpen(DosPathFromHost(host_file), kAccessRead, kShareDenyNone, f) != 0 ||
      DosLength(f, length) != 0)
    return;
  std::string text(static_cast<std::size_t>(std::min(length, kMaxLogBytes)), '\0');
  std::size_t got = 0;
  if (DosReadAt(f, 0, text.data(), text.size(), got) != 0) return;
  text.resize(got);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.ends_with(" stored with PATH information.")) continue;
    ++d->LogLineCount;
    if (d->LogLines.size() < kReportCap) d->LogLines.push_back(line);
  }
}

}  // namespace

Status WriteReport(CatalogueReader& reader, RecordDetails& details, const ReportRequest& request) {
  ReportData d;
  d.Catalogue = HostPath(reader.paths().Directory);
  d.HaveDatabase = details.Available();
  d.Against = request.Against;
  FileMap files;
  MORV_RETURN_IF_ERROR(CountKeys(reader, &d, &files));
  AddFileFacts(details, &d, &files);
  Summarise(files, &d);
  FileMap().swap(files);
  AddTotals(reader, details, &d);
  MORV_RETURN_IF_ERROR(AddDupes(reader, details, &d));
  AddLog(request.RunLogFile, &d);
  std::ostringstream page;
  WriteReportHtml(d, page);
  return WriteNewHostFile(request.HostFile, page.str());
}

}  // namespace morv
