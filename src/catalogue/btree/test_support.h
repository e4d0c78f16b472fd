// Helpers shared by the index and catalogue tests: whole-file reads and
// writes, a scratch directory, and a limit on the size a file may grow to.
#ifndef MORV_CATALOGUE_BTREE_TEST_SUPPORT_H_
#define MORV_CATALOGUE_BTREE_TEST_SUPPORT_H_

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace morv::testing_support {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A new empty directory under /tmp whose name begins with stem; "" when it
// cannot be made.
inline std::string MakeTempDir(const std::string& stem) {
  std::string tmpl = "/tmp/" + stem + "-XXXXXX";
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

// While it lives, files may grow only to the given size; a write across it
// stores part of its bytes, which the file layer reports as a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace morv::testing_support

#endif  // MORV_CATALOGUE_BTREE_TEST_SUPPORT_H_
