// Writes a catalogue for measuring morvfind --dupes (bench/dupes_bench.sh):
// RECORDS records (default 1,000,000) in archives of 50 members, written
// the way a build run writes them (paths appended to MORV.PTH, 38-byte
// records to MORV.DAT, keys of CRC + random suffix inserted into MORV.NDX).
// Every 100th archive repeats the one before it (an identical pair), every
// 100th from the 50th holds the first 20 members of the one before it (a
// contained one); one archive in 30 holds one README.TXT of the same
// CRC; every other member's CRC is drawn at random.
//
// Usage: dupes_catalogue DIR [RECORDS]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "catalogue/btree/btree.h"
#include "catalogue/location.h"
#include "catalogue/record.h"
#include "dos/fileutil/fileutil.h"

namespace {

constexpr int kMembersPerArchive = 50;
constexpr int kContainedMembers = 20;
constexpr int kMaxSuffixTries = 20000;

int Die(const std::string& what) {
  std::fprintf(stderr, "dupes_catalogue: %s\n", what.c_str());
  std::exit(2);
}

// The catalogue being written.
class Writer {
 public:
  explicit Writer(const std::string& dir)
      : paths_(morv::CataloguePaths::InDirectory(morv::DosPathFromHost(dir))),
        wa_(morv::BtreeSize(morv::kKeyLength, morv::kOrder, morv::kHeightFactor) + 1) {
    morv::DeleteMatching(1, paths_.IndexPath);
    if (morv::BtreeOpen(paths_.IndexPath, morv::kKeyLength, morv::kOrder, morv::kHeightFactor,
                        wa_.data()) != 0)
      Die("cannot create " + paths_.IndexPath);
    if (morv::DosCreate(paths_.RecordFilePath, morv::kSharePlain, dat_) != 0 ||
        morv::DosCreate(paths_.PathStorePath, morv::kSharePlain, pth_) != 0)
      Die("cannot create the record file or path store");
  }

  void Add(std::uint32_t crc, const std::string& name, const std::string& path) {
    morv::CatalogueRecord r;
    r.Crc = morv::CrcText(crc);
    r.Name = name;
    r.MemberDate = "010295";
    r.RunDate = "122226";
    r.PathPosition = static_cast<std::int32_t>(pth_length_ + 1);
    r.PathLength = static_cast<std::int16_t>(path.size());
    pth_length_ += path.size();
    pth_buf_ += path;
    dat_buf_ += morv::EncodeRecord(r);
    ++records_;
    // A CRC that holds every suffix already gets no key, as in a build run.
    for (int tries = 0; tries < kMaxSuffixTries; ++tries) {
      char suffix[5];
      std::snprintf(suffix, sizeof suffix, "%04u", static_cast<unsigned>(suffixes_() % 1001));
      std::int32_t value = records_;
      const int code = morv::BtreeInsert(r.Crc + suffix, wa_.data(), value);
      if (code == 0) break;
      if (code != 2) Die("index code " + std::to_string(code));
    }
    if (dat_buf_.size() > (1u << 20)) Flush();
  }

  void Close() {
    Flush();
    morv::DosClose(dat_);
    morv::DosClose(pth_);
    if (morv::BtreeClose(wa_.data()) != 0) Die("cannot close the index");
  }

 private:
  void Flush() {
    if (morv::DosWrite(dat_, dat_buf_.data(), dat_buf_.size()) != 0 ||
        morv::DosWrite(pth_, pth_buf_.data(), pth_buf_.size()) != 0)
      Die("cannot write");
    dat_buf_.clear();
    pth_buf_.clear();
  }

  morv::CataloguePaths paths_;
  std::vector<morv::WorkWord> wa_;
  morv::DosFile dat_, pth_;
  std::string dat_buf_, pth_buf_;
  std::uint64_t pth_length_ = 0;
  std::int32_t records_ = 0;
  std::mt19937 suffixes_{1};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: dupes_catalogue DIR [RECORDS]");
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  mkdir(argv[1], 0755);
  Writer w(argv[1]);
  std::mt19937 rng(20261224);
  const std::uint32_t readme = rng();
  std::vector<std::uint32_t> last;  // the members of the archive before
  long written = 0;
  for (long a = 0; written < records; ++a) {
    const std::string path = "C:\\BENCH\\SET" + std::to_string(a % 211) + "\\ARCHIVE" +
                             std::to_string(a) + ".ZIP";
    std::vector<std::uint32_t> crcs;
    if (a % 100 == 99 && !last.empty()) {
      crcs = last;
    } else if (a % 100 == 49 && !last.empty()) {
      crcs.assign(last.begin(), last.begin() + kContainedMembers);
    } else {
      for (int m = 0; m < kMembersPerArchive; ++m)
        crcs.push_back(m == 0 && a % 30 == 0 ? readme : rng());
    }
    for (std::size_t m = 0; m < crcs.size() && written < records; ++m, ++written)
      w.Add(crcs[m], "M" + std::to_string(m) + ".DAT", path);
    last = crcs;
  }
  w.Close();
  std::printf("%ld records\n", written);
  return 0;
}
