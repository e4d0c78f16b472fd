// The rule of nested archives: by name, or by the first bytes of the
// member's content, looked at only for the members worth it.
#include <array>
#include <cstring>

#include "archive/intake/intake_internal.h"

namespace morv {
namespace {

constexpr std::size_t kLocalHeaderBytes = 30;
// Where a tar header holds its "ustar" magic.
constexpr std::size_t kTarMagic = 257;

bool BeginsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

bool HoldsAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && BeginsWith(bytes.subspan(at), text);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The extensions an archive of a format read here carries; a volume of a
// set ("A01", "R00") is one whose letter and two digits say so.
constexpr std::array<std::string_view, 15> kArchiveExtensions = {"ARJ", "LZH", "LHA", "RAR", "7Z",
                                                                 "ARC", "PAK", "ZOO", "CAB", "GZ",
                                                                 "TGZ", "TAZ", "TAR", "Z",   "ZIP"};

}  // namespace

bool HasArchiveExtension(std::string_view stored_name) {
  // The "." within the last four bytes, none of them a separator: asked of
  // every member, so only the name's end is looked at.
  constexpr std::size_t kLongest = 3;
  std::size_t dot = stored_name.size();
  for (std::size_t back = 1; back <= kLongest + 1 && back <= stored_name.size(); ++back) {
    const char c = stored_name[stored_name.size() - back];
    if (c == '/' || c == '\\') return false;
    if (c == '.') {
      dot = stored_name.size() - back;
      break;
    }
  }
  if (dot == stored_name.size()) return false;
  const std::string_view ext = stored_name.substr(dot + 1);
  if (ext.empty()) return false;
  std::array<char, kLongest> up{};
  for (std::size_t i = 0; i < ext.size(); ++i) up[i] = Upper(ext[i]);
  const std::string_view e(up.data(), ext.size());
  if (e.size() == 3 && (e[0] == 'A' || e[0] == 'R') && IsDigit(e[1]) && IsDigit(e[2])) return true;
  for (std::string_view known : kArchiveExtensions)
    if (e == known) return true;
  return false;
}

namespace {

// An ARC header's start: its marker, a method, and an 8.3 name of
// printable characters ended by NUL.
bool MayBeginArc(std::span<const std::uint8_t> h) {
  if (h[0] != 0x1A || h[1] == 0) return false;
  constexpr std::size_t kName = 2;
  constexpr std::size_t kNameField = 13;
  std::size_t i = kName;
  while (i < kName + kNameField && h[i] > 0x20 && h[i] < 0x7F) ++i;
  return i > kName && i < kName + kNameField && h[i] == 0;
}

// An ARJ main header's start: its signature and a basic header size the
// format allows.
bool MayBeginArj(std::span<const std::uint8_t> h) {
  constexpr unsigned kMostHeader = 2600;
  const unsigned size = h[2] | (h[3] << 8U);
  return h[0] == 0x60 && h[1] == 0xEA && size > 0 && size <= kMostHeader;
}

}  // namespace

bool HeadMayBeginArchive(std::span<const std::uint8_t> head) {
  if (head.size() < kSmallestNestedArchive) return false;
  // Most heads are ruled out by their first byte and the two fields after.
  switch (head[0]) {
    case 'P':
    case 0x60:
    case 'M':
    case 0x1F:
    case 'R':
    case '7':
    case 0x1A:
      break;
    default:
      if (head[2] != '-' && !HoldsAt(head, 20, "\xDC\xA7\xC4\xFD") && head.size() <= kTarMagic)
        return false;
  }
  return BeginsWith(head, "PK\x03\x04") || MayBeginArj(head) || BeginsWith(head, "MSCF") ||
         BeginsWith(head, "\x1F\x8B\x08") || BeginsWith(head, "Rar!") ||
         BeginsWith(head, "7z\xBC\xAF") || HoldsAt(head, 20, "\xDC\xA7\xC4\xFD") ||
         MayBeginArc(head) || (HoldsAt(head, 2, "-l") && head[6] == '-') ||
         HoldsAt(head, kTarMagic, "ustar");
}

bool WorthLookingInto(std::string_view stored_name, std::span<const std::uint8_t> head) {
  return HasArchiveExtension(stored_name) || HeadMayBeginArchive(head);
}

NestedBy NestedArchiveBy(std::string_view stored_name, std::span<const std::uint8_t> prefix) {
  if (IsNestedArchiveName(stored_name)) return NestedBy::kName;
  if (prefix.size() < kSmallestNestedArchive || BeginsWith(prefix, "MZ")) return NestedBy::kNone;
  if (BeginsWith(prefix, "PK\x03\x04") && prefix.size() >= kLocalHeaderBytes)
    return NestedBy::kBytes;
  MemorySource source(prefix, "");
  std::optional<intake_internal::ProbedFormat> probed;
  if (intake_internal::ProbeFormat(source, probed).ok() && probed && probed->start == 0)
    return NestedBy::kBytes;
  return NestedBy::kNone;
}

}  // namespace morv
