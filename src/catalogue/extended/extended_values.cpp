// The texts the database stores for the enumerations and for a member's
// chain of nested archives.
#include <array>
#include <cstdio>

#include "catalogue/extended/catalogue_state.h"
#include "dos/base/cp437.h"

namespace morv {
namespace {

constexpr std::array<std::string_view, 5> kRunOutcomes = {"running", "finished", "aborted",
                                                          "interrupted", "failed"};
// In the order of FileKind; the other formats as FormatName names them.
constexpr std::array<std::string_view, 13> kFileKinds = {
    "zip", "sfx", "plain", "arj", "lzh", "rar", "rar5", "7z", "arc", "zoo", "cab", "gzip", "tar"};
constexpr std::array<std::string_view, 7> kFileOutcomes = {
    "pending", "catalogued", "damaged", "test_failed", "unreadable", "skipped", "incomplete"};

template <typename Enum, std::size_t N>
bool Parse(const std::array<std::string_view, N>& texts, std::string_view text, Enum& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) {
      value = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

// Appends text as a JSON string.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string_view RunOutcomeText(RunOutcome outcome) {
  return kRunOutcomes.at(static_cast<std::size_t>(outcome));
}
std::string_view FileKindText(FileKind kind) {
  return kFileKinds.at(static_cast<std::size_t>(kind));
}
std::string_view FileOutcomeText(FileOutcome outcome) {
  return kFileOutcomes.at(static_cast<std::size_t>(outcome));
}

bool ParseRunOutcome(std::string_view text, RunOutcome& outcome) {
  return Parse(kRunOutcomes, text, outcome);
}
bool ParseFileKind(std::string_view text, FileKind& kind) { return Parse(kFileKinds, text, kind); }
bool ParseFileOutcome(std::string_view text, FileOutcome& outcome) {
  return Parse(kFileOutcomes, text, outcome);
}

std::string NestingText(const std::vector<std::string>& nesting) {
  if (nesting.empty()) return {};
  std::string out = "[";
  for (const std::string& name : nesting) {
    if (out.size() > 1) out += ',';
    AppendJsonString(out, TextToUtf8(name));
  }
  out += ']';
  return out;
}

}  // namespace morv
