/*
 * Tests the shared command plumbing in cli/road. The first tests check pure helpers: parseArgs
 * splits arguments into value options, booleans and positionals; body resolvers read --data or
 * --input-file; JSON objects decode and re-encode in a canonical form; resolveIdentity weighs --as
 * against a policy and the profile default; and the common query and output format checks are
 * covered too. RoadAppTest then builds a real App on a temporary config store with one user-only
 * profile. With it the tests cover context-resolution logging, response rendering, and the order
 * in which runLeaf checks options before it reads the profile or calls the platform.
 */
#include "cli/road.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "base/io.h"
#include "base/log.h"
#include "cli/app.h"
#include "config/config.h"
#include "support/log_records.h"
#include "support/temp_dir.h"

namespace tolvane::cli {
namespace {

// Value options: --page-size plus the standard ones that structuredValueFlags supplies; the tests
// rely on --as, --data, --profile and --user-id being among them.
const optionSet kValues = structuredValueFlags({"--page-size"});
// Boolean options: --full-text plus common ones; the tests treat --raw as one of them.
const optionSet kBools = commonBoolFlags({"--full-text"});

// Each case either parses or fails with a message that starts with err; "--nope=secret" shows that
// only the flag name, never its value, is quoted.
TEST(ParseArgsTest, Table) {
  struct Case {
    std::vector<std::string> args;
    // The last case: single-dash words, a lone "-" and an empty string are all accepted as
    // positionals.
    std::string err;  // empty: success
  };
  std::vector<Case> cases = {
      {{"--as"}, "missing value for --as"},
      {{"--as=bot", "--data"}, "missing value for --data"},
      {{"--"}, "unknown flag \"--\""},
      {{"--nope=secret"}, "unknown flag \"--nope\""},
      {{"--raw=yes"}, "invalid boolean value for --raw: "},
      {{"--raw="}, "invalid boolean value for --raw: "},
      {{"--page-size", "1", "x", "-h2", "-", ""}, ""},
  };
  for (const Case& c : cases) {
    auto got = parseArgs(c.args, kValues, kBools);
    if (c.err.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.args[0];
      // Prefix match, because the message goes on after the part the table fixes.
      EXPECT_TRUE(got.error().text().starts_with(c.err)) << got.error().text();
    }
  }
}

// A repeated value option keeps every value in Strings and the last in String. A value option
// swallows the next word even when it looks like a flag, so --raw is never set. --full-text=0 is
// false but still counts as given, and --user-id= with an empty value also counts as given. The
// unknown single-dash "-x" stays a positional.
TEST(ParseArgsTest, ValuesBooleansAndPositionals) {
  auto got = parseArgs({"id", "--profile", "a", "--profile=b", "--data", "--raw", "-x",
                        "--full-text=0", "--user-id="},
                       kValues, kBools);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->String("--profile"), "b");
  EXPECT_EQ(got->Strings("--profile"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got->String("--data"), "--raw") << "a value option takes the next argument as it is";
  EXPECT_FALSE(got->Bool("--raw"));
  EXPECT_FALSE(got->HasBool("--raw"));
  EXPECT_FALSE(got->Bool("--full-text"));
  EXPECT_TRUE(got->HasBool("--full-text"));
  EXPECT_TRUE(got->HasValue("--user-id"));
  EXPECT_EQ(got->positionals, (std::vector<std::string>{"id", "-x"}));
  // parseCommandOptions copies the parsed options into the struct the commands use.
  commandOptions o = parseCommandOptions(*got);
  EXPECT_EQ(o.Profile, "b");
  EXPECT_EQ(o.Data, "--raw");
  EXPECT_FALSE(o.Raw);
}

// An empty or all-blank value reads as 0, like an absent option. Surrounding blanks are otherwise
// refused: " 20" fails while "   " does not. A leading '+' is accepted.
TEST(ParseArgsTest, Int) {
  struct Case {
    std::string value;
    std::int64_t want;
    bool ok;
  };
  std::vector<Case> cases = {{"20", 20, true},  {"-5", -5, true}, {"", 0, true},  {"   ", 0, true},
                             {" 20", 0, false}, {"2x", 0, false}, {"+7", 7, true}};
  for (const Case& c : cases) {
    auto parsed = parseArgs({"--page-size", c.value}, kValues, kBools);
    ASSERT_TRUE(parsed.has_value());
    auto n = parsed->Int("--page-size");
    EXPECT_EQ(n.has_value(), c.ok) << "'" << c.value << "'";
    if (c.ok && n) {
      EXPECT_EQ(*n, c.want);
    }
    if (!c.ok && !n) {
      EXPECT_TRUE(n.error().text().starts_with("invalid value for --page-size: "));
    }
  }
  auto absent = parseArgs({}, kValues, kBools);
  // An option that was never given reads as 0 rather than as an error.
  EXPECT_EQ(*absent->Int("--page-size"), 0);
}

// Gives each test a temporary directory; File writes a file there and returns its path, for use as
// --input-file.
class BodyTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& content) {
    return dir_.WriteFile(name, content);
  }
  support::TempDir dir_;
};

// Giving both sources fails before any file is read. An empty InputFile counts as not given. A
// file's content is used byte for byte, whitespace included. The "required" forms treat an empty
// file the same as no input. resolveJSONObjectBody's second argument makes input required, and
// when input is not required, no input yields an empty object. rejectRawBody refuses even
// whitespace-only --data.
TEST_F(BodyTest, RawRules) {
  commandOptions both{.InputFile = "x", .Data = "y"};
  EXPECT_EQ(resolveRawBody(both).error().text(),
            "only one of --input-file or --data may be provided");
  commandOptions empty_file{.InputFile = "", .Data = "d"};
  EXPECT_EQ(*resolveRawBody(empty_file), "d");
  commandOptions missing{.InputFile = dir_.Join("missing")};
  auto err = resolveRawBody(missing);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(),
            "read command input file: open " + missing.InputFile + ": no such file or directory");
  commandOptions file{.InputFile = File("body", " raw\nbody ")};
  EXPECT_EQ(*resolveRawBody(file), " raw\nbody ") << "the file is taken unchanged";
  commandOptions none;
  EXPECT_EQ(*resolveRawBody(none), "");
  EXPECT_EQ(resolveRequiredRawBody(none).error().text(), "--input-file or --data is required");
  commandOptions empty{.InputFile = File("empty", "")};
  EXPECT_EQ(resolveRequiredRawBody(empty).error().text(), "--input-file or --data is required");
  EXPECT_TRUE(resolveJSONObjectBody(empty, false)->empty());
  EXPECT_EQ(resolveJSONObjectBody(none, true).error().text(),
            "one of --input-file or --data is required");
  EXPECT_TRUE(rejectRawBody("contract approval get", commandOptions{}).has_value());
  EXPECT_EQ(rejectRawBody("contract approval get", commandOptions{.Data = " "}).error().text(),
            "contract approval get does not accept --input-file or --data");
}

TEST(JSONBodyTest, DecodeAndEncode) {
  struct Case {
    std::string data;
    std::string want;  // encoded, or the error's start
    bool ok;
  };
  std::vector<Case> cases = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})", true},
      {R"({"n":1.0,"m":1.5,"s":"<x>&"})", R"({"m":1.5,"n":1,"s":"\u003cx\u003e\u0026"})", true},
      {R"({"id":12345678901234567890123})", R"({"id":12345678901234567890123})", true},
      {R"({"nested":{"z":[3,1],"a":null}})", R"({"nested":{"a":null,"z":[3,1]}})", true},
      {"[1]", "command input must be a JSON object", false},
      {"null", "command input must be a JSON object", false},
      {"\"s\"", "command input must be a JSON object", false},
      {"{} x", "decode command input json: ", false},
      {"{", "decode command input json: ", false},
  };
  for (const Case& c : cases) {
    auto obj = resolveJSONObjectBody(commandOptions{.Data = c.data}, true);
    if (!c.ok) {
      ASSERT_FALSE(obj.has_value()) << c.data;
      EXPECT_TRUE(obj.error().text().starts_with(c.want)) << obj.error().text();
      continue;
    }
    ASSERT_TRUE(obj.has_value()) << c.data << ": " << obj.error().text();
    EXPECT_EQ(*marshalJSONObject(*obj), c.want);
  }
}

// Each refusal must carry a cause and a message naming the unwritable number, not a silently
// emitted value.
TEST(JSONBodyTest, ValuesJSONCannotHoldAreRefused) {
  // A command that adds a computed number must never send it as null.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    base::json::Object object{{"a", 1}, {"x", bad}};
    auto body = marshalJSONObject(object);
    ASSERT_FALSE(body.has_value()) << *body;
    EXPECT_TRUE(body.error().text().starts_with("marshal command json body: ") &&
                body.error().text().ends_with(" cannot be written as a JSON number"))
        << body.error().text();
    EXPECT_NE(body.error().cause(), nullptr);
  }
}

// The cases show that --as is trimmed and case-folded (" BOT " and "Bot" both become bot). An
// unset or blank --as takes the profile default, or user when the profile has none, except under
// kPolicyUserOnly, which yields user. The result is then checked against the policy, and the error
// quotes the path argument "/p".
TEST(ResolveIdentityTest, Table) {
  config::Profile user_default;
  user_default.DefaultIdentity = "user";
  config::Profile bot_default;
  bot_default.DefaultIdentity = "bot";
  config::Profile no_default;
  struct Case {
    std::string identity;
    openplatform::IdentityPolicy policy;
    const config::Profile* profile;
    std::string want;
    std::string err;
  };
  std::vector<Case> cases = {
      {"", openplatform::kPolicyUserOnly, &bot_default, "user", ""},
      {"", openplatform::kPolicyAny, &bot_default, "bot", ""},
      {"", openplatform::kPolicyAny, &no_default, "user", ""},
      {"  ", openplatform::kPolicyBotOnly, &user_default, "",
       "open platform path \"/p\" only supports --as bot"},
      {"", openplatform::kPolicyBotOnly, &bot_default, "bot", ""},
      {" BOT ", openplatform::kPolicyUserOnly, &user_default, "",
       "open platform path \"/p\" only supports --as user"},
      {"user", openplatform::kPolicyBotOnly, &bot_default, "",
       "open platform path \"/p\" only supports --as bot"},
      {"robot", openplatform::kPolicyAny, &user_default, "", "unsupported identity \"robot\""},
      {"Bot", openplatform::kPolicyAny, &user_default, "bot", ""},
  };
  for (const Case& c : cases) {
    auto got = resolveIdentity(c.identity, "/p", c.policy, *c.profile);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value())
          << c.identity << " " << openplatform::PolicyName(c.policy) << ": " << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.identity << " " << openplatform::PolicyName(c.policy);
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

// Blank fields are dropped and user_id_type defaults to user_id; given values are trimmed, so "
// ou_1 " is sent as ou_1.
TEST(CommonQueryTest, Table) {
  EXPECT_EQ(commandCommonQuery({}), (base::Query{{"user_id_type", {"user_id"}}}));
  EXPECT_EQ(commandCommonQuery({.UserIDType = "  ", .UserID = " "}),
            (base::Query{{"user_id_type", {"user_id"}}}));
  EXPECT_EQ(commandCommonQuery({.UserIDType = " open_id ", .UserID = " ou_1 "}),
            (base::Query{{"user_id", {"ou_1"}}, {"user_id_type", {"open_id"}}}));
}

// Formats are matched exactly, with no trimming or case folding. An empty format is allowed. With
// Raw set the format is not checked at all, so "xml" passes.
TEST(OutputFormatTest, CheckedBeforeAnyRequest) {
  EXPECT_TRUE(checkOutputFormat({}).has_value());
  for (const char* f : {"json", "yaml", "table"}) {
    EXPECT_TRUE(checkOutputFormat({.Output = f}).has_value()) << f;
  }
  EXPECT_EQ(checkOutputFormat({.Output = "JSON"}).error().text(),
            "unsupported output format \"JSON\"");
  EXPECT_EQ(checkOutputFormat({.Output = " json"}).error().text(),
            "unsupported output format \" json\"");
  EXPECT_TRUE(checkOutputFormat({.Output = "xml", .Raw = true}).has_value());
}

// ---- the request road inside the application ---------------------------------------------------

class RoadAppTest : public BodyTest {
 protected:
  // The "work" profile has a user token but no bot token, which the "no bot token" case needs. Its
  // base URL ends in '/', which the resolved context drops. The case with an empty profile name
  // resolves to "work", so this profile is the current one.
  void SetUp() override {
    BodyTest::SetUp();
    config::Profile work;
    work.Name = "work";
    work.Environment = "prod";
    work.OpenPlatformBaseURL = "https://api.test/";
    work.DefaultIdentity = "user";
    work.Identities.User.Token = config::Token{.AccessToken = "user-tok"};
    auto store = std::make_shared<config::Store>(dir_.path());
    ASSERT_TRUE(store->UpsertProfile(work, true).has_value());
    auto app = New(Options{.Stdout = &out_,
                           .Stderr = &err_,
                           .Logger = &logger_,
                           .Store = store,
                           .Secrets = std::make_shared<config::SecretsStore>(dir_.path())});
    ASSERT_TRUE(app.has_value());
    app_ = std::move(*app);
  }

  base::StringWriter out_;
  base::StringWriter err_;
  base::StringWriter log_;
  // The logger writes into log_, which each test parses back into records.
  base::Logger logger_{&log_};
  std::unique_ptr<App> app_;
};

// Resolution logs one INFO record first. Each failing stage adds one ERROR record with its own
// message, and a success adds nothing.
TEST_F(RoadAppTest, ContextResolutionRecords) {
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    std::string profile;
    std::string identity;
    openplatform::IdentityPolicy policy;
    std::string want_error;  // empty: resolved
    std::string want_msg;    // the ERROR record after the INFO one
    Attrs want_attrs;
  };
  const std::string remedy =
      "bot identity is not authorized; run `tolvane auth login --profile "
      "work --as bot` first";
  const std::vector<Case> cases = {
      {"current profile, default identity", "", "", openplatform::kPolicyAny, "", "", {}},
      {"missing profile",
       "nope",
       "",
       openplatform::kPolicyAny,
       "profile \"nope\" not found",
       "load open platform profile failed",
       {{"profile", "nope"}, {"path", "/p"}, {"error", "profile \"nope\" not found"}}},
      {"unknown identity",
       "",
       "robot",
       openplatform::kPolicyAny,
       "unsupported identity \"robot\"",
       "resolve open platform identity failed",
       {{"profile", "work"},
        {"path", "/p"},
        {"identity", "robot"},
        {"error", "unsupported identity \"robot\""}}},
      {"blank identity is shown as given",
       "work",
       "  ",
       openplatform::kPolicyBotOnly,
       "open platform path \"/p\" only supports --as bot",
       "resolve open platform identity failed",
       {{"profile", "work"},
        {"path", "/p"},
        {"identity", "  "},
        {"error", "open platform path \"/p\" only supports --as bot"}}},
      {"no bot token",
       "",
       " BOT",
       openplatform::kPolicyBotOnly,
       remedy,
       "build open platform request context failed",
       {{"profile", "work"}, {"path", "/p"}, {"identity", "bot"}, {"error", remedy}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // UserID has surrounding blanks so the success case can show it trimmed into CommonQuery.
    commandOptions options{.Profile = c.profile, .Identity = c.identity, .UserID = " ou_1 "};
    auto target = openPlatformClientAndContextForOptions(*app_, options, "/p", c.policy);
    auto records = support::ParseLogRecords(log_.str());
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_EQ(records[0].msg, "resolve open platform request context");
    // The INFO record shows the options as given, with "<current>" and "<default>" for empty ones.
    // In the "no bot token" case it shows " BOT" while the ERROR record shows the resolved "bot".
    EXPECT_EQ(records[0].attrs, (Attrs{{"profile", c.profile.empty() ? "<current>" : c.profile},
                                       {"path", "/p"},
                                       {"identity", c.identity.empty() ? "<default>" : c.identity},
                                       {"policy", openplatform::PolicyName(c.policy)}}));
    if (c.want_error.empty()) {
      ASSERT_TRUE(target.has_value()) << target.error().text();
      EXPECT_EQ(records.size(), 1u);
      EXPECT_EQ(target->context.Identity, "user");
      // The profile's trailing '/' is gone from the base URL.
      EXPECT_EQ(target->context.BaseURL, "https://api.test");
      EXPECT_EQ(target->context.AccessToken, "user-tok");
      EXPECT_EQ(target->context.CommonQuery,
                (base::Query{{"user_id", {"ou_1"}}, {"user_id_type", {"user_id"}}}));
      continue;
    }
    ASSERT_FALSE(target.has_value());
    EXPECT_EQ(target.error().text(), c.want_error);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, "ERROR");
    EXPECT_EQ(records[1].msg, c.want_msg);
    EXPECT_EQ(records[1].attrs, c.want_attrs);
  }
}

// Raw output is the body verbatim with no newline added. An empty body prints nothing in any
// format. Otherwise JSON is re-printed indented by two spaces, with sorted keys, the big integer
// intact and a final newline.
TEST_F(RoadAppTest, Rendering) {
  struct Case {
    commandOptions options;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{.Raw = true}, "{\"b\":1,\n\"a\":2}", "{\"b\":1,\n\"a\":2}"},
      {{.Raw = true}, "", ""},
      {{}, "", ""},
      {{.Output = "yaml"}, "", ""},
      {{},
       "{\"b\":1,\"a\":12345678901234567890}",
       "{\n  \"a\": 12345678901234567890,\n  \"b\": 1\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    out_.clear();
    openplatform::Response response{200, std::nullopt, c.body};
    EXPECT_TRUE(renderOpenPlatformResponse(*app_, c.options, response).has_value());
    EXPECT_EQ(out_.str(), c.want);
  }
}

// runLeaf goes through these stages in order: flag parsing, the positional count, option checks,
// the output format, the profile, then call. Each case breaks one stage while also passing
// --profile nope, so the expected error shows which stage ran first.
TEST_F(RoadAppTest, LeafStopsAtTheFirstFailure) {
  int calls = 0;
  // identityPath builds the path used in the identity-policy check. call counts its invocations
  // and returns a response together with an error, to show the error wins.
  leafSpec spec{
      .valueFlags = {"--page-size"},
      .positionals = 1,
      .usage = "x <id>",
      .checks = {intOption("--page-size")},
      .identityPath = [](const leafInput& in) { return "/p/" + in.positional; },
      .call =
          [&](const openPlatformTarget& target, const leafInput& in) {
            ++calls;
            EXPECT_EQ(target.context.Identity, "user");
            // Checks that runLeaf hands the positional to call without trimming it.
            EXPECT_EQ(in.positional, " 7 ") << "the positional is passed as typed";
            openplatform::CallResult result;
            result.response = {500, std::nullopt, "{\"code\":1}"};
            result.error =
                base::Error("open platform request failed with status 500: {\"code\":1}");
            return result;
          },
  };
  struct Case {
    std::vector<std::string> args;
    std::string want_error;
    int want_calls;
  };
  const std::vector<Case> cases = {
      {{" 7 ", "--bogus"}, "unknown flag \"--bogus\"", 0},
      {{}, "usage: x <id>", 0},
      {{" 7 ", "--page-size", "x", "--profile", "nope"},
       "invalid value for --page-size: \"x\" is not an integer",
       0},
      {{" 7 ", "--output", "xml", "--profile", "nope"}, "unsupported output format \"xml\"", 0},
      {{" 7 ", "--profile", "nope"}, "profile \"nope\" not found", 0},
      {{" 7 "}, "open platform request failed with status 500: {\"code\":1}", 1},
  };
  // Reset between cases, because calls, output and log all accumulate.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_error);
    calls = 0;
    out_.clear();
    log_.clear();
    auto st = runLeaf(*app_, c.args, spec);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.want_error);
    EXPECT_EQ(calls, c.want_calls);
    // Even the call that returned a 500 response body leaves stdout empty.
    EXPECT_EQ(out_.str(), "") << "a failure renders nothing";
    // No log output at all shows that the failing checks ran before the profile was read.
    if (c.want_calls == 0 && !c.want_error.starts_with("profile")) {
      EXPECT_EQ(log_.str(), "") << "option checks come before the profile is read";
    }
  }
}

}  // namespace
}  // namespace tolvane::cli
