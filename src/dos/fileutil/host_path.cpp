// The path mapping: DOS form to host, component by component.
#include "dos/fileutil/host_path.h"

#include "dos/fileutil/names.h"
#include "dos/fileutil/syscalls.h"

namespace morv {
namespace {

// Finds the stored name of a component in a host directory: exactly, then
// without regard to case (the first such entry in directory order). Empty
// when absent.
std::string LookUpComponent(const std::string& dir, std::string_view comp) {
  std::string host_dir = dir.empty() ? "." : dir;
  std::string exact = dir + std::string(comp);
  struct stat st;
  if (Sys().lstat(exact.c_str(), &st) == 0) return std::string(comp);
  std::string found;
  if (DIR* d = Sys().opendir(host_dir.c_str())) {
    while (dirent* e = Sys().readdir(d)) {
      if (names::EqualNoCase(e->d_name, comp)) {
        found = e->d_name;
        break;
      }
    }
    Sys().closedir(d);
  }
  return found;
}

// Resolves component by component; once one is missing the rest stays as
// written (a path to be created).
std::string ResolveComponents(const std::string& host, bool* whole = nullptr) {
  std::string out;
  std::size_t i = 0;
  if (host[0] == '/') {
    out = "/";
    i = 1;
  }
  bool resolving = true;
  while (i < host.size()) {
    std::size_t j = host.find('/', i);
    if (j == std::string::npos) j = host.size();
    std::string_view comp(host.data() + i, j - i);
    if (!comp.empty()) {
      std::string name;
      if (resolving && comp != "." && comp != "..") {
        name = LookUpComponent(out, comp);
        if (name.empty()) resolving = false;
      }
      out += name.empty() ? std::string(comp) : name;
    }
    if (j < host.size()) out += '/';
    i = j + 1;
  }
  if (whole != nullptr) *whole = resolving;
  return out;
}

// The host form of a DOS-form path before any lookup: no drive, "/" for
// "\"; *null for the null device.
std::string HostForm(std::string_view dos_path, bool* null) {
  std::string_view p = dos_path;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    p.remove_prefix(2);
  *null = names::EqualNoCase(p, "NUL") || names::EqualNoCase(p, "NUL:");
  std::string host(p);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

}  // namespace

std::string HostPath(std::string_view dos_path) {
  bool null = false;
  std::string host = HostForm(dos_path, &null);
  if (null) return "/dev/null";
  if (host.empty()) return host;
  struct stat st;
  if (Sys().lstat(host.c_str(), &st) == 0) return host;  // the common case
  return ResolveComponents(host);
}

std::string HostPathCache::Of(std::string_view dos_path) {
  bool null = false;
  std::string host = HostForm(dos_path, &null);
  if (null || host.empty()) return HostPath(dos_path);
  struct stat st;
  if (Sys().lstat(host.c_str(), &st) == 0) return host;
  // The last component in its directory, the directory resolved once: as
  // ResolveComponents goes, component by component.
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == host.size())
    return HostPath(dos_path);
  const std::string_view last = std::string_view(host).substr(slash + 1);
  if (last == "." || last == "..") return HostPath(dos_path);
  const std::string parent = host.substr(0, slash);
  auto it = dirs_.find(parent);
  if (it == dirs_.end()) {
    Dir dir;
    dir.Host = ResolveComponents(parent, &dir.Whole);
    it = dirs_.emplace(parent, std::move(dir)).first;
  }
  const Dir& dir = it->second;
  std::string name;
  if (dir.Whole) name = LookUpComponent(dir.Host + "/", last);
  return dir.Host + "/" + (name.empty() ? std::string(last) : name);
}

bool HostPathCache::MayExist(std::string_view dos_path) {
  bool null = false;
  std::string host = HostForm(dos_path, &null);
  if (null || host.empty() || host == "." || host == ".." || host.find('/') != std::string::npos)
    return true;
  if (!listed_) {
    DIR* d = Sys().opendir(".");
    if (d == nullptr) return true;
    while (dirent* e = Sys().readdir(d)) {
      std::string name = e->d_name;
      for (char& c : name) c = names::UpperChar(c);
      here_.insert(std::move(name));
    }
    Sys().closedir(d);
    listed_ = true;
  }
  for (char& c : host) c = names::UpperChar(c);
  return here_.count(host) > 0;
}

std::string DosPathFromHost(std::string_view host_path) {
  std::string out(host_path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace morv
