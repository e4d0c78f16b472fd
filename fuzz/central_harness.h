// The body of the central directory fuzz target, shared with the unit test
// that replays the kept inputs (fuzz/regressions/central/). It decodes the
// bytes as a whole archive in memory, again from a scratch file of this
// process (both readings must agree), and extracts the first members with
// a small byte bound. A breach of what the contracts promise aborts, so the
// fuzzer keeps the input.
#ifndef MORV_FUZZ_CENTRAL_HARNESS_H_
#define MORV_FUZZ_CENTRAL_HARNESS_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "archive/zip/central_directory.h"
#include "archive/zip/member_extract.h"
#include "replay.h"

namespace morv::fuzz {

constexpr std::uint64_t kCentralFuzzBound = 1 << 20;
constexpr std::size_t kCentralFuzzExtracts = 4;

// Host path of a scratch file of this process, and its DOS form.
inline std::string CentralScratch(const char* ext) {
  return "/tmp/morv-fuzz-" + std::to_string(getpid()) + ext;
}
inline std::string DosForm(std::string host) {
  for (char& c : host)
    if (c == '/') c = '\\';
  return host;
}

// What a decoded directory always satisfies.
inline void CheckDirectory(const CentralDirectory& dir, std::size_t size) {
  if (dir.entries.size() > size / 46) std::abort();
  if (dir.directory_position + dir.directory_size > dir.end_record_position) std::abort();
  if (dir.end_record_position + 22 > size) std::abort();
  for (const CentralEntry& e : dir.entries) {
    const CentralEntry* found = dir.FindByLocalPosition(dir.LocalPosition(e));
    if (found == nullptr || found->local_offset != e.local_offset) std::abort();
  }
}

// Extracts one member; the output exists afterwards only when it was
// extracted, and then holds the bytes reported, within the bound.
inline void CheckExtract(DosFile& file, const CentralDirectory& dir, const CentralEntry& e) {
  const std::string out = CentralScratch(".OUT");
  unlink(out.c_str());
  ExtractResult r = ExtractMember(file, dir, e, DosForm(out), kCentralFuzzBound);
  struct stat st;
  const bool exists = stat(out.c_str(), &st) == 0;
  if (r.outcome == ExtractOutcome::kExtracted) {
    if (!exists || static_cast<std::uint64_t>(st.st_size) != r.bytes_out ||
        r.bytes_out > kCentralFuzzBound || !r.status.ok())
      std::abort();
  } else if (exists || r.status.ok()) {
    std::abort();
  }
  unlink(out.c_str());
}

inline void CentralOnce(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CentralDirectory memory;
  const Status parsed = ParseCentralDirectory(bytes, "fuzz", memory);
  if (!parsed.ok() && !parsed.Is(Status::Code::kCorruption)) std::abort();
  if (parsed.ok()) CheckDirectory(memory, size);
  const std::string path = CentralScratch(".ZIP");
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  DosFile file;
  if (DosOpen(DosForm(path), kAccessRead, kShareDenyNone, file) != 0) std::abort();
  CentralDirectory read;
  const Status from_file = ReadCentralDirectory(file, "fuzz", read);
  if (from_file.code() != parsed.code()) std::abort();
  if (!parsed.ok() && from_file.message() != parsed.message()) std::abort();
  if (!parsed.ok()) return;
  if (read.entries.size() != memory.entries.size() || read.offset_delta != memory.offset_delta)
    std::abort();
  for (std::size_t i = 0; i < memory.entries.size() && i < kCentralFuzzExtracts; ++i)
    CheckExtract(file, memory, memory.entries[i]);
}

// Runs CentralOnce over every input kept in fuzz/regressions/central/ and
// returns how many there were.
inline int ReplayKeptCentral() {
  const int replayed = ReplayDirectory(KeptInputs("central"), CentralOnce);
  for (const char* ext : {".ZIP", ".OUT"}) unlink(CentralScratch(ext).c_str());
  return replayed;
}

}  // namespace morv::fuzz

#endif  // MORV_FUZZ_CENTRAL_HARNESS_H_
