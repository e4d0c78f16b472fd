#include <string>

#include "archive/intake/intake.h"
#include "dos/base/text.h"

namespace morv {
namespace {

// The last four characters of a name, trailing blanks off, in upper case.
std::string UpperExtension(std::string_view name) {
  const std::string_view trimmed = TrimRight(name);
  return UpperAscii(trimmed.size() > 4 ? trimmed.substr(trimmed.size() - 4) : trimmed);
}

}  // namespace

IntakeKind KindByName(std::string_view name) {
  const std::string ext = UpperExtension(name);
  if (ext == ".ZIP") return IntakeKind::kZip;
  if (ext == ".EXE") return IntakeKind::kSelfExtracting;
  return IntakeKind::kPlain;
}

IntakeKind ClassifyFile(std::string_view path, std::string_view name, bool sharing) {
  const IntakeKind kind = KindByName(name);
  if (kind != IntakeKind::kSelfExtracting) return kind;
  return IsSelfExtracting(path, sharing) && SfxListingFindsMember(path, sharing)
             ? IntakeKind::kSelfExtracting
             : IntakeKind::kPlain;
}

// Asked of every row: no string is made.
bool IsNestedArchiveName(std::string_view name) {
  // The part after the last "/" or "\" ends ".ZIP": its last four bytes,
  // none of them a separator.
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'z' && (ext[2] | 0x20) == 'i' &&
         (ext[3] | 0x20) == 'p';
}

bool IsCataloguedRow(std::string_view name, std::string_view crc_text) {
  return crc_text != "00000000" && !IsNestedArchiveName(name) &&
         name.find_first_not_of(' ') != std::string_view::npos;
}

std::string MemberRowName(std::string_view stored_name) {
  const std::size_t last = stored_name.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? stored_name : stored_name.substr(last + 1));
}

bool HasFolders(std::string_view stored_name) {
  return stored_name.find_first_of("/\\") != std::string_view::npos;
}

std::string DecoratedPath(std::string_view stored_name, std::string_view where) {
  return "(" + std::string(stored_name) + ") " + std::string(where);
}

}  // namespace morv
