// System queries on a POSIX host.
#include "dos/fileutil/system.h"

#include <climits>
#include <cstddef>
#include <ctime>

#include "dos/fileutil/host_path.h"
#include "dos/fileutil/syscalls.h"

namespace morv {

int DosVersion() { return kDosVersion; }

int LastCharPos(int start, int ch, std::string_view text) {
  std::size_t skip = start > 1 ? std::size_t(start - 1) : 0;
  if (text.empty() || skip >= text.size()) return 0;
  char c = static_cast<char>(ch & 0xFF);
  for (std::size_t i = text.size() - skip; i > 0; --i)
    if (text[i - 1] == c) return int(i);
  return 0;
}

std::string ProgramPath() {
  char buf[PATH_MAX + 1];
  ssize_t n = Sys().readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  return DosPathFromHost(std::string_view(buf, std::size_t(n)));
}

int ShareInstalled() { return kShareAvailable; }

DosClock DosNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  DosClock c;
  c.Year = tm.tm_year + 1900;
  c.Month = tm.tm_mon + 1;
  c.Day = tm.tm_mday;
  c.Hour = tm.tm_hour;
  c.Minute = tm.tm_min;
  c.Second = tm.tm_sec;
  return c;
}

}  // namespace morv
