// The names of the volumes of a set, as the archivers give them: ARJ's
// NAME.ARJ, NAME.A01 ... NAME.A99, NAME.100 ... NAME.999; RAR's old NAME.RAR,
// NAME.R00 ... NAME.R99, NAME.S00 ...; RAR's NAME.part1.rar, NAME.part2.rar
// (N as wide as the set needs, NAME.part01.rar for sets of 10 or more). The
// first volume of a self-extracting set is NAME.EXE (NAME.part1.exe).
#include <cctype>
#include <cstdio>

#include "archive/intake/intake_internal.h"
#include "dos/base/text.h"

namespace morv::intake_internal {
namespace {

constexpr int kRarOldPerLetter = 100;

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

bool HasLower(std::string_view s) {
  for (const char c : s)
    if (std::islower(static_cast<unsigned char>(c)) != 0) return true;
  return false;
}

bool HasLetter(std::string_view s) {
  for (const char c : s)
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) return true;
  return false;
}

std::string Cased(std::string text, bool upper) {
  for (char& c : text)
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// The index an ARJ or old RAR extension gives (upper case); -1 for none.
int ExtensionIndex(std::string_view ext, VolumeNaming naming) {
  if (ext == "EXE") return 0;
  if (ext.size() != 3) return -1;
  if (naming == VolumeNaming::kArj) {
    if (ext == "ARJ") return 0;
    if (ext[0] == 'A' && AllDigits(ext.substr(1))) {
      const int n = std::stoi(std::string(ext.substr(1)));
      return n == 0 ? -1 : n;
    }
    return AllDigits(ext) && ext[0] != '0' ? std::stoi(std::string(ext)) : -1;
  }
  if (ext == "RAR") return 0;
  if (ext[0] >= 'R' && ext[0] <= 'Z' && AllDigits(ext.substr(1)))
    return 1 + (ext[0] - 'R') * kRarOldPerLetter + std::stoi(std::string(ext.substr(1)));
  return -1;
}

std::optional<VolumeName> ParseParts(std::string_view name) {
  const std::string upper = UpperAscii(name);
  if (upper.size() < 4) return std::nullopt;
  const std::string_view ext = std::string_view(upper).substr(upper.size() - 4);
  if (ext != ".RAR" && ext != ".EXE") return std::nullopt;
  const std::string_view rest = std::string_view(upper).substr(0, upper.size() - 4);
  const std::size_t part = rest.rfind(".PART");
  if (part == std::string_view::npos || part == 0) return std::nullopt;
  const std::string_view number = rest.substr(part + 5);
  if (!AllDigits(number) || number.size() > 5) return std::nullopt;
  const int n = std::stoi(std::string(number));
  if (n == 0 || n - 1 > kMaxVolumeIndex) return std::nullopt;
  VolumeName v;
  v.stem = std::string(name.substr(0, part));
  v.index = n - 1;
  v.digits = static_cast<int>(number.size());
  v.upper = !HasLower(name.substr(part));
  return v;
}

}  // namespace

VolumeNaming NamingOf(ArchiveFormat format, bool parts_naming, std::string_view name) {
  if (format == ArchiveFormat::kArj) return VolumeNaming::kArj;
  if (format == ArchiveFormat::kRar)
    return parts_naming ? VolumeNaming::kRarParts : VolumeNaming::kRarOld;
  return ParseParts(name) ? VolumeNaming::kRarParts : VolumeNaming::kRarOld;
}

std::optional<VolumeName> ParseVolumeName(std::string_view name, VolumeNaming naming) {
  if (naming == VolumeNaming::kRarParts) return ParseParts(name);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  const int index = ExtensionIndex(UpperAscii(ext), naming);
  if (index < 0 || index > kMaxVolumeIndex) return std::nullopt;
  VolumeName v;
  v.stem = std::string(name.substr(0, dot));
  v.index = index;
  v.upper = HasLetter(ext) ? !HasLower(ext) : !HasLower(v.stem);
  return v;
}

std::string VolumeFileName(VolumeNaming naming, const VolumeName& like, int index) {
  switch (naming) {
    case VolumeNaming::kArj:
      if (index == 0) return like.stem + Cased(".arj", like.upper);
      if (index < 100) return like.stem + Cased(".a", like.upper) + Digits(index, 2);
      return like.stem + "." + Digits(index, 3);
    case VolumeNaming::kRarOld: {
      if (index == 0) return like.stem + Cased(".rar", like.upper);
      const int letter = (index - 1) / kRarOldPerLetter;
      const std::string first(1, static_cast<char>('r' + letter));
      return like.stem + "." + Cased(first, like.upper) + Digits((index - 1) % kRarOldPerLetter, 2);
    }
    case VolumeNaming::kRarParts:
      return like.stem + Cased(".part", like.upper) + Digits(index + 1, like.digits) +
             Cased(".rar", like.upper);
  }
  return like.stem;
}

}  // namespace morv::intake_internal
