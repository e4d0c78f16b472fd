// The report's page: plain HTML with its style inline and its charts as
// inline SVG, readable with scripts and images off.
#include <algorithm>
#include <ostream>

#include "find/output.h"
#include "find/report.h"
#include "find/report_data.h"

namespace morv {
namespace {

const char* const kStyle =
    "body{font:14px/1.45 system-ui,sans-serif;margin:1.5em auto;max-width:72em;color:#222;"
    "padding:0 1em}h1{font-size:1.5em}h2{font-size:1.2em;border-bottom:1px solid #ccc;"
    "margin-top:2em}table{border-collapse:collapse;margin:.5em 0}td,th{padding:.15em .6em;"
    "text-align:left;vertical-align:top;border-bottom:1px solid #eee}td.n,th.n{text-align:right;"
    "font-variant-numeric:tabular-nums}.path{font-family:monospace;word-break:break-all}"
    ".keep{color:#060;font-weight:bold}.bad{color:#a00}.note{color:#666}"
    ".complete{color:#060}.partial{color:#a60}.missing{color:#a00}";

// Catalogue bytes as text of the page.
std::string H(std::string_view bytes) { return XmlText(DecodeField(bytes)); }

// 1234567 as "1,234,567".
std::string N(std::uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Bytes(const std::optional<std::uint64_t>& v) {
  return v ? N(*v) + " bytes" : "unknown";
}

std::string LeftOut(std::size_t shown, std::size_t all, const char* what) {
  if (all <= shown) return {};
  return "<p class=\"note\">" + N(all - shown) + " more " + what + " not shown (the " + N(shown) +
         " largest are).</p>\n";
}

void Totals(const ReportData& d, std::ostream& out) {
  out << "<h2 id=\"totals\">Totals</h2>\n<table>\n";
  std::uint64_t files = 0;
  for (const auto& [kind, n] : d.FilesByKind) files += n;
  const auto row = [&out](const std::string& what, const std::string& value) {
    out << "<tr><th>" << what << "</th><td class=\"n\">" << value << "</td></tr>\n";
  };
  row("Files", N(files));
  for (const auto& [kind, n] : d.FilesByKind) row("&nbsp;&nbsp;" + H(kind), N(n));
  row("Members (keys of archive members)", N(d.MemberKeys));
  row("Keys", N(d.Keys));
  row("Bytes stored (the files on disk)",
      N(d.StoredBytes) + (d.UnknownSizes ? " (" + N(d.UnknownSizes) + " sizes unknown)" : ""));
  row("Bytes unpacked (live records)", Bytes(d.UnpackedBytes));
  row("Records retired", d.RetiredRecords ? N(*d.RetiredRecords) : "unknown (no MORV.DB)");
  row("The catalogue's own size", N(d.CatalogueBytes) + " bytes");
  out << "</table>\n";
  if (!d.HaveDatabase)
    out << "<p class=\"note\">This catalogue has no MORV.DB: kinds, sizes and runs come from "
           "the records and the files on disk alone.</p>\n";
}

void Runs(const ReportData& d, std::ostream& out) {
  if (d.Runs.empty()) return;
  out << "<h2 id=\"runs\">Runs</h2>\n<table>\n<tr><th>Run</th><th>Started</th><th>Ended</th>"
         "<th>Options</th><th>Outcome</th><th class=\"n\">Files</th><th class=\"n\">Members</th>"
         "<th class=\"n\">New</th><th class=\"n\">Changed</th><th class=\"n\">Gone</th>"
         "<th class=\"n\">Unchanged</th></tr>\n";
  const std::size_t first = d.Runs.size() > kReportCap ? d.Runs.size() - kReportCap : 0;
  for (std::size_t i = first; i < d.Runs.size(); ++i) {
    const RunFact& r = d.Runs[i];
    out << "<tr><td class=\"n\">" << r.Id << "</td><td>" << H(r.Started) << "</td><td>"
        << H(r.Ended) << "</td><td>" << H(r.Options) << "</td><td>" << H(r.Outcome)
        << "</td><td class=\"n\">" << N(static_cast<std::uint64_t>(r.Files))
        << "</td><td class=\"n\">" << N(static_cast<std::uint64_t>(r.Members))
        << "</td><td class=\"n\">" << r.NewFiles << "</td><td class=\"n\">" << r.ChangedFiles
        << "</td><td class=\"n\">" << r.GoneFiles << "</td><td class=\"n\">" << r.UnchangedFiles
        << "</td></tr>\n";
  }
  out << "</table>\n";
}

// Bytes by folder as horizontal bars.
void FolderChart(const ReportData& d, std::ostream& out) {
  out << "<h2 id=\"space\">Where the space goes</h2>\n";
  if (d.Folders.empty()) {
    out << "<p>No sizes are known.</p>\n";
    return;
  }
  const std::uint64_t most = std::max<std::uint64_t>(1, d.Folders.front().second);
  const int row_height = 22;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"Bytes by folder\" "
      << "width=\"100%\" viewBox=\"0 0 1000 " << row_height * d.Folders.size() << "\">\n";
  for (std::size_t i = 0; i < d.Folders.size(); ++i) {
    const auto& [folder, bytes] = d.Folders[i];
    const double width = 560.0 * static_cast<double>(bytes) / static_cast<double>(most);
    const std::size_t y = i * row_height;
    out << "<g><title>" << H(folder) << ": " << N(bytes) << " bytes</title><rect x=\"0\" y=\""
        << y + 3 << "\" width=\"" << std::max(1.0, width) << "\" height=\"" << row_height - 6
        << "\" fill=\"#4a7ab7\"/><text x=\"570\" y=\"" << y + 16 << "\" font-size=\"13\">"
        << N(bytes) << "  " << H(folder) << "</text></g>\n";
  }
  out << "</svg>\n" << LeftOut(d.Folders.size(), d.FolderCount, "folders");
}

void Largest(const ReportData& d, std::ostream& out) {
  out << "<h3>Largest archives</h3>\n<table>\n<tr><th class=\"n\">Bytes</th>"
         "<th class=\"n\">Members</th><th>Kind</th><th>Path</th></tr>\n";
  for (const ReportFile& f : d.Largest)
    out << "<tr><td class=\"n\">" << (f.Size ? N(*f.Size) : "unknown") << "</td><td class=\"n\">"
        << N(f.Members) << "</td><td>" << H(f.Kind) << "</td><td class=\"path\">" << H(f.HostPath)
        << "</td></tr>\n";
  out << "</table>\n" << LeftOut(d.Largest.size(), d.FileCount, "archives");
}

void Dupes(const ReportData& d, std::ostream& out) {
  out << "<h2 id=\"dupes\">Duplicates</h2>\n";
  if (d.Dupes.empty()) {
    out << "<p>No archive or file has the content of another.</p>\n";
    return;
  }
  out << "<p>" << N(d.DupeCount) << (d.DupeCount == 1 ? " group" : " groups") << ", "
      << Bytes(d.DupeBytes) << " to free. Kept in each group: an identical group keeps the copy "
      << "catalogued first (in the folder that comes first in the directory list), a contained "
      << "group keeps the container.</p>\n<table>\n";
  for (const DupeGroup& g : d.Dupes) {
    out << "<tr><th colspan=\"3\">" << (g.Identical ? "identical" : "contained") << ", "
        << Bytes(g.Free) << " to free</th></tr>\n";
    for (std::size_t i = 0; i < g.Archives.size(); ++i) {
      const DupeArchive& a = g.Archives[i];
      out << "<tr><td>" << (i == 0 ? "<span class=\"keep\">keep</span>" : "free")
          << "</td><td class=\"n\">" << N(a.Members) << (a.Members == 1 ? " member" : " members")
          << ", " << Bytes(a.Size) << "</td><td class=\"path\">" << H(HostPathOf(a.Path))
          << (a.Path.starts_with("(") ? " (nested: " + H(a.Path) + ")" : "") << "</td></tr>\n";
    }
  }
  out << "</table>\n" << LeftOut(d.Dupes.size(), d.DupeCount, "groups");
}

void Problems(const ReportData& d, std::ostream& out) {
  out << "<h2 id=\"problems\">Problems</h2>\n";
  if (d.DamagedFiles.empty() && d.LogLines.empty()) out << "<p>None recorded.</p>\n";
  if (!d.DamagedFiles.empty()) {
    out << "<h3>Damaged, untested or unreadable files</h3>\n<table>\n";
    for (std::size_t i = 0; i < std::min(d.DamagedFiles.size(), kReportCap); ++i)
      out << "<tr><td class=\"bad\">" << H(d.DamagedFiles[i].second) << "</td><td class=\"path\">"
          << H(d.DamagedFiles[i].first) << "</td></tr>\n";
    out << "</table>\n"
        << LeftOut(std::min(d.DamagedFiles.size(), kReportCap), d.DamagedFiles.size(), "files");
  }
  if (!d.LogLines.empty()) {
    out << "<h3>The last run's log</h3>\n<pre>";
    for (const std::string& line : d.LogLines) out << H(line) << "\n";
    out << "</pre>\n" << LeftOut(d.LogLines.size(), d.LogLineCount, "lines");
  }
}

void Against(const ReportData& d, std::ostream& out) {
  if (d.Against == nullptr) return;
  std::size_t counts[3] = {0, 0, 0};
  for (const GameResult& r : *d.Against) {
    const std::string s = r.StatusText();
    ++counts[s == "complete" ? 0 : s == "partial" ? 1 : 2];
  }
  out << "<h2 id=\"against\">Against the datafiles</h2>\n<p>" << N(d.Against->size())
      << " games: " << N(counts[0]) << " complete, " << N(counts[1]) << " partial, " << N(counts[2])
      << " missing.</p>\n<table>\n<tr><th>Status</th><th>Game</th>"
      << "<th class=\"n\">Roms</th><th>Datafile</th></tr>\n";
  for (std::size_t i = 0; i < std::min(d.Against->size(), kReportCap); ++i) {
    const GameResult& r = (*d.Against)[i];
    out << "<tr><td class=\"" << r.StatusText() << "\">" << r.StatusText() << "</td><td>"
        << XmlText(r.Game->Name) << "</td><td class=\"n\">" << r.Have << " of "
        << r.Game->Roms.size() << "</td><td>" << XmlText(r.Dat->Name) << "</td></tr>\n";
  }
  out << "</table>\n"
      << LeftOut(std::min(d.Against->size(), kReportCap), d.Against->size(), "games");
}

}  // namespace

void WriteReportHtml(const ReportData& d, std::ostream& out) {
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Catalogue report: " << H(d.Catalogue) << "</title>\n<style>" << kStyle
      << "</style>\n</head>\n<body>\n<h1>Catalogue report</h1>\n<p class=\"path\">"
      << H(d.Catalogue) << "</p>\n<nav><a href=\"#totals\">Totals</a> &middot; "
      << "<a href=\"#space\">Space</a> &middot; <a href=\"#dupes\">Duplicates</a> &middot; "
      << "<a href=\"#problems\">Problems</a>"
      << (d.Against ? " &middot; <a href=\"#against\">Datafiles</a>" : "") << "</nav>\n";
  Totals(d, out);
  Runs(d, out);
  FolderChart(d, out);
  Largest(d, out);
  Dupes(d, out);
  Problems(d, out);
  Against(d, out);
  out << "</body>\n</html>\n";
}

}  // namespace morv
