// Small text helpers shared by every layer.
#ifndef MORV_DOS_BASE_TEXT_H_
#define MORV_DOS_BASE_TEXT_H_

#include <string>
#include <string_view>

namespace morv {

// n (0 or more) in decimal with at least two digits: "07", "42", "107".
inline std::string TwoDigits(int n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

// The text with the letters a to z turned into A to Z (DOS upper-casing:
// other bytes stay as they are).
inline std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The text without the blanks at its end.
inline std::string_view TrimRight(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace morv

#endif  // MORV_DOS_BASE_TEXT_H_
