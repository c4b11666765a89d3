/*
 * Tests FlagSet, the command-line option parser. Options are registered by name with a default and
 * help text, and each registration returns a pointer that the test reads after Parse. Usage
 * renders the option list. Parse fills the values, keeps the arguments left after the options in
 * Args, and records which names were given for IsSet. On a bad argument Parse returns an error
 * and, when it has a Writer, also writes the message followed by the usage there.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/io.h"

namespace tolvane::base {
namespace {

using namespace std::chrono_literals;

// The option set of a login command, which has every kind of option.
struct LoginFlags {
  // Every kind of option is registered here, so each test that builds LoginFlags sees the same six
  // names and defaults that kLoginUsage prints.
  explicit LoginFlags(Writer* err) : set("auth login", err) {
    profile = set.String("profile", "", "profile name");
    timeout = set.DurationFlag("timeout", 3min, "authorization timeout");
    no_open = set.Bool("no-open-browser", false,
                       "print authorization URL without auto-opening the browser");
    as = set.String("as", "user", "identity to use: user|bot");
    app_id = set.String("app-id", "", "bot app id");
    app_secret = set.String("app-secret", "", "bot app secret");
  }
  FlagSet set;
  std::string* profile;
  Duration* timeout;
  bool* no_open;
  std::string* as;
  std::string* app_id;
  std::string* app_secret;
};

// The options appear sorted by name, not in the order LoginFlags registers them. A default is
// shown only when it is not empty or false: profile and the app options show none, as shows "user"
// in quotes, and the three-minute timeout prints as 3m0s.
const char kLoginUsage[] =
    "Usage of auth login:\n"
    "  -app-id string\n"
    "    \tbot app id\n"
    "  -app-secret string\n"
    "    \tbot app secret\n"
    "  -as string\n"
    "    \tidentity to use: user|bot (default \"user\")\n"
    "  -no-open-browser\n"
    "    \tprint authorization URL without auto-opening the browser\n"
    "  -profile string\n"
    "    \tprofile name\n"
    "  -timeout duration\n"
    "    \tauthorization timeout (default 3m0s)\n";

TEST(FlagSetTest, UsageListsOptionsInNameOrder) {
  LoginFlags f(nullptr);
  EXPECT_EQ(f.set.Usage(), kLoginUsage);
}

// An empty set name gives a bare "Usage:". A one-letter boolean keeps its help on the same line
// after a tab. A back-quoted word in the help names the value and loses its quotes, and a newline
// continues the help on an indented line. Quotes inside a default are escaped. A true boolean
// default is shown, but a zero duration is not.
TEST(FlagSetTest, UsageDetails) {
  FlagSet set("", nullptr);
  set.Bool("v", false, "verbose");
  set.Bool("color", true, "use colors");
  set.String("target", "", "install into `dir`\nsecond line");
  set.String("quoted", "a \"b\"", "quoted default");
  set.DurationFlag("wait", Duration::zero(), "wait time");
  EXPECT_EQ(set.Usage(),
            "Usage:\n"
            "  -color\n    \tuse colors (default true)\n"
            "  -quoted string\n    \tquoted default (default \"a \\\"b\\\"\")\n"
            "  -target dir\n    \tinstall into dir\n    \tsecond line\n"
            "  -v\tverbose\n"
            "  -wait duration\n    \twait time\n");
}

struct ParseCase {
  std::vector<std::string> args;
  std::string profile;
  Duration timeout;
  bool no_open;
  std::string as;
  std::vector<std::string> rest;
};

TEST(FlagSetTest, Parse) {
  const std::vector<ParseCase> cases = {
      {{}, "", 3min, false, "user", {}},
      {{"--profile", "p", "-as=bot", "--timeout=90s", "--no-open-browser", "rest", "--as", "x"},
       "p",
       90s,
       true,
       "bot",
       {"rest", "--as", "x"}},
      // A boolean option never takes the next argument.
      {{"--no-open-browser", "false"}, "", 3min, true, "user", {"false"}},
      {{"-no-open-browser=false"}, "", 3min, false, "user", {}},
      {{"--no-open-browser=T", "--no-open-browser=0"}, "", 3min, false, "user", {}},
      {{"--no-open-browser=1"}, "", 3min, true, "user", {}},
      // A lone "--" ends the options and is consumed; a lone "-" is an argument.
      {{"--", "--profile", "p"}, "", 3min, false, "user", {"--profile", "p"}},
      {{"--as", "bot", "--", "--", "x"}, "", 3min, false, "bot", {"--", "x"}},
      {{"-", "--profile", "p"}, "", 3min, false, "user", {"-", "--profile", "p"}},
      {{"", "--profile", "p"}, "", 3min, false, "user", {"", "--profile", "p"}},
      // The next argument is a value even when it looks like an option.
      {{"--profile", "--as", "x"}, "--as", 3min, false, "user", {"x"}},
      {{"--profile=a=b", "--as="}, "a=b", 3min, false, "", {}},
      {{"--as", "bot", "--as", "user"}, "", 3min, false, "user", {}},
      {{"--timeout", "-1m30s"}, "", -90s, false, "user", {}},
  };
  // Each case gets a new writer and a new option set, so no value parsed in one case carries into
  // the next.
  for (const auto& c : cases) {
    StringWriter err;
    LoginFlags f(&err);
    auto st = f.set.Parse(c.args);
    ASSERT_TRUE(st) << c.args.size() << ": " << st.error().text();
    EXPECT_EQ(*f.profile, c.profile);
    EXPECT_EQ(*f.timeout, c.timeout);
    EXPECT_EQ(*f.no_open, c.no_open);
    EXPECT_EQ(*f.as, c.as);
    EXPECT_EQ(f.set.Args(), c.rest);
    EXPECT_EQ(err.str(), "");
  }
}

// An option counts as set when it appears in the arguments, even with an empty value or the
// default value; a name that was never registered is simply not set.
TEST(FlagSetTest, IsSet) {
  LoginFlags f(nullptr);
  ASSERT_TRUE(f.set.Parse({"--as=user", "--app-id", ""}));
  EXPECT_TRUE(f.set.IsSet("as"));
  EXPECT_TRUE(f.set.IsSet("app-id"));
  EXPECT_FALSE(f.set.IsSet("profile"));
  EXPECT_FALSE(f.set.IsSet("nope"));
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(FlagSetTest, ErrorsWriteMessageAndUsage) {
  const std::vector<ErrorCase> cases = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--nope=secret"}, "flag provided but not defined: -nope"},
      {{"-h"}, "flag provided but not defined: -h"},
      {{"--help"}, "flag provided but not defined: -help"},
      {{"-p", "x"}, "flag provided but not defined: -p"},
      {{"--as", "bot", "--profile"}, "flag needs an argument: -profile"},
      {{"--timeout", "soon"}, R"(invalid value "soon" for flag -timeout: parse error)"},
      {{"--timeout=5"}, R"(invalid value "5" for flag -timeout: parse error)"},
      {{"--no-open-browser=yes"},
       R"(invalid boolean value "yes" for -no-open-browser: parse error)"},
      {{"--no-open-browser="}, R"(invalid boolean value "" for -no-open-browser: parse error)"},
      // The value after "=" may be a secret and is never repeated.
      {{"---app-secret=s3cret"}, "bad flag syntax: ---app-secret"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=s3cret"}, "bad flag syntax: -"},
      {{"--=s3cret"}, "bad flag syntax: --"},
  };
  // A failure writes the message, a newline and the whole usage to the error writer. The secret
  // value from a case never reaches either the returned text or the writer.
  for (const auto& c : cases) {
    StringWriter err;
    LoginFlags f(&err);
    auto st = f.set.Parse(c.args);
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().text(), c.message);
    EXPECT_EQ(err.str(), c.message + "\n" + kLoginUsage);
    EXPECT_EQ(err.str().find("s3cret"), std::string::npos);
  }
}

TEST(FlagSetTest, NoErrorStreamStillReturnsTheError) {
  LoginFlags f(nullptr);
  auto st = f.set.Parse({"--nope"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "flag provided but not defined: -nope");
}

}  // namespace
}  // namespace tolvane::base
