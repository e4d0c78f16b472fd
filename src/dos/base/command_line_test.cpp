#include "dos/base/command_line.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

enum { kA, kB, kC };
const std::vector<OptionSpec> kSpecs = {
    {"alpha", 'a', nullptr, kA}, {"beta", 0, "a value", kB}, {"beetle", 0, nullptr, kC}};

TEST(ParseCommandLine, OptionsValuesAndOperandsInOrder) {
  ParsedCommandLine p;
  const std::vector<std::string> args = {"x", "--alpha", "--beta=1", "-", "--beta", "2",
                                         "-a", "--", "--alpha"};
  ASSERT_TRUE(ParseCommandLine(args, kSpecs, &p).ok());
  ASSERT_EQ(p.Options.size(), 4u);
  EXPECT_EQ(p.Options[0].Id, kA);
  EXPECT_EQ(p.Options[1].Id, kB);
  EXPECT_EQ(p.Options[1].Value, "1");
  EXPECT_EQ(p.Options[2].Value, "2");
  EXPECT_EQ(p.Options[3].Id, kA);
  EXPECT_EQ(p.Operands, (std::vector<std::string>{"x", "-", "--alpha"}));
  EXPECT_EQ(args[0], "x");  // the caller's words stay in their order
  // Parsing again starts afresh.
  ASSERT_TRUE(ParseCommandLine({"--alp"}, kSpecs, &p).ok());
  ASSERT_EQ(p.Options.size(), 1u);
  EXPECT_EQ(p.Options[0].Id, kA);
  EXPECT_TRUE(p.Operands.empty());
}

TEST(ParseCommandLine, RefusedWordsAreNamed) {
  struct Bad {
    std::vector<std::string> args;
    const char* why;
  } bad[] = {{{"--gamma"}, "unknown option --gamma"},
             {{"-z"}, "unknown option -z"},
             {{"--be"}, "unknown option --be"},  // ambiguous
             {{"--beta"}, "--beta needs a value"},
             {{"--alpha=1"}, "--alpha takes no value"}};
  for (const Bad& b : bad) {
    ParsedCommandLine p;
    const Status s = ParseCommandLine(b.args, kSpecs, &p);
    EXPECT_TRUE(s.Is(Status::Code::kInvalidArgument)) << b.why;
    EXPECT_EQ(s.message(), b.why);
  }
  ParsedCommandLine p;
  EXPECT_FALSE(ParseCommandLine({"-a", "--gamma", "--beta", "1"}, kSpecs, &p).ok());
  ASSERT_EQ(p.Options.size(), 1u);  // the options before the refused word
}

}  // namespace
}  // namespace morv
