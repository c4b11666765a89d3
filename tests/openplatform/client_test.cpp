/*
 * Tests the open platform client made by New. The client resolves a request context from a
 * profile, then checks the method, identity policy, path and headers, merges the query and builds
 * the URL. It sends through a base::http::Client and turns the status and body into a CallResult,
 * logging as it goes. Most tests use ScriptedHttp, which records each request and plays back a
 * head, body chunks and an optional failure at a chosen stage, reaching cases a real server cannot
 * produce. OpenPlatformFakeTest cases go over the real transport to a fake platform. Fixture tests
 * share http_ and log_out_, so they clear http_.sent and log_out_ between cases.
 */
#include "openplatform/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/log.h"
#include "base/secret.h"
#include "base/text.h"
#include "fakes/fake_platform.h"
#include "support/log_records.h"
#include "support/memory.h"
#include "support/silent_listener.h"

namespace tolvane::openplatform {
namespace {

using base::http::FailureStage;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// ---- log records ---------------------------------------------------------------------------

using Record = support::LogRecord;

// Parses log text into records. Any text that is not a record lands in bad and fails the test.
std::vector<Record> ParseRecords(const std::string& text) {
  std::string bad;
  std::vector<Record> records = support::ParseLogRecords(text, &bad);
  EXPECT_EQ(bad, "") << "not a log record";
  return records;
}

// Compares records by level, message and attributes, in order. A count mismatch stops the
// comparison and prints the whole log.
void ExpectRecords(const std::string& log_text, const std::vector<Record>& want) {
  std::vector<Record> got = ParseRecords(log_text);
  ASSERT_EQ(got.size(), want.size()) << log_text;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(got[i].level, want[i].level);
    EXPECT_EQ(got[i].msg, want[i].msg);
    EXPECT_EQ(got[i].attrs, want[i].attrs);
  }
}

// ---- a scripted HTTP client for the cases a real server cannot produce ----------------------

class ScriptedHttp : public base::http::Client {
 public:
  // The defaults answer 200 with "{}", so each test sets only what its case needs.
  int status = 200;
  base::http::Headers headers;
  std::vector<std::string> chunks = {"{}"};
  // kBody/kSink: after the head and the chunks; any other stage: before the head.
  std::optional<base::http::SendError> fail;

  // Filled on every Send call, even one scripted to fail, so an empty list proves the client
  // refused before calling Send.
  std::vector<base::http::Request> sent;
  std::vector<std::string> sent_bodies;

  std::expected<void, base::http::SendError> Send(const base::http::Request& request,
                                                  base::http::ResponseSink& sink) override {
    sent.push_back(request);
    std::string body = request.body;
    // A BodyReader is drained here as a transport would drain it, so the streamed body can be
    // compared. A failed read is recorded as "<read failed>".
    if (request.body_reader != nullptr) {
      auto all = base::ReadAll(*request.body_reader);
      body = all ? *all : "<read failed>";
    }
    sent_bodies.push_back(body);
    // kBody and kSink failures come after the head and every chunk have reached the sink; any
    // other stage fails before the sink hears anything.
    bool after_body =
        fail && (fail->stage == FailureStage::kBody || fail->stage == FailureStage::kSink);
    if (fail && !after_body) return std::unexpected(*fail);
    base::http::ResponseHead head{status, headers};
    // A sink that refuses the head or a chunk is reported as a kSink failure carrying the sink's
    // own error.
    if (auto st = sink.OnHead(head); !st) {
      return std::unexpected(base::http::SendError{FailureStage::kSink, st.error()});
    }
    for (const std::string& chunk : chunks) {
      if (auto st = sink.OnBody(chunk); !st) {
        return std::unexpected(base::http::SendError{FailureStage::kSink, st.error()});
      }
    }
    // A late scripted failure is returned only after the whole body has been delivered, so the
    // client sees a full head and body and then an error.
    if (fail) return std::unexpected(*fail);
    return {};
  }
};

// Counts its closes; reads from a string.
class ClosingReader : public base::ReadCloser {
 public:
  explicit ClosingReader(std::string data) : reader_(std::move(data)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t len) override {
    return reader_.Read(buf, len);
  }
  // Close only counts and returns success, so tests can assert that the client closes each body
  // exactly once.
  base::Status Close() override {
    ++closes;
    return {};
  }
  int closes = 0;

 private:
  base::StringReader reader_;
};

// Fails every write after limit bytes; records how the body arrived.
class LimitedWriter : public base::Writer {
 public:
  explicit LimitedWriter(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  // A write that would pass the limit fails whole, writing nothing. With limit 15, a 10-byte write
  // succeeds and the next 10-byte write fails, leaving written at 10.
  base::Status Write(std::string_view data) override {
    // writes counts attempts, including the failing one, so zero means the writer was never
    // offered anything.
    ++writes;
    if (written + data.size() > limit_) return base::Fail("disk full");
    written += data.size();
    // The largest single write, used to show that a download was copied in pieces rather than in
    // one block.
    largest = std::max(largest, data.size());
    return {};
  }
  std::size_t writes = 0;
  std::size_t written = 0;
  std::size_t largest = 0;

 private:
  std::size_t limit_;
};

// A token valid for an hour, far longer than any test runs.
config::Token ValidToken(std::string access) {
  config::Token t;
  t.AccessToken = std::move(access);
  t.Expiry = base::Time::Now().AddSeconds(3600);
  return t;
}

// A context built directly, with no provider. Its token tok-123 is the one expected in
// Authorization headers, and tests change its fields to reach each rule.
RequestContext Context(std::string identity = "user", std::string base_url = "https://api.test") {
  RequestContext rc;
  rc.Profile.Name = "default";
  rc.Identity = std::move(identity);
  rc.BaseURL = std::move(base_url);
  rc.AccessToken = "tok-123";
  return rc;
}

Request Get(std::string path) {
  Request req;
  req.Method = "GET";
  req.Path = std::move(path);
  return req;
}

class OpenPlatformClientTest : public ::testing::Test {
 protected:
  // Member order matters: log_out_ must exist before logger_ takes its address, and http_ and
  // logger_ before New receives theirs.
  base::StringWriter log_out_;
  base::Logger logger_{&log_out_};
  ScriptedHttp http_;
  std::shared_ptr<Client> client_ = New(&http_, &logger_);
};

// ---- request context ------------------------------------------------------------------------

TEST(ProfileAuthProviderTest, Resolve) {
  // Each case starts from a profile named work in environment prod, with valid user and bot tokens
  // and a base URL ending in a slash, and changes one thing.
  struct Case {
    std::string name;
    std::function<void(config::Profile&)> setup;
    std::string identity;
    std::string want_error;  // empty: success
    std::string want_identity = "";
    std::string want_base = "";
    std::string want_token = "";
  };
  const std::vector<Case> cases = {
      {"requested identity wins", [](auto&) {}, "bot", "", "bot", "https://api.test", "bot-tok"},
      {"profile default", [](auto& p) { p.DefaultIdentity = "bot"; }, "", "", "bot",
       "https://api.test", "bot-tok"},
      {"user when nothing is set", [](auto&) {}, "", "", "user", "https://api.test", "user-tok"},
      {"trailing slashes removed", [](auto& p) { p.OpenPlatformBaseURL = "https://api.test/x//"; },
       "user", "", "user", "https://api.test/x", "user-tok"},
      {"surrounding blanks kept", [](auto& p) { p.OpenPlatformBaseURL = " https://api.test/ "; },
       "user", "", "user", " https://api.test/ ", "user-tok"},
      {"zero expiry never expires", [](auto& p) { p.Identities.User.Token->Expiry = {}; }, "user",
       "", "user", "https://api.test", "user-tok"},
      {"access token unchanged",
       [](auto& p) { p.Identities.User.Token->AccessToken = " spaced tok "; }, "user", "", "user",
       "https://api.test", " spaced tok "},
      {"blank base url", [](auto& p) { p.OpenPlatformBaseURL = " \t"; }, "user",
       "open platform base url is not configured; run `tolvane config add --env prod --name "
       "work` first"},
      {"blank base url and environment",
       [](auto& p) {
         p.OpenPlatformBaseURL = "";
         p.Environment = "  ";
       },
       "user",
       "open platform base url is not configured; run `tolvane config add --env dev --name "
       "work` first"},
      {"base url checked before identity", [](auto& p) { p.OpenPlatformBaseURL = ""; }, "admin",
       "open platform base url is not configured; run `tolvane config add --env prod --name "
       "work` first"},
      {"unknown identity", [](auto&) {}, "admin", "unsupported identity \"admin\""},
      {"identity not trimmed", [](auto&) {}, " user", "unsupported identity \" user\""},
      {"identity not lower-cased", [](auto&) {}, "Bot", "unsupported identity \"Bot\""},
      {"missing token", [](auto& p) { p.Identities.Bot.Token.reset(); }, "bot",
       "bot identity is not authorized; run `tolvane auth login --profile work --as bot` first"},
      {"blank token", [](auto& p) { p.Identities.User.Token->AccessToken = " \n"; }, "",
       "user identity is not authorized; run `tolvane auth login --profile work --as user` "
       "first"},
      {"expired token",
       [](auto& p) { p.Identities.User.Token->Expiry = base::Time::Now().AddSeconds(-2); }, "user",
       "user identity token expired; run `tolvane auth login --profile work --as user` again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Profile profile;
    profile.Name = "work";
    profile.Environment = "prod";
    profile.OpenPlatformBaseURL = "https://api.test/";
    profile.Identities.User.Token = ValidToken("user-tok");
    profile.Identities.Bot.Token = ValidToken("bot-tok");
    c.setup(profile);
    ProfileAuthProvider provider;
    // The provider is default-constructed per case, so no state carries over between cases.
    auto rc = provider.Resolve(profile, c.identity);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(rc.has_value());
      EXPECT_EQ(rc.error().text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(rc.has_value()) << rc.error().text();
    EXPECT_EQ(rc->Identity, c.want_identity);
    EXPECT_EQ(rc->BaseURL, c.want_base);
    EXPECT_EQ(rc->AccessToken, c.want_token);
    EXPECT_EQ(rc->Profile.Name, "work");
    // The context's profile keeps the raw base URL; only BaseURL is normalized.
    EXPECT_EQ(rc->Profile.OpenPlatformBaseURL, profile.OpenPlatformBaseURL);
    // This provider adds no common query parameters.
    EXPECT_TRUE(rc->CommonQuery.empty());
  }
}

// Fails for the identity "none" and otherwise marks the identity with '!', so the test can tell
// the client's answer came from this provider.
class FixedProvider : public AuthProvider {
 public:
  base::Result<RequestContext> Resolve(const config::Profile& profile,
                                       const config::IdentityKind& identity) override {
    if (identity == "none") return base::Fail("no context");
    RequestContext rc;
    rc.Profile = profile;
    rc.Identity = identity + "!";
    return rc;
  }
};

TEST(OpenPlatformContextTest, RequestContextAsksTheProvider) {
  auto client = New(nullptr, nullptr, std::make_shared<FixedProvider>());
  config::Profile profile;
  profile.Name = "p";
  auto rc = client->RequestContext(profile, "bot");
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(rc->Identity, "bot!");
  EXPECT_EQ(rc->Profile.Name, "p");
  // A provider's failure comes back unchanged.
  EXPECT_EQ(client->RequestContext(profile, "none").error().text(), "no context");

  // Without a provider the profile's own tokens are used.
  auto defaults = New(nullptr, nullptr);
  // Without a provider the default checks the empty profile's base URL first, and its blank
  // environment makes the message suggest dev.
  EXPECT_EQ(defaults->RequestContext(profile, "").error().text(),
            "open platform base url is not configured; run `tolvane config add --env dev --name "
            "p` first");
}

// A token the profile stores that is longer than the limit is refused before the run learns it as
// a secret and before any request carries it, naming the profile and the login that replaces it;
// the other identity's tokens are not looked at. A context made by hand is held to the limit when
// it is used.
TEST_F(OpenPlatformClientTest, TokensLongerThanTheLimitAreRefusedBeforeTheyAreLearnt) {
  // The error texts show kMaxSecretBytes as 16384; over is one byte longer.
  const std::string at_limit(base::kMaxSecretBytes, 'k');
  const std::string over(base::kMaxSecretBytes + 1, 'q');
  struct Case {
    std::string name;
    std::string identity;
    std::function<void(config::Profile&)> store;
    std::string error;  // empty: accepted
  };
  // Only the tokens of the identity asked for are checked. A refresh token is held to the limit
  // too, though only the access token is sent.
  const std::vector<Case> cases = {
      {"user access token", "user",
       [&](config::Profile& p) { p.Identities.User.Token->AccessToken = over; },
       "user access token stored in profile \"work\" is too long (16385 bytes; at most 16384); "
       "run `tolvane auth login --profile work --as user` again"},
      {"bot refresh token beside a good access token", "bot",
       [&](config::Profile& p) { p.Identities.Bot.Token->RefreshToken = over; },
       "bot refresh token stored in profile \"work\" is too long (16385 bytes; at most 16384); "
       "run `tolvane auth login --profile work --as bot` again"},
      {"the other identity's token", "user",
       [&](config::Profile& p) { p.Identities.Bot.Token->AccessToken = over; }, ""},
      {"both tokens at the limit", "user",
       [&](config::Profile& p) {
         p.Identities.User.Token->AccessToken = at_limit;
         p.Identities.User.Token->RefreshToken = at_limit;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A logger and client per case, so the mask reflects only what this case learnt.
    base::StringWriter out;
    base::Logger logger(&out);
    auto client = New(&http_, &logger);
    config::Profile profile;
    profile.Name = "work";
    profile.OpenPlatformBaseURL = "https://api.test";
    profile.Identities.User.Token = ValidToken("user-tok");
    profile.Identities.Bot.Token = ValidToken("bot-tok");
    c.store(profile);
    auto rc = client->RequestContext(profile, c.identity);
    // An accepted context ends the case; its tokens' sending is covered by the limit checks at the
    // end.
    if (c.error.empty()) {
      ASSERT_TRUE(rc.has_value()) << rc.error().text();
      continue;
    }
    ASSERT_FALSE(rc.has_value());
    EXPECT_EQ(rc.error().text(), c.error);
    // Tokens are checked before they are learnt, so the mask leaves the over-long text untouched.
    EXPECT_EQ(logger.secrets().Mask()->Apply(over), over) << "the over-long token was learnt";

    // The same profile in a context made without RequestContext: nothing is sent with it.
    RequestContext made = Context(c.identity);
    // Do checks the profile's stored tokens for the context's identity again. The same error
    // therefore comes back even though RequestContext was never called for this context.
    made.Profile = profile;
    CallResult result = client->Do(made, Get("/open-apis/a"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->text(), c.error);
    EXPECT_EQ(logger.secrets().Mask()->Apply(over), over);
  }
  // A context's own access token, stored nowhere.
  RequestContext made = Context("user");
  // A context's own token is refused with a shorter message that names no profile, and it is
  // refused before Send.
  made.AccessToken = over;
  CallResult result = client_->Do(made, Get("/open-apis/a"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->text(), "user access token is too long (16385 bytes; at most 16384)");
  EXPECT_EQ(logger_.secrets().Mask()->Apply(over), over);
  EXPECT_TRUE(http_.sent.empty());

  // At the limit it is sent.
  made.AccessToken = at_limit;
  // A token exactly at the limit goes out whole in the Authorization header.
  ASSERT_TRUE(client_->Do(made, Get("/open-apis/a")).ok());
  ASSERT_EQ(http_.sent.size(), 1u);
  EXPECT_EQ(http_.sent[0].headers.Get("Authorization"), "Bearer " + at_limit);
}

// ---- method, policy, query, URL and headers -------------------------------------------------

TEST_F(OpenPlatformClientTest, MethodIsTrimmedAndUpperCased) {
  Request req = Get("/open-apis/a");
  // Blanks of any kind are trimmed and the method upper-cased before sending.
  req.Method = " \tpatch\n";
  auto result = client_->Do(Context(), req);
  ASSERT_TRUE(result.ok()) << result.error->text();
  ASSERT_EQ(http_.sent.size(), 1u);
  EXPECT_EQ(http_.sent[0].method, "PATCH");
}

// Missing inputs fail before anything is logged. A stream call with no writer fails first, then a
// blank method, even where the path or the bot identity would fail a later check.
TEST_F(OpenPlatformClientTest, EarlyFailuresLogAndSendNothing) {
  struct Case {
    std::string name;
    bool stream;
    std::string method;
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"blank method", false, " \t ", "/open-apis/contract/v1/mcp/x",
       "open platform request method is required"},
      {"blank stream method", true, "", "/open-apis/a", "open platform request method is required"},
      {"stream writer checked first", true, "", "relative",
       "open platform stream writer is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_out_.clear();
    Request req = Get(c.path);
    req.Method = c.method;
    // The policy check would fail for a bot on the tool path, but the method comes first.
    LimitedWriter w;
    // Only the case expecting the writer error passes a null writer; the others pass w, so the
    // method check is the one that fails.
    base::Writer* writer = c.want.find("writer") == std::string::npos ? &w : nullptr;
    CallResult result = c.stream ? client_->DoStream(Context("bot"), req, writer)
                                 : client_->Do(Context("bot"), req);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->text(), c.want);
    EXPECT_EQ(log_out_.str(), "");
  }
  EXPECT_TRUE(http_.sent.empty());
}

// The mcp path with no policy set accepts only user; the plain path accepts any identity. An
// explicit policy replaces the derived one. Identities are compared exactly, so "User" is not
// user, and admin passes wherever any is allowed.
TEST_F(OpenPlatformClientTest, IdentityPolicies) {
  const std::string mcp = "/open-apis/contract/v1/mcp/contracts/search";
  const std::string plain = "/open-apis/contract/v1/contracts/search";
  struct Case {
    std::string identity;
    std::optional<IdentityPolicy> policy;
    std::string path;
    std::string want_error;  // empty: sent
  };
  const std::vector<Case> cases = {
      {"user", std::nullopt, mcp, ""},
      {"bot", std::nullopt, mcp, "open platform path \"" + mcp + "\" only supports --as user"},
      {"bot", kPolicyAny, mcp, ""},
      {"bot", std::nullopt, plain, ""},
      {"admin", std::nullopt, plain, ""},
      {"admin", kPolicyAny, plain, ""},
      {"bot", kPolicyBotOnly, plain, ""},
      {"user", kPolicyBotOnly, plain,
       "open platform path \"" + plain + "\" only supports --as bot"},
      {"user", kPolicyUserOnly, plain, ""},
      {"bot", kPolicyUserOnly, plain,
       "open platform path \"" + plain + "\" only supports --as user"},
      {"User", kPolicyUserOnly, plain,
       "open platform path \"" + plain + "\" only supports --as user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity + " " + (c.policy ? PolicyName(*c.policy) : "") + " " + c.path);
    log_out_.clear();
    http_.sent.clear();
    Request req = Get(c.path);
    // A lower-case method shows that the records carry the upper-cased one.
    req.Method = "post";
    req.IdentityPolicy = c.policy;
    CallResult result = client_->Do(Context(c.identity), req);
    if (c.want_error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error->text();
      EXPECT_EQ(http_.sent.size(), 1u);
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->text(), c.want_error);
    // Rejected before sending, the result has no status, so StatusCode stays 0.
    EXPECT_EQ(result.response.StatusCode, 0);
    EXPECT_TRUE(http_.sent.empty());
    // A rejection writes exactly one ERROR record and no started record.
    ExpectRecords(log_out_.str(), {{"ERROR",
                                    "open platform identity policy rejected",
                                    {{"method", "POST"},
                                     {"path", c.path},
                                     {"identity", c.identity},
                                     {"error", c.want_error}}}});
  }
}

// A stream call's policy rejection uses the same record message as a plain call.
TEST_F(OpenPlatformClientTest, StreamPolicyRecordKeepsItsMessage) {
  LimitedWriter w;
  Request req = Get("/open-apis/x");
  req.IdentityPolicy = kPolicyBotOnly;
  CallResult result = client_->DoStream(Context("user"), req, &w);
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(ParseRecords(log_out_.str()).size(), 1u);
  EXPECT_EQ(ParseRecords(log_out_.str())[0].msg, "open platform identity policy rejected");
}

// The context's common query is merged with the request's. Names come out sorted and values keep
// their order. For user-only requests the request's value for a shared name wins, and a name held
// with no values removes it entirely. With any, given or derived, the common values win.
TEST_F(OpenPlatformClientTest, QueryMerge) {
  // The space in "u 1" goes out as '+'.
  const base::Query common = {{"user_id_type", {"user_id"}}, {"user_id", {"u 1"}}};
  struct Case {
    std::string name;
    std::optional<IdentityPolicy> policy;
    base::Query query;
    base::Query common;
    std::string want_url;
  };
  // With neither common nor request values, no '?' is added.
  const std::string base = "https://api.test/open-apis/a";
  const std::vector<Case> cases = {
      {"both empty", std::nullopt, {}, {}, base},
      {"sorted names, values in order",
       std::nullopt,
       {{"b", {"2"}}},
       {{"a", {"1", "3"}}},
       base + "?a=1&a=3&b=2"},
      {"user_only keeps the request's values",
       kPolicyUserOnly,
       {{"user_id_type", {"open_id"}}},
       common,
       base + "?user_id=u+1&user_id_type=open_id"},
      {"user_only keeps a name held with no values",
       kPolicyUserOnly,
       {{"user_id_type", {}}},
       common,
       base + "?user_id=u+1"},
      {"any lets the common values win",
       kPolicyAny,
       {{"user_id_type", {"open_id"}}},
       common,
       base + "?user_id=u+1&user_id_type=user_id"},
      {"derived any lets the common values win",
       std::nullopt,
       {{"user_id_type", {"a", "b"}}},
       common,
       base + "?user_id=u+1&user_id_type=user_id"},
      {"request only, escaped",
       std::nullopt,
       {{"q", {"a b&c=d/é"}}},
       {},
       base + "?q=a+b%26c%3Dd%2F%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http_.sent.clear();
    Request req = Get("/open-apis/a");
    req.IdentityPolicy = c.policy;
    req.Query = c.query;
    RequestContext rc = Context();
    rc.CommonQuery = c.common;
    // Each call merges afresh, so the fixture's earlier requests do not affect this URL.
    CallResult result = client_->Do(rc, req);
    ASSERT_TRUE(result.ok()) << result.error->text();
    ASSERT_EQ(http_.sent.size(), 1u);
    EXPECT_EQ(http_.sent[0].url, c.want_url);
  }
}

// Only the base URL's scheme, host and port are used; its path, query and trailing slashes are
// dropped. The path's query and fragment are dropped and dot segments resolved, but the result
// must stay under the lower-case /open-apis/ prefix. Escapes given in the path survive, while new
// bytes such as the space are escaped. User information in a base URL appears as xxxxx in errors.
TEST_F(OpenPlatformClientTest, URLs) {
  // The one message shared by every refused path shape. Parse failures instead begin with a parse
  // prefix and carry a cause.
  const std::string relative = "open platform path must be a relative /open-apis/ path";
  struct Case {
    std::string base;
    std::string path;
    std::string want;  // the URL sent, or the error text (a prefix for parse errors)
    bool error = false;
  };
  const std::vector<Case> cases = {
      {"https://api.test", "/open-apis/a/b", "https://api.test/open-apis/a/b"},
      {"https://api.test/prefix/", "/open-apis/a/b", "https://api.test/open-apis/a/b"},
      {"https://api.test:8443//", "/open-apis/a/b", "https://api.test:8443/open-apis/a/b"},
      {"https://api.test?x=1", "/open-apis/a", "https://api.test/open-apis/a"},
      {"https://api.test", "/open-apis/a?dropped=1", "https://api.test/open-apis/a"},
      {"https://api.test", "/open-apis/a#frag", "https://api.test/open-apis/a"},
      {"https://api.test", "/open-apis/./a/../b", "https://api.test/open-apis/b"},
      {"https://api.test", "/open-apis/c/a%2Fb", "https://api.test/open-apis/c/a%2Fb"},
      // Given escapes survive beside bytes escaped now, so the checked path is the sent one.
      {"https://api.test", "/open-apis/f/x%2F..%2F..%2Fadmin%2Fsecret z",
       "https://api.test/open-apis/f/x%2F..%2F..%2Fadmin%2Fsecret%20z"},
      {"https://api.test", "open-apis/a", relative, true},
      {"https://api.test", " /open-apis/a", relative, true},
      {"https://api.test", "/open-apis", relative, true},
      {"https://api.test", "/Open-Apis/a", relative, true},
      {"https://api.test", "/open-apis/a?next=http://evil", relative, true},
      {"https://api.test", "https://evil/open-apis/a", relative, true},
      {"https://api.test", "//evil.test/open-apis/a", relative, true},
      {"https://api.test", "/open-apis/../admin", relative, true},
      {"https://api.test", "/open-apis/a/../../admin", relative, true},
      {"https://api.test", "/open-apis/..", relative, true},
      {"https://api.test", "/open-apis/a%zz", "parse open platform path: ", true},
      {"https://api.test", "/open-apis/a\r\nX-Evil: 1", "parse open platform path: ", true},
      {"http://[::1", "/open-apis/a", "parse open platform base url: ", true},
      {"http://u:PW@h:1x", "/open-apis/a",
       R"(parse open platform base url: invalid URL "http://xxxxx@h:1x": port "1x" is not a )"
       R"(number)",
       true},
      // A hand-edited password holding "#" breaks the URL; the error still hides it.
      {"https://u:se#cret-pw@h/", "/open-apis/a",
       R"(parse open platform base url: invalid URL "https://xxxxx@h": invalid user information; )"
       R"(percent-encode any "#", "/", "?" or "%" in it)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.path);
    http_.sent.clear();
    log_out_.clear();
    CallResult result = client_->Do(Context("user", c.base), Get(c.path));
    if (!c.error) {
      ASSERT_TRUE(result.ok()) << result.error->text();
      ASSERT_EQ(http_.sent.size(), 1u);
      EXPECT_EQ(http_.sent[0].url, c.want);
      continue;
    }
    ASSERT_FALSE(result.ok());
    // Errors are matched by prefix, since a parse error's tail comes from the URL parser.
    EXPECT_TRUE(result.error->text().starts_with(c.want)) << result.error->text();
    if (c.want.ends_with(": ")) {
      // An expected text ending in ": " wraps a parser error, which is kept as the cause.
      EXPECT_NE(result.error->cause(), nullptr);
    }
    EXPECT_TRUE(http_.sent.empty());
    EXPECT_EQ(log_out_.str(), "") << "URL errors are not logged";
  }
}

TEST_F(OpenPlatformClientTest, Headers) {
  struct Case {
    std::string name;
    bool stream = false;
    std::vector<std::pair<std::string, std::string>> given;
    std::string body;
    bool body_reader = false;
    std::map<std::string, std::vector<std::string>> want;
  };
  const std::vector<Case> cases = {
      {"defaults without body",
       false,
       {},
       "",
       false,
       {{"Authorization", {"Bearer tok-123"}}, {"Accept", {"application/json"}}}},
      {"json body gets a content type",
       false,
       {},
       "{\"a\":1}",
       false,
       {{"Authorization", {"Bearer tok-123"}},
        {"Accept", {"application/json"}},
        {"Content-Type", {"application/json"}}}},
      {"caller's authorization and accept stay",
       false,
       {{"authorization", "Custom abc"}, {"Accept", "text/csv"}, {"X-Trace", "1"}},
       "",
       false,
       {{"Authorization", {"Custom abc"}}, {"Accept", {"text/csv"}}, {"X-Trace", {"1"}}}},
      {"empty values are replaced",
       false,
       {{"Authorization", ""}, {"Accept", ""}},
       "",
       false,
       {{"Authorization", {"Bearer tok-123"}}, {"Accept", {"application/json"}}}},
      {"caller's content type stays",
       false,
       {{"Content-Type", "text/plain"}},
       "hi",
       false,
       {{"Authorization", {"Bearer tok-123"}},
        {"Accept", {"application/json"}},
        {"Content-Type", {"text/plain"}}}},
      {"streamed body gets no default content type",
       false,
       {},
       "ignored",
       true,
       {{"Authorization", {"Bearer tok-123"}}, {"Accept", {"application/json"}}}},
      {"stream accepts anything",
       true,
       {},
       "",
       false,
       {{"Authorization", {"Bearer tok-123"}}, {"Accept", {"*/*"}}}},
      {"tab inside a value is allowed",
       false,
       {{"X-Note", "a\tb"}},
       "",
       false,
       {{"Authorization", {"Bearer tok-123"}},
        {"Accept", {"application/json"}},
        {"X-Note", {"a\tb"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http_.sent.clear();
    http_.sent_bodies.clear();
    Request req = Get("/open-apis/a");
    req.Method = "POST";
    for (const auto& [name, value] : c.given) req.Headers.Add(name, value);
    // A copy of the caller's headers, to show that the client edits its own copy and leaves req
    // untouched.
    const base::http::Headers before = req.Headers;
    req.Body = c.body;
    base::StringReader reader("streamed");
    // A BodyReader takes precedence: the Body text "ignored" is not what is sent.
    if (c.body_reader) req.BodyReader = &reader;
    LimitedWriter w;
    CallResult result =
        c.stream ? client_->DoStream(Context(), req, &w) : client_->Do(Context(), req);
    ASSERT_TRUE(result.ok()) << result.error->text();
    ASSERT_EQ(http_.sent.size(), 1u);
    // map() is keyed by canonical names, so the caller's "authorization" is compared as
    // Authorization.
    EXPECT_EQ(http_.sent[0].headers.map(), c.want);
    EXPECT_EQ(req.Headers.map(), before.map());
    EXPECT_EQ(http_.sent_bodies[0], c.body_reader ? "streamed" : c.body);
  }
}

// CR, LF, NUL or DEL in the token or a header value, and LF in a name, fail the build before Send
// on both plain and stream calls; a tab does not.
TEST_F(OpenPlatformClientTest, ControlCharactersInHeadersAreRefusedBeforeSending) {
  struct Case {
    std::string name;
    std::string token;
    std::pair<std::string, std::string> header;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"token with CRLF", "tok\r\nX-Evil: 1", {}, "Authorization"},
      {"token with LF", "tok\nX-Evil: 1", {}, "Authorization"},
      {"token with NUL", std::string("tok\0x", 5), {}, "Authorization"},
      {"value with CR", "tok", {"X-Trace", "a\rb"}, "X-Trace"},
      {"value with DEL", "tok", {"X-Trace", "a\x7f"}, "X-Trace"},
      {"token with DEL", "tok\x7f", {}, "Authorization"},
      {"name with LF", "tok", {"X-A\nX-B", "v"}, base::http::Headers::Canonical("X-A\nX-B")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool stream : {false, true}) {
      http_.sent.clear();
      log_out_.clear();
      RequestContext rc = Context();
      rc.AccessToken = c.token;
      Request req = Get("/open-apis/a");
      if (!c.header.first.empty()) req.Headers.Add(c.header.first, c.header.second);
      LimitedWriter w;
      CallResult result = stream ? client_->DoStream(rc, req, &w) : client_->Do(rc, req);
      ASSERT_FALSE(result.ok());
      // The cause names the header canonically and in quotes; the result's text adds the build
      // prefix.
      const std::string cause = "invalid header field value for " + base::Quote(c.want);
      EXPECT_EQ(result.error->text(), "build open platform request: " + cause);
      ASSERT_NE(result.error->cause(), nullptr);
      EXPECT_EQ(result.error->cause()->text(), cause);
      EXPECT_TRUE(http_.sent.empty());
      const std::string prefix = stream ? "open platform stream request" : "open platform request";
      // These checks come after the started record, unlike URL errors, so a started record and a
      // build failure are both written.
      ExpectRecords(log_out_.str(),
                    {{"INFO",
                      prefix + " started",
                      {{"method", "GET"}, {"path", "/open-apis/a"}, {"identity", "user"}}},
                     {"ERROR",
                      stream ? "build open platform stream request failed"
                             : "build open platform request failed",
                      {{"method", "GET"}, {"path", "/open-apis/a"}, {"error", cause}}}});
    }
  }
  // A tab is ordinary white space inside a value.
  http_.sent.clear();
  Request req = Get("/open-apis/a");
  req.Headers.Add("X-Trace", "a\tb");
  CallResult result = client_->Do(Context(), req);
  ASSERT_TRUE(result.ok()) << result.error->text();
  ASSERT_EQ(http_.sent.size(), 1u);
  EXPECT_EQ(http_.sent[0].headers.Get("X-Trace"), "a\tb");
}

// ---- statuses and failures ------------------------------------------------------------------

TEST_F(OpenPlatformClientTest, StatusesAndSnippets) {
  // Two leading blanks, 4095 'a', then the two-byte é. Trimming drops the blanks, and the
  // 4096-byte cut keeps 4095 'a' plus é's first byte \xC3. The cut therefore counts bytes, not
  // characters.
  const std::string long_body(10000, 'e');
  const std::string multibyte = "  " + std::string(4095, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    int status;
    std::string body;
    std::string want_error;  // empty: success
  };
  // Any status from 200 to 299 succeeds; 199 and 300 fail. The snippet is the body trimmed and cut
  // to 4096 bytes, and a blank body leaves no ": " in the message.
  const std::vector<Case> cases = {
      {200, "{\"ok\":true}", ""},
      {204, "", ""},
      {299, "x", ""},
      {199, "", "open platform request failed with status 199"},
      {300, "moved", "open platform request failed with status 300: moved"},
      {404, "  not found \n", "open platform request failed with status 404: not found"},
      {502, " \n\t ", "open platform request failed with status 502"},
      {500, long_body,
       "open platform request failed with status 500: " + long_body.substr(0, 4096)},
      {500, multibyte,
       "open platform request failed with status 500: " + std::string(4095, 'a') + "\xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    for (bool stream : {false, true}) {
      log_out_.clear();
      http_.status = c.status;
      http_.headers = {};
      http_.headers.Add("X-Request-Id", "r1");
      // Deliver the body in pieces, as a network would.
      http_.chunks.clear();
      // Chunks of 3000 bytes: the 10000-byte body arrives as 3000, 3000, 3000 and 1000.
      for (std::size_t i = 0; i < c.body.size(); i += 3000)
        http_.chunks.push_back(c.body.substr(i, 3000));
      LimitedWriter w;
      CallResult result = stream ? client_->DoStream(Context(), Get("/open-apis/a"), &w)
                                 : client_->Do(Context(), Get("/open-apis/a"));
      EXPECT_EQ(result.response.StatusCode, c.status);
      // Head headers are returned on success and failure alike.
      ASSERT_TRUE(result.response.Header.has_value());
      EXPECT_EQ(result.response.Header->Get("X-Request-Id"), "r1");
      const std::string prefix = stream ? "open platform stream request" : "open platform request";
      if (c.want_error.empty()) {
        EXPECT_TRUE(result.ok()) << result.error->text();
        // A successful stream sends the body to the writer and leaves Body empty; a plain call
        // keeps it in Body and writes nothing.
        EXPECT_EQ(result.response.Body, stream ? "" : c.body);
        EXPECT_EQ(w.written, stream ? c.body.size() : 0u);
        ExpectRecords(log_out_.str(),
                      {{"INFO",
                        prefix + " started",
                        {{"method", "GET"}, {"path", "/open-apis/a"}, {"identity", "user"}}},
                       {"INFO",
                        prefix + " completed",
                        {{"method", "GET"},
                         {"path", "/open-apis/a"},
                         {"status_code", std::to_string(c.status)}}}});
        continue;
      }
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error->text(), c.want_error);
      EXPECT_EQ(result.response.Body, c.body) << "the whole error body is returned";
      EXPECT_EQ(w.writes, 0u) << "an error body never reaches the writer";
      ExpectRecords(log_out_.str(),
                    {{"INFO",
                      prefix + " started",
                      {{"method", "GET"}, {"path", "/open-apis/a"}, {"identity", "user"}}},
                     {"ERROR",
                      prefix + " failed",
                      {{"method", "GET"},
                       {"path", "/open-apis/a"},
                       {"status_code", std::to_string(c.status)},
                       {"error", c.want_error}}}});
    }
  }
}

// Maps each scripted failure stage to its error prefix and record. Only a stream whose head
// arrived keeps the status and headers; a plain call's body failure keeps neither, though
// ScriptedHttp delivered the head first. A stream body failure on a 2xx head counts as a copy
// failure, and on an error status as a read failure.
TEST_F(OpenPlatformClientTest, SendFailures) {
  struct Case {
    std::string name;
    bool stream;
    FailureStage stage;
    int status;  // of the head, when the failure comes after it
    std::string want_error;
    std::string want_msg;
    bool want_head;  // status and headers filled
  };
  const std::vector<Case> cases = {
      {"build", false, FailureStage::kBuild, 200, "build open platform request: boom",
       "build open platform request failed", false},
      {"transport", false, FailureStage::kTransport, 200, "perform open platform request: boom",
       "perform open platform request failed", false},
      {"request body", false, FailureStage::kRequest, 200, "perform open platform request: boom",
       "perform open platform request failed", false},
      {"body", false, FailureStage::kBody, 200, "read open platform response: boom",
       "read open platform response failed", false},
      {"error body", false, FailureStage::kBody, 500, "read open platform response: boom",
       "read open platform response failed", false},
      {"stream build", true, FailureStage::kBuild, 200, "build open platform request: boom",
       "build open platform stream request failed", false},
      {"stream transport", true, FailureStage::kTransport, 200,
       "perform open platform request: boom", "perform open platform stream request failed", false},
      {"stream body", true, FailureStage::kBody, 200, "copy open platform response: boom",
       "copy open platform stream response failed", true},
      {"stream error body", true, FailureStage::kBody, 503, "read open platform response: boom",
       "read open platform stream error response failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_out_.clear();
    http_.status = c.status;
    http_.headers = {};
    http_.headers.Add("X-Request-Id", "r1");
    http_.chunks = {"part"};
    // Set for every case, so each case overwrites the previous case's failure.
    http_.fail = base::http::SendError{c.stage, base::Error("boom")};
    LimitedWriter w;
    CallResult result = c.stream ? client_->DoStream(Context(), Get("/open-apis/a"), &w)
                                 : client_->Do(Context(), Get("/open-apis/a"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->text(), c.want_error);
    ASSERT_NE(result.error->cause(), nullptr);
    EXPECT_EQ(result.error->cause()->text(), "boom");
    EXPECT_EQ(result.response.StatusCode, c.want_head ? c.status : 0);
    EXPECT_EQ(result.response.Header.has_value(), c.want_head);
    EXPECT_EQ(result.response.Body, "");
    const std::string started =
        c.stream ? "open platform stream request started" : "open platform request started";
    // The record's error attribute is the cause's text alone, without the prefix.
    ExpectRecords(
        log_out_.str(),
        {{"INFO", started, {{"method", "GET"}, {"path", "/open-apis/a"}, {"identity", "user"}}},
         {"ERROR", c.want_msg, {{"method", "GET"}, {"path", "/open-apis/a"}, {"error", "boom"}}}});
  }
}

// Writer limit 15 against chunks of 10: the first chunk is written, the second fails whole, and
// the third is never offered. The head's status stays in the result.
TEST_F(OpenPlatformClientTest, StreamWriterFailureKeepsWhatWasWritten) {
  http_.chunks = {"0123456789", "abcdefghij", "never"};
  LimitedWriter w(15);
  CallResult result = client_->DoStream(Context(), Get("/open-apis/file"), &w);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->text(), "copy open platform response: disk full");
  EXPECT_EQ(result.error->cause()->text(), "disk full");
  EXPECT_EQ(result.response.StatusCode, 200);
  EXPECT_TRUE(result.response.Header.has_value());
  EXPECT_EQ(result.response.Body, "");
  EXPECT_EQ(w.written, 10u);
  auto records = ParseRecords(log_out_.str());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].msg, "copy open platform stream response failed");
  EXPECT_EQ(records[1].attrs,
            (Attrs{{"method", "GET"}, {"path", "/open-apis/file"}, {"error", "disk full"}}));
}

// The BodyReader is closed exactly once on every road: success, stream success, a missing writer,
// refusal by method, policy, path or header, and a transport failure. ScriptedHttp drains but
// never closes it, so each close counted here is the client's.
TEST_F(OpenPlatformClientTest, StreamedBodyIsClosedWhateverTheOutcome) {
  struct Case {
    std::string name;
    std::function<void(Request&, RequestContext&)> setup;
    bool stream = false;
    bool no_writer = false;
    bool transport_fails = false;
  };
  const std::vector<Case> cases = {
      {"success", [](Request&, RequestContext&) {}},
      {"stream success", [](Request&, RequestContext&) {}, true},
      {"no writer", [](Request&, RequestContext&) {}, true, true},
      {"blank method", [](Request& r, RequestContext&) { r.Method = ""; }},
      {"policy", [](Request& r, RequestContext&) { r.IdentityPolicy = kPolicyBotOnly; }},
      {"path", [](Request& r, RequestContext&) { r.Path = "/x"; }},
      {"header", [](Request&, RequestContext& rc) { rc.AccessToken = "a\nb"; }},
      {"transport", [](Request&, RequestContext&) {}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset each case, because the transport case leaves a failure set.
    http_.fail.reset();
    if (c.transport_fails) {
      http_.fail = base::http::SendError{FailureStage::kTransport, base::Error("refused")};
    }
    ClosingReader body("payload");
    Request req = Get("/open-apis/upload");
    req.Method = "POST";
    req.BodyReader = &body;
    RequestContext rc = Context();
    c.setup(req, rc);
    LimitedWriter w;
    if (c.stream) {
      client_->DoStream(rc, req, c.no_writer ? nullptr : &w);
    } else {
      client_->Do(rc, req);
    }
    EXPECT_EQ(body.closes, 1);
  }
}

// ---- path segments --------------------------------------------------------------------------

TEST(OpenPlatformPathSegmentTest, Table) {
  struct Case {
    std::string id;
    std::string want;  // the segment, or the error text
    bool error = false;
  };
  // PathSegment trims blanks, including U+3000, and refuses an empty result or a whole "." or
  // "..". It percent-escapes bytes outside the unreserved and sub-delimiter characters. "..." and
  // "./a" pass because only the whole segment is compared. A refusal quotes the id as given,
  // blanks and all.
  const std::vector<Case> cases = {
      {"abc-123", "abc-123"},
      {"  7 \n", "7"},
      {"a/b c", "a%2Fb%20c"},
      {"a?b#c%d", "a%3Fb%23c%25d"},
      {"$&+:=@~._-", "$&+:=@~._-"},
      {"合同", "%E5%90%88%E5%90%8C"},
      {"...", "..."},
      {"./a", ".%2Fa"},
      {"", "contract id is required", true},
      {" \t\u3000", "contract id is required", true},
      {".", "contract id \".\" is not valid", true},
      {" .. ", "contract id \" .. \" is not valid", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto segment = PathSegment("contract id", c.id);
    if (c.error) {
      ASSERT_FALSE(segment.has_value());
      EXPECT_EQ(segment.error().text(), c.want);
    } else {
      ASSERT_TRUE(segment.has_value()) << segment.error().text();
      EXPECT_EQ(*segment, c.want);
    }
  }
}

// ---- against the fake platform, over the real transport -------------------------------------

class OpenPlatformFakeTest : public ::testing::Test {
 protected:
  fakes::FakePlatform platform_;
  base::StringWriter log_out_;
  base::Logger logger_{&log_out_};
  // The real default transport, so requests reach platform_ over a socket.
  std::shared_ptr<Client> client_ = New(&base::http::DefaultClient(), &logger_);

  // The client drops the "/ignored/" path on the base URL, so requests land at the platform's
  // root.
  RequestContext Ctx(std::string identity = "user") {
    return Context(std::move(identity), platform_.BaseURL() + "/ignored/");
  }
};

// User-only keeps the request's user_id_type over the context's open_id, adds the common user_id,
// and the escaped segment arrives still escaped.
TEST_F(OpenPlatformFakeTest, GetWithMergedQuery) {
  platform_.SetDefault({200, "{\"data\":{\"id\":\"a/b\"}}"});
  auto segment = PathSegment("contract id", "a/b c");
  ASSERT_TRUE(segment.has_value());
  Request req = Get("/open-apis/contract/v1/mcp/contracts/" + *segment);
  req.Query = {{"user_id_type", {"user_id"}}, {"page_size", {"20"}}};
  req.IdentityPolicy = kPolicyUserOnly;
  RequestContext rc = Ctx();
  rc.CommonQuery = {{"user_id_type", {"open_id"}}, {"user_id", {"ou 1"}}};
  CallResult result = client_->Do(rc, req);
  ASSERT_TRUE(result.ok()) << result.error->text();
  EXPECT_EQ(result.response.StatusCode, 200);
  EXPECT_EQ(result.response.Body, "{\"data\":{\"id\":\"a/b\"}}");
  EXPECT_EQ(result.response.Header->Get("Content-Type"), "application/json");

  auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const fakes::RecordedRequest& got = requests[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.path, "/open-apis/contract/v1/mcp/contracts/a%2Fb%20c");
  EXPECT_EQ(got.raw_query, "page_size=20&user_id=ou+1&user_id_type=user_id");
  EXPECT_EQ(got.Header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  // A GET without a body carries no Content-Type.
  EXPECT_FALSE(got.HasHeader("Content-Type"));
  EXPECT_EQ(got.body, "");
  const std::string path = "/open-apis/contract/v1/mcp/contracts/a%2Fb%20c";
  ExpectRecords(log_out_.str(), {{"INFO",
                                  "open platform request started",
                                  {{"method", "GET"}, {"path", path}, {"identity", "user"}}},
                                 {"INFO",
                                  "open platform request completed",
                                  {{"method", "GET"}, {"path", path}, {"status_code", "200"}}}});
}

// The error text is trimmed but Body keeps the server's blanks. A POST with a JSON body gets
// Content-Type application/json.
TEST_F(OpenPlatformFakeTest, PostBodyAndErrorStatus) {
  platform_.Route("POST", "/open-apis/contract/v1/contracts",
                  {400, "  {\"code\":1,\"msg\":\"bad request\"}\n"});
  Request req;
  req.Method = "post";
  req.Path = "/open-apis/contract/v1/contracts";
  req.Body = "{\"name\":\"合同\"}";
  CallResult result = client_->Do(Ctx("bot"), req);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->text(),
            "open platform request failed with status 400: {\"code\":1,\"msg\":\"bad request\"}");
  EXPECT_EQ(result.response.StatusCode, 400);
  EXPECT_EQ(result.response.Body, "  {\"code\":1,\"msg\":\"bad request\"}\n");

  fakes::RecordedRequest got = platform_.Last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/open-apis/contract/v1/contracts");
  EXPECT_EQ(got.raw_query, "");
  EXPECT_EQ(got.body, "{\"name\":\"合同\"}");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.Header("Authorization"), "Bearer tok-123");
  auto records = ParseRecords(log_out_.str());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, "ERROR");
  EXPECT_EQ(records[1].msg, "open platform request failed");
  // attrs[2] is status_code, after method and path.
  EXPECT_EQ(records[1].attrs[2], (std::pair<std::string, std::string>{"status_code", "400"}));
}

TEST_F(OpenPlatformFakeTest, StreamedUploadBody) {
  // 3 << 20 is 3 MiB. The bytes cycle from a to z, so a lost or misplaced piece changes the
  // content.
  std::string payload(3 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  ClosingReader body(payload);
  Request req;
  req.Method = "POST";
  req.Path = "/open-apis/contract/v1/files/upload";
  req.Headers.Set("Content-Type", "multipart/form-data; boundary=xyz");
  req.BodyReader = &body;
  CallResult result = client_->Do(Ctx(), req);
  ASSERT_TRUE(result.ok()) << result.error->text();
  EXPECT_EQ(body.closes, 1);
  fakes::RecordedRequest got = platform_.Last();
  // body_size and the full comparison together show nothing was cut or padded.
  EXPECT_EQ(got.body_size, payload.size());
  EXPECT_TRUE(got.body == payload);
  EXPECT_EQ(got.Header("Content-Type"), "multipart/form-data; boundary=xyz");
}

TEST_F(OpenPlatformFakeTest, StreamedDownloadArrivesInPieces) {
  // 8 << 20 is 8 MiB, streamed by the fake rather than held as a body.
  const std::size_t size = 8 << 20;
  platform_.Route("GET", "/open-apis/contract/v1/files/f1/download",
                  {.status = 200,
                   .body = "",
                   .content_type = "application/octet-stream",
                   .stream_bytes = size});
  LimitedWriter w;
  CallResult result = client_->DoStream(Ctx(), Get("/open-apis/contract/v1/files/f1/download"), &w);
  ASSERT_TRUE(result.ok()) << result.error->text();
  EXPECT_EQ(result.response.StatusCode, 200);
  EXPECT_EQ(result.response.Body, "");
  EXPECT_EQ(result.response.Header->Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(w.written, size);
  EXPECT_GT(w.writes, 1u);
  // size / 4 is 2 MiB, so no single write held a quarter of the download.
  EXPECT_LT(w.largest, size / 4) << "the body went to the writer as it arrived";
  EXPECT_EQ(platform_.Last().Header("Accept"), "*/*");
}

TEST_F(OpenPlatformFakeTest, StreamedDownloadCutShort) {
  // The fake declares 4 MiB and cuts the connection partway. The result is a copy failure, with
  // the head's status kept and fewer bytes written.
  platform_.SetDefault({.status = 200,
                        .body = "",
                        .content_type = "application/octet-stream",
                        .stream_bytes = 4 << 20,
                        .cut_after_bytes = true});
  LimitedWriter w;
  CallResult result = client_->DoStream(Ctx(), Get("/open-apis/f"), &w);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error->text().starts_with("copy open platform response: "))
      << result.error->text();
  EXPECT_EQ(result.response.StatusCode, 200);
  EXPECT_LT(w.written, std::size_t{4 << 20});
  auto records = ParseRecords(log_out_.str());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].msg, "copy open platform stream response failed");
}

// A head may declare far more than ever comes: a body of 1 TiB is not reserved, and the answer
// that breaks off fails as one, with memory to spare.
TEST_F(OpenPlatformFakeTest, DeclaredTebibyteBodyFailsCleanly) {
  // PeakResidentKiB counts KiB, so 64 * 1024 allows 64 MiB of growth against a declared 1 TiB.
  platform_.SetDefault(
      {.body = R"({"data":{}})", .headers = {{"Content-Length", "1099511627776"}}});
  const long peak_before = support::PeakResidentKiB();
  CallResult result = client_->Do(Ctx(), Get("/open-apis/a"));
  EXPECT_LT(support::PeakResidentKiB() - peak_before, 64 * 1024);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error->text().starts_with("read open platform response: "))
      << result.error->text();
  auto records = ParseRecords(log_out_.str());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].msg, "read open platform response failed");
}

// A 404 on a stream returns its body in the result and writes none of it.
TEST_F(OpenPlatformFakeTest, StreamedErrorBodyIsReturnedNotWritten) {
  platform_.SetDefault({404, "{\"msg\":\"file not found\"}"});
  LimitedWriter w;
  CallResult result = client_->DoStream(Ctx(), Get("/open-apis/f"), &w);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->text(),
            "open platform request failed with status 404: {\"msg\":\"file not found\"}");
  EXPECT_EQ(result.response.Body, "{\"msg\":\"file not found\"}");
  EXPECT_EQ(w.writes, 0u);
}

// A CRLF in the token and a path leaving /open-apis/ are both refused before any byte reaches the
// platform.
TEST_F(OpenPlatformFakeTest, NothingLeavesForRefusedRequests) {
  RequestContext rc = Ctx();
  rc.AccessToken = "tok\r\nX-Injected: yes";
  EXPECT_FALSE(client_->Do(rc, Get("/open-apis/a")).ok());
  EXPECT_FALSE(client_->Do(Ctx(), Get("/open-apis/../internal")).ok());
  EXPECT_TRUE(platform_.Requests().empty());
}

// A token crosses the network only encrypted: over plain http it goes to a loopback host alone,
// and never with a user name or password in the base URL. Every call that would carry one
// elsewhere fails before anything is sent, naming the base URL without its user information.
TEST_F(OpenPlatformFakeTest, NoTokenOverPlainHttpToAnotherHost) {
  // A listener that no request should reach; Contacted reports whether anything connected to it.
  support::SilentListener elsewhere;
  const std::string port = std::to_string(elsewhere.Port());
  struct Case {
    std::string base_url;
    std::string why;  // the base URL as shown, and what is wrong with it
  };
  const std::string insecure = "; use https (plain http only to a loopback host)";
  const std::vector<Case> cases = {
      {elsewhere.NonLoopbackURL(), "\"" + elsewhere.NonLoopbackURL() + "\"" + insecure},
      {"HTTP://0.0.0.0:" + port, "\"HTTP://0.0.0.0:" + port + "\"" + insecure},
      // Only https and http are spoken: a token goes to no other scheme either.
      {"ftp://0.0.0.0:" + port, "\"ftp://0.0.0.0:" + port + "\"" + insecure},
      // A user name and password in the base URL would be credentials of the transport's own.
      {"http://u:pw@0.0.0.0:" + port + "/prefix",
       "\"http://xxxxx@0.0.0.0:" + port + "/prefix\" that carries user information"},
      {"https://u:pw@0.0.0.0:" + port,
       "\"https://xxxxx@0.0.0.0:" + port + "\" that carries user information"},
  };
  for (const Case& c : cases) {
    for (const std::string identity : {"user", "bot"}) {
      SCOPED_TRACE(c.base_url + " as " + identity);
      const std::string want = "build open platform request: " + identity +
                               " token not sent to open platform base url " + c.why;
      RequestContext rc = Context(identity, c.base_url);
      CallResult done = client_->Do(rc, Get("/open-apis/a"));
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error->text(), want);
      LimitedWriter w;
      ClosingReader upload("file bytes");
      Request post = Get("/open-apis/files/upload");
      post.Method = "POST";
      post.BodyReader = &upload;
      for (CallResult refused :
           {client_->DoStream(rc, Get("/open-apis/f"), &w), client_->Do(rc, post)}) {
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error->text(), want);
      }
    }
  }
  EXPECT_FALSE(elsewhere.Contacted());
  // Neither the password nor the user part may reach the log in any form.
  EXPECT_EQ(log_out_.str().find("pw@"), std::string::npos);
  EXPECT_EQ(log_out_.str().find("u:"), std::string::npos);
  auto records = ParseRecords(log_out_.str());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().msg, "build open platform request failed");

  // Plain http to a loopback host carries the token as before.
  CallResult done = client_->Do(Context("bot", platform_.BaseURL()), Get("/open-apis/a"));
  ASSERT_TRUE(done.ok()) << done.error->text();
  EXPECT_EQ(platform_.Last().Header("Authorization"), "Bearer tok-123");
}

// The escaped slashes and dot segments stay escaped on the wire, so the server sees the path that
// was checked.
TEST_F(OpenPlatformFakeTest, EscapedSlashesArriveEscaped) {
  const std::string path = "/open-apis/contract/v1/files/x%2F..%2F..%2F..%2Fadmin%2Fsecret z";
  CallResult result = client_->Do(Ctx(), Get(path));
  ASSERT_TRUE(result.ok()) << result.error->text();
  EXPECT_EQ(platform_.Last().path,
            "/open-apis/contract/v1/files/x%2F..%2F..%2F..%2Fadmin%2Fsecret%20z");
}

// "ge t" is upper-cased and passes the blank check, but the transport refuses the space when
// building. Nothing is sent, and the record's error is the cause text.
TEST_F(OpenPlatformFakeTest, TransportBuildFailure) {
  Request req = Get("/open-apis/a");
  req.Method = "ge t";
  CallResult result = client_->Do(Ctx(), req);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->text(), "build open platform request: invalid method \"GE T\"");
  EXPECT_TRUE(platform_.Requests().empty());
  auto records = ParseRecords(log_out_.str());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].msg, "build open platform request failed");
  EXPECT_EQ(records[1].attrs.back(),
            (std::pair<std::string, std::string>{"error", "invalid method \"GE T\""}));
}

// A stopped platform refuses the connection. With no head the status stays 0, and the record's
// error attribute is the cause's text.
TEST_F(OpenPlatformFakeTest, ConnectionRefused) {
  int port = platform_.Port();
  platform_.Stop();
  CallResult result =
      client_->Do(Context("user", "http://127.0.0.1:" + std::to_string(port)), Get("/open-apis/a"));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error->text().starts_with("perform open platform request: "))
      << result.error->text();
  EXPECT_EQ(result.response.StatusCode, 0);
  auto records = ParseRecords(log_out_.str());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].msg, "perform open platform request failed");
  EXPECT_EQ(records[1].attrs.back().second, result.error->cause()->text());
}

}  // namespace
}  // namespace tolvane::openplatform

namespace tolvane::openplatform {
namespace {

// A token that a server echoes in its error answer reaches neither the error nor a record, on
// every road of the client, with a logger of the caller's or without one; the token read from a
// profile is one of the run's secrets from the moment the context is made.
TEST(OpenPlatformEchoTest, EchoedTokenIsMasked) {
  fakes::FakePlatform platform;
  // The fake answers 403 with a body echoing the Authorization header it received, so the token
  // comes back inside the error.
  platform.SetDefault({.status = 403, .make_body = [](const fakes::RecordedRequest& req) {
                         return R"({"code":40003,"msg":"echo:)" + req.Header("Authorization") +
                                R"("})";
                       }});
  const std::string want =
      R"(open platform request failed with status 403: {"code":40003,"msg":"echo:Bearer )"
      R"([REDACTED]"})";
  config::Profile profile;
  profile.Name = "p";
  profile.OpenPlatformBaseURL = platform.BaseURL();
  profile.Identities.Bot.Token = config::Token{.AccessToken = "btok-echo/+=1"};

  base::StringWriter log_out;
  base::Logger logger(&log_out);
  // With a logger and without: either way the client masks the token learnt in RequestContext. The
  // log, shared by both rounds, must never hold the token.
  for (base::Logger* log : {&logger, static_cast<base::Logger*>(nullptr)}) {
    SCOPED_TRACE(log != nullptr ? "with a logger" : "without one");
    std::shared_ptr<Client> client = New(&base::http::DefaultClient(), log);
    auto rc = client->RequestContext(profile, "bot");
    ASSERT_TRUE(rc) << rc.error().text();
    LimitedWriter w;
    ClosingReader upload("file bytes");
    Request post = Get("/open-apis/contract/v1/files/upload");
    post.Method = "POST";
    post.BodyReader = &upload;
    // The plain call, the stream call and the upload each fail with the same masked text; the
    // "Bearer " prefix stays visible.
    for (const CallResult& done :
         {client->Do(*rc, Get("/open-apis/a")), client->DoStream(*rc, Get("/open-apis/f"), &w),
          client->Do(*rc, post)}) {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error->text(), want);
    }
  }
  EXPECT_NE(log_out.str().find("[REDACTED]"), std::string::npos);
  EXPECT_EQ(log_out.str().find("btok-echo"), std::string::npos) << log_out.str();

  // The refresh token stored beside the access token is one of the run's secrets as well.
  profile.Identities.User.Token =
      config::Token{.AccessToken = "utok-echo-2", .RefreshToken = "urefresh-echo-3"};
  fakes::FakePlatform refresh_echo;
  // This fake echoes only the refresh token, which is never sent, so masking it shows that
  // RequestContext learnt it from the profile.
  refresh_echo.SetDefault({.status = 401, .body = R"({"msg":"stale urefresh-echo-3"})"});
  profile.OpenPlatformBaseURL = refresh_echo.BaseURL();
  for (base::Logger* log : {&logger, static_cast<base::Logger*>(nullptr)}) {
    SCOPED_TRACE(log != nullptr ? "refresh token, with a logger" : "refresh token, without one");
    std::shared_ptr<Client> client = New(&base::http::DefaultClient(), log);
    auto rc = client->RequestContext(profile, "user");
    ASSERT_TRUE(rc) << rc.error().text();
    CallResult done = client->Do(*rc, Get("/open-apis/a"));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error->text(),
              R"(open platform request failed with status 401: {"msg":"stale [REDACTED]"})");
  }
  EXPECT_EQ(log_out.str().find("urefresh-echo"), std::string::npos) << log_out.str();

  // Where the context names a token of its own making, that one is masked too.
  RequestContext made = Context("bot", platform.BaseURL());
  // A hand-made context with a token stored in no profile. Do learns it before sending, so its
  // echo is masked too.
  made.AccessToken = "made-token-77";
  CallResult done = New(&base::http::DefaultClient(), &logger)->Do(made, Get("/open-apis/a"));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error->text(), want);
}

}  // namespace
}  // namespace tolvane::openplatform
