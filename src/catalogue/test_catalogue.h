// Test helpers (header only): a catalogue opened in a host directory the
// way the opening leaves it, and a stand-in for the run's services that
// keeps the run log lines and phase labels it is given.
#ifndef MORV_CATALOGUE_TEST_CATALOGUE_H_
#define MORV_CATALOGUE_TEST_CATALOGUE_H_

#include <map>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace morv::testrun {

// Opens (creating them) the index, record file and path store at the given
// paths in plain mode, with their lengths. 0, or the first failing code.
inline int OpenCatalogueFiles(CatalogueFiles& c, const std::string& index,
                              const std::string& records, const std::string& paths) {
  if (int rc = c.OpenIndex(index); rc != 0) return rc;
  c.RecordFile.Path = records;
  c.PathStore.Path = paths;
  for (CatalogueFile* f : {&c.RecordFile, &c.PathStore}) {
    if (int rc = DosOpenAlways(f->Path, kSharePlain, f->File); rc != 0) return rc;
    if (int rc = DosLength(f->File, f->Length); rc != 0) return rc;
  }
  return 0;
}

// The same for dir/MORV.NDX, dir/MORV.DAT and dir/MORV.PTH in DOS form.
inline int OpenCatalogue(CatalogueFiles& c, const std::string& dir) {
  const std::string d = DosPathFromHost(dir);
  return OpenCatalogueFiles(c, d + "\\MORV.NDX", d + "\\MORV.DAT", d + "\\MORV.PTH");
}

// Every key of the open index in order, with its value.
inline std::map<std::string, std::int32_t> IndexKeys(BtreeIndex& index) {
  std::map<std::string, std::int32_t> out;
  std::string k;
  std::int32_t v = 0;
  for (int rc = BtreeFindPrefix(0, k, index.work_area(), v); rc == 0;
       rc = BtreeNext(k, index.work_area(), v))
    out[k] = v;
  return out;
}

// Run services that go on at every step (or stop with Stop once it is set)
// and keep what they are given: the run log as written (CR LF after each
// line), the phase labels and the records written, in order. Interface is RunServices or an
// interface that extends it.
template <typename Interface = RunServices>
class RecordingServices : public Interface {
 public:
  Status CheckStep() override { return Stop; }
  void ShowPhaseLabel(std::string_view label) override { Labels.emplace_back(label); }
  void WriteRunLog(std::string_view line) override {
    RunLogBuffer.append(line);
    RunLogBuffer.append("\r\n");
  }
  Status RecordWritten(std::int32_t number, std::string_view key, const MemberRow& row) override {
    Written.push_back({number, std::string(key), row});
    return Stop;
  }

  struct WrittenRecord {
    std::int32_t number;
    std::string key;
    MemberRow row;
  };
  Status Stop;
  std::vector<WrittenRecord> Written;
  std::string RunLogBuffer;
  std::vector<std::string> Labels;
};

}  // namespace morv::testrun

#endif  // MORV_CATALOGUE_TEST_CATALOGUE_H_
