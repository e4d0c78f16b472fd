// Short aliases: how they are made, and the registry HostPath reads.
#include "dos/fileutil/aliases.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "dos/base/text.h"
#include "dos/fileutil/host_path.h"
#include "dos/fileutil/names.h"
#include "dos/fileutil/syscalls.h"

namespace morv {
namespace {

// The aliases HostPath resolves: those of the directory search in
// progress, keyed by the identity of its directory. Process-wide because
// HostPath is a plain function that every open goes through.
struct AliasRegistry {
  bool active = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::unordered_map<std::string, std::string> aliases;  // ALIAS -> name
};
AliasRegistry& Aliases() {
  static AliasRegistry registry;
  return registry;
}

// Characters a short alias may hold: upper-case ASCII without the ones DOS
// names cannot carry.
std::string AliasPart(std::string_view s, std::size_t limit) {
  std::string out;
  for (char c : s) {
    if (out.size() >= limit) break;
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ' || c == '.') continue;
    if (u < 0x20 || u >= 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c))
      out += '_';
    else
      out += names::UpperChar(c);
  }
  return out;
}

bool NeedsAlias(std::string_view name) {
  return name.size() > 12 ||
         name.find_first_of("\\:*?") != std::string_view::npos;
}

// The alias of one name: the numbers of its stem are tried upwards from
// the last one given until the alias is not taken.
std::string MakeAlias(std::string_view n, std::unordered_set<std::string>& taken,
                      std::unordered_map<std::string, unsigned>& next_number) {
  std::string_view::size_type dot = n.find_last_of('.');
  std::string base, ext;
  if (dot != std::string_view::npos && dot > 0) {
    base = AliasPart(n.substr(0, dot), 6);
    ext = AliasPart(n.substr(dot + 1), 3);
  } else {
    base = AliasPart(n, 6);
  }
  if (base.empty()) base = "_";
  unsigned& k = next_number[base + "." + ext];
  for (;;) {
    ++k;
    std::string num = "~" + std::to_string(k);
    std::string alias = base.substr(0, 8 - std::min<std::size_t>(num.size(), 8)) + num +
                        (ext.empty() ? "" : "." + ext);
    if (taken.insert(alias).second) return alias;
  }
}

}  // namespace

void AssignShortAliases(std::vector<HostDirEntry>& entries) {
  // In directory order, never equal to any stored name (case ignored).
  std::unordered_set<std::string> taken;
  for (const HostDirEntry& e : entries) taken.insert(UpperAscii(e.name));
  std::unordered_map<std::string, unsigned> next_number;
  for (HostDirEntry& e : entries)
    e.reported = NeedsAlias(e.name) ? MakeAlias(e.name, taken, next_number) : e.name;
}

bool FindSearchAlias(const std::string& host_dir, std::string_view comp,
                     std::string& stored_name) {
  AliasRegistry& reg = Aliases();
  struct stat st;
  if (!reg.active || Sys().stat(host_dir.c_str(), &st) != 0 || st.st_dev != reg.dev ||
      st.st_ino != reg.ino)
    return false;
  auto it = reg.aliases.find(UpperAscii(comp));
  if (it == reg.aliases.end()) return false;
  stored_name = it->second;
  return true;
}

void SetSearchAliases(std::string_view dos_dir,
                      const std::vector<HostDirEntry>& entries) {
  AliasRegistry& reg = Aliases();
  reg.active = false;
  reg.aliases.clear();
  std::string host = dos_dir.empty() ? std::string(".") : HostPath(dos_dir);
  if (host.empty()) host = ".";
  struct stat st;
  if (Sys().stat(host.c_str(), &st) != 0) return;
  for (const HostDirEntry& e : entries)
    if (e.reported != e.name) reg.aliases.emplace(e.reported, e.name);
  reg.dev = st.st_dev;
  reg.ino = st.st_ino;
  reg.active = !reg.aliases.empty();
}

void ClearSearchAliases() {
  Aliases().active = false;
  Aliases().aliases.clear();
}

}  // namespace morv
