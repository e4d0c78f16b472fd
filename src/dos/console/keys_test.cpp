// The key parser: the keys that byte strings (in one read or several) make.
#include "dos/console/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morv {
namespace {

constexpr Key F10 = Key::kF10;
constexpr Key K = Key::kOther;

struct Case {
  const char* what;
  // The split into strings matters: each one is a separate Feed call, so its end is a cut in the
  // byte stream.
  std::vector<std::string> reads;  // the bytes of each read, in order
  std::vector<Key> keys;
};

// One parser takes all the reads, so its state carries over the cuts. A sequence still open after
// the last read adds no key.
std::vector<Key> Parse(const std::vector<std::string>& reads) {
  KeyParser parser;
  std::vector<Key> keys;
  for (const std::string& r : reads) parser.Feed(r, keys);
  return keys;
}

TEST(KeyParserTest, Table) {
  const Case cases[] = {
      {"F10", {"\x1b[21~"}, {F10}},
      {"F10 cut after ESC", {"\x1b", "[21~"}, {F10}},
      {"F10 cut in its parameters", {"\x1b[2", "1~"}, {F10}},
      {"F10 one byte a read", {"\x1b", "[", "2", "1", "~"}, {F10}},
      {"two F10 in one read", {"\x1b[21~\x1b[21~"}, {F10, F10}},
      {"plain keys", {"ab\n"}, {K, K, K}},
      {"nothing", {""}, {}},
      {"F1 (CSI)", {"\x1b[11~"}, {K}},
      {"F11", {"\x1b[23~"}, {K}},
      {"three parameter bytes", {"\x1b[021~"}, {K}},
      {"a modifier", {"\x1b[21;2~"}, {K}},
      {"cursor up", {"\x1b[A"}, {K}},
      {"F1 (SS3)", {"\x1bOP"}, {K}},
      {"SS3 cut", {"\x1bO", "P"}, {K}},
      {"Alt + x", {"\x1bx"}, {K}},
      {"Esc then F10", {"\x1b\x1b[21~"}, {K, F10}},
      {"text around F10", {"a\x1b[21~b"}, {K, F10, K}},
      {"an overlong sequence", {"\x1b[" + std::string(40, '2') + "~"}, {K}},
      {"an unfinished sequence", {"\x1b[21"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.reads), c.keys) << c.what;
}

// A lone ESC gives no key at first, since it may begin a sequence; only the caller, by
// EscapeTimedOut, can settle that it was the Esc key.
TEST(KeyParserTest, LoneEscapeIsAKeyOnceNothingFollows) {
  KeyParser parser;
  std::vector<Key> keys;
  EXPECT_FALSE(parser.AwaitingEscape());
  parser.Feed("\x1b", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(parser.AwaitingEscape());
  parser.EscapeTimedOut(keys);
  EXPECT_EQ(keys, std::vector<Key>{K});
  EXPECT_FALSE(parser.AwaitingEscape());
  // Afterwards the parser reads text again.
  keys.clear();
  // Without an ESC in front, these four bytes are four plain keys and not the end of an F10.
  parser.Feed("[21~", keys);
  EXPECT_EQ(keys, (std::vector<Key>{K, K, K, K}));
}

// The timeout concerns only an ESC with nothing after it. Past the bracket EscapeTimedOut leaves
// the state and the stored 2 alone, so 1~ can still complete F10.
TEST(KeyParserTest, TimeoutInsideASequenceIsNoKey) {
  KeyParser parser;
  std::vector<Key> keys;
  parser.Feed("\x1b[2", keys);
  EXPECT_FALSE(parser.AwaitingEscape());
  parser.EscapeTimedOut(keys);
  EXPECT_TRUE(keys.empty());
  parser.Feed("1~", keys);
  EXPECT_EQ(keys, std::vector<Key>{F10});
}

}  // namespace
}  // namespace morv
