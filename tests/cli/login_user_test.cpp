#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/fd.h"
#include "base/http.h"
#include "base/io.h"
#include "base/log.h"
#include "base/secret.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/login/user.h"
#include "fakes/raw_conn.h"
#include "oauth/callback.h"
#include "oauth/tokens.h"
#include "support/log_records.h"
#include "support/login_fakes.h"
#include "support/temp_dir.h"

namespace tolvane::cli {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;
using std::chrono::milliseconds;

constexpr const char* kPrompt = "Open this URL and finish authorization:\n";
constexpr const char* kCode = "code-4b7d";

// The callback server as the program starts it, seen through the login's interface.
class serverCallback : public authorizationCallback {
 public:
  explicit serverCallback(std::unique_ptr<oauth::CallbackServer> server)
      : server_(std::move(server)) {}
  base::Result<std::string> Wait(base::Duration timeout, const std::string& state) override {
    return server_->Wait(timeout, state);
  }

 private:
  std::unique_ptr<oauth::CallbackServer> server_;
};

// Whether a TCP port on 127.0.0.1 can be listened on.
// A writer that plays the person reading the printed URL: once the URL is written, it answers
// from another thread, as a browser would.
class urlReader : public base::Writer {
 public:
  explicit urlReader(std::function<void(const std::string& url)> on_url)
      : on_url_(std::move(on_url)) {}
  base::Status Write(std::string_view data) override {
    text_.append(data);
    if (text_.starts_with(kPrompt) && text_.ends_with("\n")) {
      on_url_(text_.substr(std::string(kPrompt).size(),
                           text_.size() - 1 - std::string(kPrompt).size()));
    }
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  std::function<void(const std::string&)> on_url_;
  std::string text_;
};

// The user login provider on a fake authorization server, its callback server started on a
// free port through the starter seam, and a fake browser that answers the authorization URL.
class UserLoginTest : public ::testing::Test {
 protected:
  void SetUp() override { support::ServeAuthorizationServer(platform_); }
  void TearDown() override {
    if (browser_.joinable()) browser_.join();
  }

  config::Profile Profile() const {
    config::Profile p;
    p.Name = "p";
    p.Resource = support::kResource;
    p.Scopes = std::vector<std::string>{"cli:tools", "cli:resources"};
    p.BusinessType = "contract";
    p.ClientName = "tolvane";
    config::UserIdentity& u = p.Identities.User;
    u.AuthorizationEndpoint = platform_.BaseURL() + support::kAuthorizePath;
    u.TokenEndpoint = platform_.BaseURL() + support::kTokenPath;
    u.RegistrationEndpoint = platform_.BaseURL() + support::kRegisterPath;
    u.RedirectURL = "http://127.0.0.1:8000/callback";
    return p;
  }

  // The provider as New builds it, but its server on port 0 and its browser and writer here.
  userAuthProvider Provider(base::Writer* url_writer = nullptr) {
    return userAuthProvider(
        &base::http::DefaultClient(), &logger_,
        [this](const std::string& url) -> base::Status {
          opened_.push_back(url);
          Answer(url);
          return browser_result_;
        },
        url_writer,
        [this](const std::string& redirect_url)
            -> base::Result<std::unique_ptr<authorizationCallback>> {
          started_.push_back(redirect_url);
          auto server = oauth::StartCallbackServer("http://127.0.0.1:0/callback");
          if (!server) return base::Fail(server.error());
          port_ = fakes::AddressPort((*server)->Address());
          return std::unique_ptr<authorizationCallback>(
              std::make_unique<serverCallback>(std::move(*server)));
        });
  }

  // What the browser does with the authorization URL, from its own thread: the callbacks of
  // answers_, each a (state, query) pair; an empty state stands for the URL's own.
  void Answer(const std::string& url) {
    if (answers_.empty()) return;
    const std::string state = support::QueryOf(url)["state"].front();
    browser_ = std::thread([this, state, answers = answers_] {
      for (const auto& [given_state, extra] : answers) {
        base::Url target;
        target.scheme = "http";
        target.host = "127.0.0.1";
        target.port = std::to_string(port_);
        target.has_authority = true;
        target.path = "/callback";
        base::Query q = extra;
        q["state"] = {given_state.empty() ? state : given_state};
        target.SetQuery(q);
        auto got = base::http::Fetch(base::http::DefaultClient(),
                                     {.method = "GET", .url = target.String()});
        EXPECT_TRUE(got.has_value());
      }
    });
  }

  std::vector<support::LogRecord> Records() const { return support::ParseLogRecords(log_.str()); }
  std::vector<std::string> Messages() const {
    std::vector<std::string> msgs;
    for (const auto& r : Records()) msgs.push_back(r.msg);
    return msgs;
  }
  std::vector<fakes::RecordedRequest> RequestsTo(const std::string& path) const {
    std::vector<fakes::RecordedRequest> out;
    for (const auto& r : platform_.Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  authCommandOptions Options(bool no_open_browser = false,
                             base::Duration timeout = std::chrono::seconds(20)) const {
    return authCommandOptions{.Identity = "user",
                              .ProfileName = "p",
                              .Timeout = timeout,
                              .NoOpenBrowser = no_open_browser};
  }

  fakes::FakePlatform platform_;
  base::StringWriter log_;
  base::Logger logger_{&log_};
  std::vector<std::pair<std::string, base::Query>> answers_ = {{"", {{"code", {kCode}}}}};
  base::Status browser_result_;
  std::vector<std::string> opened_;
  std::vector<std::string> started_;
  std::thread browser_;
  int port_ = 0;
  authLoginOutcome outcome_;
};

TEST_F(UserLoginTest, BrowserLoginRegistersWaitsAndExchanges) {
  config::Profile profile = Profile();
  auto message = Provider().Login(profile, Options(), outcome_);
  ASSERT_TRUE(message.has_value()) << message.error().text();

  ASSERT_EQ(opened_.size(), 1u);
  const std::string url = opened_.front();
  EXPECT_TRUE(url.starts_with(platform_.BaseURL() + support::kAuthorizePath + "?")) << url;
  EXPECT_EQ(started_, std::vector<std::string>{"http://127.0.0.1:8000/callback"});

  auto registrations = RequestsTo(support::kRegisterPath);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].body,
            R"({"client_name":"tolvane","redirect_uris":["http://127.0.0.1:8000/callback"],)"
            R"("grant_types":["authorization_code"],"response_types":["code"],)"
            R"("token_endpoint_auth_method":""})");

  auto exchanges = RequestsTo(support::kTokenPath);
  ASSERT_EQ(exchanges.size(), 1u);
  base::Query form = base::ParseQueryLax(exchanges[0].body);
  ASSERT_EQ(form["code_verifier"].size(), 1u) << exchanges[0].body;
  const std::string verifier = form["code_verifier"].front();
  const base::Query want = {{"client_id", {support::kClientId}},
                            {"code", {kCode}},
                            {"code_verifier", {verifier}},
                            {"grant_type", {"authorization_code"}},
                            {"redirect_uri", {"http://127.0.0.1:8000/callback"}},
                            {"resource", {support::kResource}}};
  EXPECT_EQ(form, want);
  // Nothing else, not even a pair that does not decode: the whole body is this form.
  EXPECT_EQ(exchanges[0].body, base::EncodeQuery(want));

  base::Query query = support::QueryOf(url);
  const std::string state = query["state"].front();
  EXPECT_EQ(query, (base::Query{{"business_type", {"contract"}},
                                {"client_id", {support::kClientId}},
                                {"code_challenge", {oauth::S256Challenge(verifier)}},
                                {"code_challenge_method", {"S256"}},
                                {"redirect_uri", {"http://127.0.0.1:8000/callback"}},
                                {"resource", {support::kResource}},
                                {"response_type", {"code"}},
                                {"scope", {"cli:tools cli:resources"}},
                                {"state", {state}}}));
  EXPECT_EQ(state.size(), 43u);

  const config::UserIdentity& user = profile.Identities.User;
  EXPECT_EQ(user.ClientID, support::kClientId);
  ASSERT_TRUE(user.Token.has_value());
  EXPECT_EQ(user.Token->AccessToken, support::kUserAccessToken);
  // A user login records no credentials of its own and keeps nothing outside the profile.
  EXPECT_FALSE(outcome_.RecordedCredentials);
  EXPECT_FALSE(outcome_.SaveSecrets);
  EXPECT_EQ(*message, kPrompt + url + "\nAuthorization succeeded for profile \"p\".\n" +
                          "Access token expires at: " + user.Token->Expiry.FormatRFC3339());

  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "user auth login started", "register oauth client",
                            "register oauth client", "user auth authorization url prepared",
                            "exchange authorization code", "user auth login completed"}));
  const auto records = Records();
  EXPECT_EQ(records[1].attrs,
            (Attrs{{"profile", "p"},
                   {"registration_endpoint", platform_.BaseURL() + support::kRegisterPath}}));
  EXPECT_EQ(records[3].attrs, (Attrs{{"profile", "p"}, {"no_open_browser", "false"}}));
  for (const auto& secret :
       {std::string(kCode), verifier, std::string(support::kUserAccessToken)}) {
    EXPECT_EQ(log_.str().find(secret), std::string::npos) << secret;
  }
}

TEST_F(UserLoginTest, PrintedUrlComesBeforeTheWait) {
  urlReader reader([this](const std::string& url) { Answer(url); });
  config::Profile profile = Profile();
  profile.Identities.User.ClientID = "known-client";
  support::ServeAuthorizationServer(platform_, /*expires_in=*/0);
  auto message = Provider(&reader).Login(profile, Options(/*no_open_browser=*/true), outcome_);
  ASSERT_TRUE(message.has_value()) << message.error().text();

  EXPECT_TRUE(opened_.empty()) << "the browser is never asked";
  EXPECT_TRUE(reader.text().starts_with(kPrompt));
  EXPECT_EQ(support::QueryOf(std::string(
                base::TrimSpace(reader.text().substr(std::string(kPrompt).size()))))["client_id"],
            std::vector<std::string>{"known-client"});
  // The URL was shown before; without expiry the message is the one sentence.
  EXPECT_EQ(*message, "Authorization succeeded for profile \"p\".");
  EXPECT_TRUE(RequestsTo(support::kRegisterPath).empty());
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "user auth login started", "user auth authorization url prepared",
                            "exchange authorization code", "user auth login completed"}));
  EXPECT_EQ(Records()[1].attrs, (Attrs{{"profile", "p"}, {"no_open_browser", "true"}}));
}

TEST_F(UserLoginTest, BrowserThatFailsIsOnlyAWarning) {
  browser_result_ = base::Fail(R"(no executable "xdg-open" in PATH)");
  // Another page on this machine reaches the port first, with another state: it is ignored.
  answers_ = {{"someone-else", {{"code", {"stolen"}}}}, {"", {{"code", {kCode}}}}};
  config::Profile profile = Profile();
  auto message = Provider().Login(profile, Options(), outcome_);
  ASSERT_TRUE(message.has_value()) << message.error().text();
  const auto records = Records();
  auto warn =
      std::find_if(records.begin(), records.end(), [](const auto& r) { return r.level == "WARN"; });
  ASSERT_NE(warn, records.end());
  EXPECT_EQ(warn->msg, "open browser failed");
  EXPECT_EQ(warn->attrs, (Attrs{{"profile", "p"}, {"error", browser_result_.error().text()}}));
  EXPECT_TRUE(message->starts_with(kPrompt + opened_.front() + "\n"));
  auto exchanges = RequestsTo(support::kTokenPath);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(base::ParseQueryLax(exchanges[0].body)["code"], std::vector<std::string>{kCode});
}

TEST_F(UserLoginTest, FailuresBeforeTheServerStarts) {
  struct Case {
    std::string name;
    std::function<void(config::Profile&)> change;
    std::string error;
  };
  const std::string not_configured =
      "user identity is not configured; run `tolvane config add` first";
  const std::vector<Case> cases = {
      {"no registration endpoint, though a client id",
       [](config::Profile& p) {
         p.Identities.User.RegistrationEndpoint.clear();
         p.Identities.User.ClientID = "known";
       },
       not_configured},
      {"no authorization endpoint",
       [](config::Profile& p) { p.Identities.User.AuthorizationEndpoint.clear(); }, not_configured},
      {"no token endpoint", [](config::Profile& p) { p.Identities.User.TokenEndpoint.clear(); },
       not_configured},
      {"no redirect url", [](config::Profile& p) { p.Identities.User.RedirectURL.clear(); },
       not_configured},
      {"registration refused",
       [this](config::Profile& p) {
         p.Identities.User.RegistrationEndpoint = platform_.BaseURL() + "/refuse";
       },
       "client registration failed with status 400: invalid_redirect_uri"},
      {"registration answer with a client secret too long",
       [this](config::Profile& p) {
         p.Identities.User.RegistrationEndpoint = platform_.BaseURL() + "/long-secret";
       },
       "decode client registration response: client_secret is too long (262144 bytes; at most "
       "16384)"},
  };
  platform_.Route("POST", "/refuse", {.status = 400, .body = "invalid_redirect_uri"});
  platform_.Route("POST", "/long-secret",
                  {.status = 201,
                   .body = R"({"client_id":"cid-2","client_secret":")" +
                           std::string(256 * 1024, 's') + R"("})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Profile profile = Profile();
    c.change(profile);
    const config::Profile before = profile;
    auto message = Provider().Login(profile, Options(), outcome_);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().text(), c.error);
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(profile.Identities.User.ClientID, before.Identities.User.ClientID);
  }
}

// Endpoints written into the profile by hand are held to the rule discovery holds them to: the
// one the browser goes to is neither printed nor opened when it carries user information or is
// plain http to another machine, and no error or record shows any part of user information. The
// redirect URL, which is registered and put into the authorization URL, carries none either;
// each is refused before any request.
TEST_F(UserLoginTest, StoredEndpointsKeepTheTransportRule) {
  struct Case {
    std::string key;
    std::string endpoint;
    std::string error;
  };
  auto names = [](const std::string& key) { return R"(profile "p" names )" + key; };
  const std::string insecure = " that is not https; only a loopback host may use plain http";
  const std::string encode =
      R"(: invalid user information; percent-encode any "#", "/", "?" or "%" in it)";
  const std::vector<Case> cases = {
      {"authorization_endpoint", "https://au:pass@auth.example/authorize",
       names("authorization_endpoint") +
           R"( "https://xxxxx@auth.example/authorize" that carries user information)"},
      {"authorization_endpoint", "http://auth.example/authorize",
       names("authorization_endpoint") + R"( "http://auth.example/authorize")" + insecure},
      {"authorization_endpoint", "javascript:alert(1)",
       names("authorization_endpoint") + " \"javascript:alert(1)\"" + insecure},
      {"registration_endpoint", "http://someuser@127.0.0.1:9/register",
       names("registration_endpoint") +
           R"( "http://xxxxx@127.0.0.1:9/register" that carries user information)"},
      {"token_endpoint", "ftp://auth.example/token",
       names("token_endpoint") + R"( "ftp://auth.example/token")" + insecure},
      {"token_endpoint", "https://au:pa#ss@auth.example/token",
       names("token_endpoint") + R"(: invalid URL "https://xxxxx@auth.example/token")" + encode},
      {"redirect_url", "http://someuser:pass@127.0.0.1:8000/callback",
       R"(profile "p": redirect url "http://xxxxx@127.0.0.1:8000/callback" carries user )"
       "information; give only a host and port"},
      {"redirect_url", "http://someuser@127.0.0.1:8000/callback",
       R"(profile "p": redirect url "http://xxxxx@127.0.0.1:8000/callback" carries user )"
       "information; give only a host and port"},
      {"redirect_url", "http://someuser:pa#ss@127.0.0.1:8000/callback",
       R"(profile "p": parse redirect url: invalid URL "http://xxxxx@127.0.0.1:8000/callback")" +
           encode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.endpoint);
    platform_.Clear();
    log_.clear();
    config::Profile profile = Profile();
    config::UserIdentity& user = profile.Identities.User;
    // Without a client id the login would register first.
    user.ClientID.clear();
    (c.key == "authorization_endpoint"  ? user.AuthorizationEndpoint
     : c.key == "registration_endpoint" ? user.RegistrationEndpoint
     : c.key == "redirect_url"          ? user.RedirectURL
                                        : user.TokenEndpoint) = c.endpoint;
    base::StringWriter printed;
    auto message = Provider(&printed).Login(profile, Options(/*no_open_browser=*/true), outcome_);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().text(), c.error);
    EXPECT_EQ(printed.str(), "");
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(platform_.Requests().empty());
    EXPECT_EQ(log_.str().find("pass"), std::string::npos);
    EXPECT_EQ(log_.str().find("someuser"), std::string::npos);
    EXPECT_EQ(message.error().text().find("pass"), std::string::npos);
  }
}

TEST_F(UserLoginTest, FailuresOfTheWait) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, base::Query>> answers;
    base::Duration timeout;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nobody answers",
       {},
       milliseconds(300),
       "authorization cancelled or timed out: timed out after 300ms waiting for the "
       "authorization"},
      {"a zero time-out has ended already",
       {},
       base::Duration(0),
       "authorization cancelled or timed out: timed out after 0s waiting for the authorization"},
      {"the user refused",
       {{"", {{"error", {"access_denied"}}}}},
       std::chrono::seconds(20),
       "authorization failed: access_denied"},
      {"no code", {{"", {}}}, std::chrono::seconds(20), "authorization callback missing code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_ = c.answers;
    config::Profile profile = Profile();
    auto message = Provider().Login(profile, Options(false, c.timeout), outcome_);
    if (browser_.joinable()) browser_.join();
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().text(), c.error);
    EXPECT_TRUE(RequestsTo(support::kTokenPath).empty());
    EXPECT_FALSE(profile.Identities.User.Token.has_value());
    EXPECT_TRUE(fakes::PortFree(port_)) << "the server is shut down";
  }
}

// A URL that cannot be printed (a full device, a closed standard output, a reader gone) ends the
// login at once with that error: nothing waits for a callback that cannot come.
TEST_F(UserLoginTest, UrlThatCannotBePrintedEndsTheLogin) {
  class failingWriter : public base::Writer {
   public:
    base::Status Write(std::string_view) override {
      return base::Fail(base::Error::System("write", "", ENOSPC));
    }
  } out;
  // Were it to wait, it would end by the time-out instead.
  config::Profile profile = Profile();
  auto message = Provider(&out).Login(
      profile, Options(/*no_open_browser=*/true, std::chrono::seconds(2)), outcome_);
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().text(), "write: no space left on device");
  EXPECT_TRUE(RequestsTo(support::kTokenPath).empty());
  EXPECT_FALSE(profile.Identities.User.Token.has_value());
  EXPECT_TRUE(fakes::PortFree(port_)) << "the server is shut down";
}

// The code the browser brings back is refused when it is longer than the limit: before it is
// learnt as a secret and before any exchange is sent with it. One at the limit is exchanged.
TEST_F(UserLoginTest, CallbackCodeLongerThanTheLimitIsNeverExchanged) {
  for (std::size_t length : {base::kMaxSecretBytes, base::kMaxSecretBytes + 1}) {
    SCOPED_TRACE(length);
    platform_.Clear();
    // Each its own letter: the one accepted first is a secret of the login from then on.
    const std::string code(length, length == base::kMaxSecretBytes ? 'c' : 'd');
    answers_ = {{"", {{"code", {code}}}}};
    config::Profile profile = Profile();
    auto message = Provider().Login(profile, Options(), outcome_);
    if (browser_.joinable()) browser_.join();
    auto exchanges = RequestsTo(support::kTokenPath);
    if (length == base::kMaxSecretBytes) {
      ASSERT_TRUE(message.has_value()) << message.error().text();
      ASSERT_EQ(exchanges.size(), 1u);
      EXPECT_EQ(base::ParseQueryLax(exchanges[0].body)["code"], std::vector<std::string>{code});
      continue;
    }
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().text(),
              "authorization callback code is too long (16385 bytes; at most 16384)");
    EXPECT_TRUE(exchanges.empty());
    EXPECT_FALSE(profile.Identities.User.Token.has_value());
    EXPECT_EQ(logger_.secrets().Mask()->Apply(code), code) << "the over-long code was learnt";
  }
}

}  // namespace
}  // namespace tolvane::cli
