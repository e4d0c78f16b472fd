// Several files flushed to the device at once.
#include <pthread.h>

#include <csignal>
#include <thread>
#include <vector>

#include "dos/fileutil/file_io.h"

namespace morv {

// Runs one DosCommitFile per file, the first on the calling thread and the others on helper
// threads, and returns only after all have finished; *failed is written only on failure.
int DosCommitFiles(std::span<DosFile* const> files, std::size_t* failed) {
  std::vector<int> codes(files.size(), 0);
  std::vector<std::thread> helpers;
  helpers.reserve(files.size());
  std::vector<std::size_t> own;  // flushed by this thread
  if (!files.empty()) own.push_back(0);
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so the helpers never run the process's signal
  // handlers.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  for (std::size_t i = 1; i < files.size(); ++i) {
    try {
      helpers.emplace_back([&codes, &files, i] { codes[i] = DosCommitFile(*files[i]); });
    } catch (...) {
      // No thread could be started, so this file is flushed below instead.
      own.push_back(i);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  for (const std::size_t i : own) codes[i] = DosCommitFile(*files[i]);
  for (std::thread& helper : helpers) helper.join();
  // The lowest index wins, not the earliest failure: codes 0, 5, 7 return 5 with *failed = 1.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] != 0) {
      if (failed != nullptr) *failed = i;
      return codes[i];
    }
  }
  return 0;
}

}  // namespace morv
