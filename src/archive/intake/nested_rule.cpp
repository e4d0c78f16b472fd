// The rule of nested archives: by name, or by the first bytes of the
// member's content.
#include <cstring>

#include "archive/intake/intake_internal.h"

namespace morv {
namespace {

constexpr std::size_t kLocalHeaderBytes = 30;

bool BeginsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

}  // namespace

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
