#include "driver/startup.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

TEST(SplitOptionWords, UpperCasedWordsAtEveryBlank) {
  struct Case {
    const char* tail;
    std::vector<std::string> words;  // the first words; the rest are empty
  } cases[] = {
      {"", {""}},     {"t", {"T"}},   {"   T", {"T"}},          {"x T", {"X", "T"}},
      {"/t", {"/T"}}, {"-t", {"-T"}}, {"a  b", {"A", "", "B"}}, {"t ", {"T", ""}},
  };
  for (const Case& c : cases) {
    std::array<std::string, 11> w;
    w.fill("junk");
    SplitOptionWords(c.tail, w);
    for (std::size_t i = 0; i < w.size(); ++i) {
      std::string want = i < c.words.size() ? c.words[i] : "";
      EXPECT_EQ(w[i], want) << "tail '" << c.tail << "' word " << i;
    }
  }
}

TEST(SplitOptionWords, WordsBeyondTheEleventhAreIgnored) {
  std::array<std::string, 11> w;
  SplitOptionWords("a b c d e f g h i j k l m", w);
  EXPECT_EQ(w[0], "A");
  EXPECT_EQ(w[10], "K");
}

TEST(DateAndTimeTexts, TwoDigitsEach) {
  EXPECT_EQ(RunDateText(3, 7, 2026), "030726");
  EXPECT_EQ(RunDateText(12, 31, 1999), "123199");
  EXPECT_EQ(RunDateText(1, 1, 2000), "010100");
  EXPECT_EQ(TimeText(9, 5, 0), "09:05:00");
  EXPECT_EQ(TimeText(23, 59, 59), "23:59:59");
  std::string now = TimeOfDayNow();
  ASSERT_EQ(now.size(), 8u);
  EXPECT_EQ(now[2], ':');
  EXPECT_EQ(now[5], ':');
}

TEST(DosFormLine, SlashesBecomeBackslashes) {
  EXPECT_EQ(DosFormLine("/srv/files"), "\\srv\\files");
  EXPECT_EQ(DosFormLine("C:\\A/b"), "C:\\A\\b");
}

}  // namespace
}  // namespace morv
