#include "catalogue/location.h"

#include <algorithm>

#include "dos/base/text.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

CataloguePaths CataloguePaths::InDirectory(std::string_view directory) {
  CataloguePaths p;
  p.Directory = std::string(directory);
  p.IndexPath = p.Directory + "\\MORV.NDX";
  p.RecordFilePath = p.Directory + "\\MORV.DAT";
  p.PathStorePath = p.Directory + "\\MORV.PTH";
  p.IndexName = HostPath(p.IndexPath);
  p.RecordFileName = HostPath(p.RecordFilePath);
  p.PathStoreName = HostPath(p.PathStorePath);
  return p;
}

std::string CatalogueDirectoryFromLine(std::string_view line) {
  std::string dir = UpperAscii(line);
  std::replace(dir.begin(), dir.end(), '/', '\\');
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  return dir;
}

std::string ConfigPathBeside(std::string_view program_path) {
  const int p = LastCharPos(1, '\\', program_path);
  std::string config(program_path.substr(0, static_cast<std::size_t>(p)));
  if (config.empty() || config.back() != '\\') config += '\\';
  return config + "MORV.CFG";
}

Status ReadCatalogueConfig(std::string_view config_path, int share, CatalogueConfig* config) {
  DosFile f;
  const int rc = DosOpen(config_path, kAccessRead, share, f);
  if (rc != 0) return Status::IoError(rc, config_path, kConfigCannotOpen);
  TextReader reader;
  reader.file = &f;
  std::string line1, line2;
  const int r1 = ReadTextLine(reader, line1);
  const int r2 = r1 == 0 ? ReadTextLine(reader, line2) : r1;
  DosClose(f);
  if (r2 != 0) return Status::IoError(r2, config_path, kConfigCannotRead);
  config->DirectoryListPath = line1;
  config->CatalogueDirectory = CatalogueDirectoryFromLine(line2);
  return Status::OK();
}

Status OpenReadOnly(const std::string& path, const std::string& name, DosFile* file) {
  const int rc = DosOpen(path, kAccessRead, kShareDenyNone, *file);
  if (rc == 0) return Status::OK();
  return Status::IoError(rc, name, DosErrorText(rc));
}

}  // namespace morv
