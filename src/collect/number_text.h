// Number text: numbers on the screen and inside run log lines are written
// in decimal with a sign place in front (a blank for zero and positive
// values).
#ifndef MORV_COLLECT_NUMBER_TEXT_H_
#define MORV_COLLECT_NUMBER_TEXT_H_

#include <cstdint>
#include <string>

namespace morv {

// " 12", " 0", "-1".
inline std::string NumberText(std::int64_t n) {
  if (n < 0) return "-" + std::to_string(-n);
  return " " + std::to_string(n);
}

}  // namespace morv

#endif  // MORV_COLLECT_NUMBER_TEXT_H_
