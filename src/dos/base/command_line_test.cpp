#include "dos/base/command_line.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

enum { kA, kB, kC };
const std::vector<OptionSpec> kSpecs = {{"alpha", 'a', nullptr, kA},
                                        {"beta", 0, "a value", kB},
                                        {"beetle", 0, nullptr, kC},
                                        {"alphabet", 0, nullptr, kA}};  // a second name

TEST(ParseCommandLine, OptionsValuesAndOperandsInOrder) {
  ParsedCommandLine p;
  const std::vector<std::string> args = {"x", "--alpha", "--beta=1", "-",      "--beta",
                                         "2", "-a",      "--",       "--alpha"};
  ASSERT_TRUE(ParseCommandLine(args, kSpecs, &p).ok());
  ASSERT_EQ(p.Options.size(), 4u);
  EXPECT_EQ(p.Options[0].Id, kA);
  EXPECT_EQ(p.Options[1].Id, kB);
  EXPECT_EQ(p.Options[1].Value, "1");
  EXPECT_EQ(p.Options[2].Value, "2");
  EXPECT_EQ(p.Options[3].Id, kA);
  EXPECT_EQ(p.Operands, (std::vector<std::string>{"x", "-", "--alpha"}));
  EXPECT_EQ(args[0], "x");  // the caller's words stay in their order
  // Parsing again starts afresh; an abbreviation of two names of one
  // option is that option.
  ASSERT_TRUE(ParseCommandLine({"--alp", "--alphab"}, kSpecs, &p).ok());
  ASSERT_EQ(p.Options.size(), 2u);
  EXPECT_EQ(p.Options[0].Id, kA);
  EXPECT_EQ(p.Options[1].Id, kA);
  EXPECT_TRUE(p.Operands.empty());
}

TEST(ParseCommandLine, RefusedWordsAreNamed) {
  struct Bad {
    std::vector<std::string> args;
    const char* why;
  } bad[] = {{{"--gamma"}, "unknown option --gamma"},
             {{"-z"}, "unknown option -z"},
             {{"--be"}, "ambiguous option --be (--beta, --beetle)"},
             {{"--be=1"}, "ambiguous option --be=1 (--beta, --beetle)"},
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
