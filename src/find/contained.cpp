// --contained FILE: the catalogued archives that hold the members of an
// archive given on the command line.
#include <algorithm>
#include <map>
#include <ostream>
#include <set>

#include "archive/intake/intake.h"
#include "catalogue/stored_path.h"
#include "dos/base/text.h"
#include "find/actions.h"
#include "find/archive_members.h"
#include "find/output.h"

namespace morv {
namespace {

struct Holder {
  std::string Path;  // stored
  std::size_t Held = 0;
};

// The archives that hold a copy stored under path: the one its path names
// and every archive around it ("(B.ZIP) (A.ZIP) C:\O.ZIP" is held by
// "(A.ZIP) C:\O.ZIP" and by C:\O.ZIP too).
std::vector<std::string> HoldersOf(const std::string& path) {
  const StoredPathParts parts = SplitStoredPath(path);
  std::vector<std::string> out{path, parts.File};
  std::string level = parts.File;
  for (const std::string& name : parts.Nested) {
    level = DecoratedPath(name, level);
    out.push_back(level);
  }
  return out;
}

void WriteHolders(const FindOptions& o, std::size_t members, std::size_t crcs,
                  const std::vector<Holder>& holders, std::ostream& out) {
  const char end = o.NulEnds ? '\0' : '\n';
  const std::string shown = ControlsShown(o.ContainedFile);
  if (o.Json) {
    out << "{\"query\":" << JsonString(DecodeField(o.ContainedFile)) << ",\"members\":" << members
        << ",\"crcs\":" << crcs << ",\"archives\":[";
    for (std::size_t i = 0; i < holders.size(); ++i) {
      out << (i ? "," : "") << "{\"path\":" << JsonString(DecodeField(holders[i].Path));
      if (o.HostPaths)
        out << ",\"host_path\":" << JsonString(DecodeField(HostPathOf(holders[i].Path)));
      out << ",\"held\":" << holders[i].Held
          << ",\"all\":" << (holders[i].Held == crcs ? "true" : "false") << "}";
    }
    out << "]}" << end;
    return;
  }
  out << shown << ": " << CountOf(members, "member") << ", " << crcs
      << (crcs == 1 ? " distinct CRC" : " distinct CRCs") << end;
  for (const Holder& h : holders) {
    out << "  " << h.Held << " of " << crcs << (h.Held == crcs ? " (all)  " : "  ")
        << ShownField(h.Path);
    if (o.HostPaths) out << "  ->  " << ShownField(HostPathOf(h.Path));
    out << end;
  }
}

}  // namespace

Status FindContaining(CatalogueReader& reader, const FindOptions& o, std::ostream& out,
                      bool* found) {
  const std::vector<ArchiveMember> members = ListArchiveMembers(DosPathFromHost(o.ContainedFile));
  if (members.empty())
    return Status::InvalidArgument(ControlsShown(o.ContainedFile) +
                                   ": no catalogued members (not a ZIP archive or "
                                   "self-extracting program, or none it holds is catalogued)");
  std::set<std::string> crcs;
  for (const ArchiveMember& m : members) crcs.insert(m.Crc);
  std::map<std::string, std::size_t> held;  // stored path -> distinct CRCs held
  for (const std::string& crc : crcs) {
    std::vector<FoundCopy> copies;
    MORV_RETURN_IF_ERROR(reader.FindCopies(crc, &copies));
    std::set<std::string> paths;
    for (const FoundCopy& c : copies)
      for (std::string& holder : HoldersOf(c.Path)) paths.insert(std::move(holder));
    for (const std::string& p : paths) ++held[p];
  }
  std::vector<Holder> holders;
  for (const auto& [path, n] : held) holders.push_back({path, n});
  std::stable_sort(holders.begin(), holders.end(),
                   [](const Holder& a, const Holder& b) { return a.Held > b.Held; });
  WriteHolders(o, members.size(), crcs.size(), holders, out);
  *found = !holders.empty() && holders[0].Held == crcs.size();
  return Status::OK();
}

}  // namespace morv
