// The walk over every copy, and the search by name.
#include <fnmatch.h>

#include <ostream>

#include "catalogue/stored_path.h"
#include "dos/base/text.h"
#include "find/actions.h"
#include "find/output.h"

namespace morv {

Status WalkCopies(CatalogueReader& reader, const std::function<Status(const FoundCopy&)>& visit) {
  Status first_problem;
  MORV_RETURN_IF_ERROR(reader.WalkKeys([&](const std::string& key, std::int32_t value) {
    FoundCopy c;
    const Status s = reader.ReadCopy(key, value, &c);
    if (s.ok()) return visit(c);
    if (!s.Is(Status::Code::kNotFound) && first_problem.ok())
      first_problem = s;  // a record not (yet) written is passed over
    return Status::OK();
  }));
  if (first_problem.ok()) return first_problem;
  return Status::Corruption({}, first_problem.ToString() + " (and maybe more; see --check)");
}

bool IsPlainFileCopy(const FoundCopy& copy) {
  if (copy.Path.empty() || copy.Path[0] == '(') return false;
  const std::size_t slash = copy.Path.find_last_of("\\:");
  const std::string_view last =
      slash == std::string::npos ? std::string_view(copy.Path)
                                 : std::string_view(copy.Path).substr(slash + 1);
  // A plain file's record holds its own name, cut to the 12 bytes of the
  // name field.
  return !last.empty() &&
         TrimRight(last.substr(0, kRecordNameWidth)) == TrimRight(copy.Record.Name);
}

namespace {

// The part of a member name a pattern is matched against (FindByName).
std::string MatchedPart(const std::string& pattern, const std::string& name) {
  if (pattern.find('/') != std::string::npos) return name;
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

Status FindByName(CatalogueReader& reader, RecordDetails& details, const FindOptions& o,
                  std::ostream& out, bool* found) {
  const char end = o.NulEnds ? '\0' : '\n';
  const int flags = o.MatchCase ? 0 : FNM_CASEFOLD;
  HostPathList host_paths(end);
  if (o.Json) out << "{\"query\":" << JsonString(DecodeField(o.NamePattern)) <<
                     ",\"kind\":\"name\",\"copies\":[";
  Status s = WalkCopies(reader, [&](const FoundCopy& c) {
    if (!out) return Status::IoError(0, {}, "cannot write the output");  // stop walking
    const RecordDetail detail = DetailOf(details, c);
    // The record's own name is matched whole, as it always was.
    const std::string name = detail.FullName.empty()
                                 ? MemberNameText(detail, c)
                                 : MatchedPart(o.NamePattern, MemberNameText(detail, c));
    if (fnmatch(o.NamePattern.c_str(), name.c_str(), flags) != 0) return Status::OK();
    if (o.Json)
      out << (*found ? "," : "") << CopyJson(c, o.HostPaths, detail);
    else if (o.PathsOnly)
      host_paths.Add(c, out);
    else
      WriteCopyLine("", c, o.HostPaths, out, end, DetailSuffix(detail));
    *found = true;
    return Status::OK();
  });
  if (o.Json) out << "]}" << end;
  return s;
}

}  // namespace morv
