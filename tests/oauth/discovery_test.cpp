#include "oauth/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/secret.h"
#include "oauth/fixture.h"
#include "support/silent_listener.h"

namespace tolvane::oauth {
namespace {

using fakes::ScriptedResponse;
namespace json = base::json;

class DiscoveryTest : public OAuthTest {
 protected:
  // An authorization-server document whose endpoints are on the fake.
  std::string ServerDoc() const {
    return R"({"issuer":")" + Url("/tenant1") + R"(","authorization_endpoint":")" +
           Url("/authorize") + R"(","token_endpoint":")" + Url("/token") +
           R"(","registration_endpoint":")" + Url("/register") +
           R"(","code_challenge_methods_supported":["S256"],"grant_types_supported":)"
           R"(["authorization_code"],"response_types_supported":["code"],)"
           R"("token_endpoint_auth_methods_supported":["none"],"extra":{"x":[1]}})";
  }
};

TEST(AuthorizationServerMetadataURLTest, WellKnownPathOfAnIssuer) {
  struct Case {
    std::string issuer;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"https://as.example", "https://as.example/.well-known/oauth-authorization-server"},
      {"https://as.example/", "https://as.example/.well-known/oauth-authorization-server"},
      {"https://as.example/tenant1?a=1#f",
       "https://as.example/.well-known/oauth-authorization-server/tenant1"},
      {"https://as.example//a/b//",
       "https://as.example/.well-known/oauth-authorization-server/a/b"},
      {"https://as.example/a//b", "https://as.example/.well-known/oauth-authorization-server/a//b"},
      {"https://as.example/.well-known/oauth-authorization-server/x?a=1#f",
       "https://as.example/.well-known/oauth-authorization-server/x?a=1#f"},
      {"https://as.example/x/.well-known/oauth-authorization-server",
       "https://as.example/x/.well-known/oauth-authorization-server"},
      {"https://u:p@as.example:8443/t%20x",
       "https://u:p@as.example:8443/.well-known/oauth-authorization-server/t%20x"},
      {"", "/.well-known/oauth-authorization-server"},
      {"tenant", "/.well-known/oauth-authorization-server/tenant"},
  };
  for (const Case& c : cases) {
    auto got = AuthorizationServerMetadataURL(c.issuer);
    ASSERT_TRUE(got) << c.issuer << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.issuer;
  }
  auto bad = AuthorizationServerMetadataURL("https://as.example/%zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().text(),
      R"(parse authorization server url: invalid URL "https://as.example/%zz": invalid percent )"
      R"(escape "%zz")");
}

TEST_F(DiscoveryTest, DiscoverReadsBothDocuments) {
  fake_.Route(
      "GET", "/prm",
      {.body = R"({"resource":"https://api.example/contract","authorization_servers":[")" +
               Url("/tenant1") + R"(","https://other.example"],"scopes_supported":["a"]})"});
  fake_.Route("GET", "/.well-known/oauth-authorization-server/tenant1", {.body = ServerDoc()});

  auto got = Discover(nullptr, &logger_, Url("/prm"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->ProtectedResourceMetadataURL, Url("/prm"));
  EXPECT_EQ(got->AuthorizationServerMetadataURL,
            Url("/.well-known/oauth-authorization-server/tenant1"));
  EXPECT_EQ(got->ProtectedResource.Resource, "https://api.example/contract");
  EXPECT_EQ(got->ProtectedResource.AuthorizationServers.size(), 2u);
  EXPECT_EQ(got->ProtectedResource.ScopesSupported, std::vector<std::string>{"a"});
  const AuthorizationServerMetadata& as = got->AuthorizationServer;
  EXPECT_EQ(as.Issuer, Url("/tenant1"));
  EXPECT_EQ(as.AuthorizationEndpoint, Url("/authorize"));
  EXPECT_EQ(as.TokenEndpoint, Url("/token"));
  EXPECT_EQ(as.RegistrationEndpoint, Url("/register"));
  EXPECT_EQ(as.CodeChallengeMethodsSupported, std::vector<std::string>{"S256"});
  EXPECT_EQ(as.GrantTypesSupported, std::vector<std::string>{"authorization_code"});
  EXPECT_EQ(as.ResponseTypesSupported, std::vector<std::string>{"code"});
  EXPECT_EQ(as.TokenEndpointAuthMethodsSupport, std::vector<std::string>{"none"});

  // Two plain GETs with no header of our own, the second server never contacted.
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    ASSERT_EQ(r.headers.size(), 1u) << r.headers[1].first;
    EXPECT_EQ(r.headers[0].first, "Host");
  }
  ExpectRecords({
      {"INFO", "discover oauth metadata", {{"protected_resource_url", Url("/prm")}}},
      {"INFO",
       "oauth metadata discovered",
       {{"authorization_server_metadata_url",
         Url("/.well-known/oauth-authorization-server/tenant1")}}},
  });

  // Without a logger: the same result and no record anywhere.
  fake_.Clear();
  auto quiet = Discover(nullptr, nullptr, Url("/prm"));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->AuthorizationServer.TokenEndpoint, Url("/token"));
}

TEST_F(DiscoveryTest, DiscoverFailures) {
  const std::string as_url = "/.well-known/oauth-authorization-server/t";
  auto prm = [&](const std::string& servers) -> ScriptedResponse {
    return {.body = R"({"resource":"r")" + servers + "}"};
  };
  struct Case {
    std::string name;
    ScriptedResponse prm;
    ScriptedResponse as;
    std::string error;           // with {base} for the fake's URL
    std::size_t requests;        // sent in all
    std::string failure_record;  // the ERROR record, if any
  };
  const std::string listed = R"(,"authorization_servers":["{base}/t","{base}/second"])";
  const std::vector<Case> cases = {
      {"protected resource 404",
       {.status = 404, .body = "  no such resource \n"},
       {},
       "GET {base}/prm failed with status 404: no such resource",
       1,
       "discover protected resource failed"},
      {"servers empty",
       prm(R"(,"authorization_servers":[])"),
       {},
       "protected resource metadata missing authorization_servers",
       1,
       ""},
      {"servers null",
       prm(R"(,"authorization_servers":null)"),
       {},
       "protected resource metadata missing authorization_servers",
       1,
       ""},
      {"servers absent",
       prm(""),
       {},
       "protected resource metadata missing authorization_servers",
       1,
       ""},
      {"servers a text",
       prm(R"(,"authorization_servers":"{base}/t")"),
       {},
       R"(decode GET {base}/prm response: field "authorization_servers": expected array of strings)",
       1,
       "discover protected resource failed"},
      {"not json",
       {.body = "<html>"},
       {},
       R"(decode GET {base}/prm response: unexpected "<" where a value should begin)",
       1,
       "discover protected resource failed"},
      {"first server fails, second never tried",
       prm(listed),
       {.status = 500, .body = "down"},
       "GET {base}" + as_url + " failed with status 500: down",
       2,
       "discover authorization server failed"},
      {"first server empty: a relative URL",
       prm(R"(,"authorization_servers":[""])"),
       {},
       R"(build GET request for /.well-known/oauth-authorization-server: )"
       R"(URL "/.well-known/oauth-authorization-server" refused; use https)",
       1,
       "discover authorization server failed"},
      {"plain http endpoint on another host",
       prm(listed),
       {.body = R"({"authorization_endpoint":"https://as.example/a","token_endpoint":)"
                R"("http://as.example/token"})"},
       R"(authorization server metadata names token_endpoint "http://as.example/token" that is )"
       R"(not https; only a loopback host may use plain http)",
       2,
       "discover authorization server failed"},
      {"endpoint of another scheme",
       prm(listed),
       {.body = R"x({"authorization_endpoint":"javascript:alert(1)"})x"},
       R"x(authorization server metadata names authorization_endpoint "javascript:alert(1)" that )x"
       R"(is not https; only a loopback host may use plain http)",
       2,
       "discover authorization server failed"},
  };
  auto fill = [&](std::string text) {
    for (auto at = text.find("{base}"); at != std::string::npos; at = text.find("{base}")) {
      text.replace(at, 6, fake_.BaseURL());
    }
    return text;
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Clear();
    log_out_.clear();
    c.prm.body = fill(c.prm.body);
    fake_.Route("GET", "/prm", c.prm);
    fake_.Route("GET", as_url, c.as);
    auto got = Discover(nullptr, &logger_, Url("/prm"));
    ASSERT_FALSE(got);
    const std::string want = fill(c.error);
    EXPECT_EQ(got.error().text(), want);
    EXPECT_EQ(fake_.Requests().size(), c.requests);
    std::vector<Want> records = {
        {"INFO", "discover oauth metadata", {{"protected_resource_url", Url("/prm")}}}};
    if (!c.failure_record.empty()) {
      records.push_back({"ERROR", c.failure_record, {{"error", got.error().text()}}});
    }
    ExpectRecords(records);
  }
}

TEST_F(DiscoveryTest, DiscoverFromAuthorizationServerReadsTheUrlAsGiven) {
  fake_.Route("GET", "/as-metadata", {.body = ServerDoc() + " trailing text is not read"});
  auto got = DiscoverFromAuthorizationServer(nullptr, &logger_, Url("/as-metadata"), " res ");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->ProtectedResourceMetadataURL, "");
  EXPECT_EQ(got->AuthorizationServerMetadataURL, Url("/as-metadata"));
  EXPECT_EQ(got->ProtectedResource.Resource, " res ");
  EXPECT_TRUE(got->ProtectedResource.AuthorizationServers.empty());
  EXPECT_TRUE(got->ProtectedResource.ScopesSupported.empty());
  EXPECT_EQ(got->AuthorizationServer.RegistrationEndpoint, Url("/register"));
  ASSERT_EQ(fake_.Requests().size(), 1u);
  EXPECT_EQ(fake_.Last().path, "/as-metadata");
  const Attrs url_attr = {{"authorization_server_metadata_url", Url("/as-metadata")}};
  ExpectRecords({
      {"INFO", "discover oauth metadata from authorization server", url_attr},
      {"INFO", "oauth metadata discovered from authorization server", url_attr},
  });

  // A JSON null is a document with nothing in it.
  fake_.Route("GET", "/null", {.body = "null"});
  auto empty = DiscoverFromAuthorizationServer(nullptr, nullptr, Url("/null"), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->AuthorizationServer.TokenEndpoint, "");
}

TEST_F(DiscoveryTest, DiscoverFromAuthorizationServerFailures) {
  struct Case {
    std::string url;
    ScriptedResponse answer;
    std::string error;
  };
  const std::string big(5000, 'e');
  const std::vector<Case> cases = {
      {Url("/big"),
       {.status = 502, .body = "\n" + big},
       "GET " + Url("/big") + " failed with status 502: " + big.substr(0, 4095)},
      {Url("/blank"),
       {.status = 401, .body = " \n\t "},
       "GET " + Url("/blank") + " failed with status 401"},
      {Url("/empty"),
       {.status = 200, .body = ""},
       "decode GET " + Url("/empty") + " response: the JSON text is empty"},
      {Url("/list"),
       {.status = 200, .body = "[]"},
       "decode GET " + Url("/list") + " response: expected a JSON object"},
      {"https://as.example/%zz",
       {},
       R"(build GET request for https://as.example/%zz: invalid URL "https://as.example/%zz": )"
       R"(invalid percent escape "%zz")"},
      {"http://as.example/.well-known/oauth-authorization-server",
       {},
       "build GET request for http://as.example/.well-known/oauth-authorization-server: plain "
       "http to host \"as.example\" refused; use https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    log_out_.clear();
    fake_.Route("GET", c.url.substr(c.url.rfind('/')), c.answer);
    auto got = DiscoverFromAuthorizationServer(nullptr, &logger_, c.url, "");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    ExpectRecords({
        {"INFO",
         "discover oauth metadata from authorization server",
         {{"authorization_server_metadata_url", c.url}}},
        {"ERROR",
         "discover authorization server failed",
         {{"authorization_server_metadata_url", c.url}, {"error", c.error}}},
    });
  }
}

TEST_F(DiscoveryTest, MetadataGetsFollowRedirects) {
  fake_.Route("GET", "/old", {.status = 301, .body = "", .headers = {{"Location", "/new"}}});
  fake_.Route("GET", "/new", {.body = ServerDoc()});
  auto got = DiscoverFromAuthorizationServer(nullptr, nullptr, Url("/old"), "");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->AuthorizationServerMetadataURL, Url("/old"));
  EXPECT_EQ(got->AuthorizationServer.TokenEndpoint, Url("/token"));
}

// The https rule holds on every hop of a metadata GET: a redirect to plain http on another host,
// or to a URL with user information, is refused before that URL is contacted.
TEST_F(DiscoveryTest, RedirectsKeepTheHttpsRule) {
  support::SilentListener elsewhere;
  const std::string base = fake_.BaseURL();
  struct Case {
    std::string location;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {elsewhere.NonLoopbackURL("/prm2"),
       R"(redirect to ")" + elsewhere.NonLoopbackURL("/prm2") +
           R"(": plain http to host "0.0.0.0" refused; use https)"},
      {"http://u:pw@127.0.0.1:" + std::to_string(fake_.Port()) + "/prm2",
       R"(redirect to "http://xxxxx@127.0.0.1:)" + std::to_string(fake_.Port()) +
           R"(/prm2": user information in URL "http://xxxxx@127.0.0.1:)" +
           std::to_string(fake_.Port()) + R"(/prm2" refused)"},
  };
  fake_.Route("GET", "/prm2", {.body = R"({"authorization_servers":[")" + base + R"("]})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    for (const std::string& from : {std::string("/prm"), std::string("/prm-hop")}) {
      fake_.Clear();
      log_out_.clear();
      fake_.Route("GET", "/prm-hop",
                  {.status = 301, .body = "", .headers = {{"Location", "/prm"}}});
      fake_.Route("GET", "/prm",
                  {.status = 302, .body = "", .headers = {{"Location", c.location}}});
      auto got = Discover(nullptr, &logger_, base + from);
      ASSERT_FALSE(got);
      // The transport's error names the hop it was at; the URL asked for is named once.
      EXPECT_EQ(got.error().text(), "perform GET request for " + base + from + ": " +
                                        (from == "/prm" ? "" : "GET " + base + "/prm: ") +
                                        c.refusal);
      EXPECT_EQ(fake_.Requests().size(), from == "/prm" ? 1u : 2u);
      EXPECT_EQ(log_out_.str().find("pw@"), std::string::npos);
    }
  }
  EXPECT_FALSE(elsewhere.Contacted());
}

// Each endpoint the authorization server's document names is https (or plain http on a loopback
// host) and carries no user information; the error shows no part of it.
TEST_F(DiscoveryTest, EveryEndpointOfTheDocumentIsChecked) {
  const std::string port = std::to_string(fake_.Port());
  struct Fault {
    std::string endpoint;
    std::string why;
  };
  const std::string insecure = " that is not https; only a loopback host may use plain http";
  // An https URL whose password holds "#", "/" or "?" does not parse: it is told so, not taken
  // for plain http.
  const std::string encode =
      R"(: invalid user information; percent-encode any "#", "/", "?" or "%" in it)";
  const std::vector<Fault> faults = {
      {"http://as.example/e", R"( "http://as.example/e")" + insecure},
      {"http://0.0.0.0:" + port + "/e", R"( "http://0.0.0.0:)" + port + R"(/e")" + insecure},
      {"http://ru:regpass@127.0.0.1:" + port + "/e",
       R"( "http://xxxxx@127.0.0.1:)" + port + R"(/e" that carries user information)"},
      {"https://ru:regpass@as.example/e",
       R"( "https://xxxxx@as.example/e" that carries user information)"},
      {"https://regpass@as.example/e",
       R"( "https://xxxxx@as.example/e" that carries user information)"},
      {"https://ru:reg#pass@as.example/e",
       R"(: invalid URL "https://xxxxx@as.example/e")" + encode},
      {"https://ru:reg/pass@as.example/e",
       R"(: invalid URL "https://xxxxx@as.example/e")" + encode},
      {"https://ru:reg?pass@as.example/e",
       R"(: invalid URL "https://xxxxx@as.example/e")" + encode},
      // Only https and http are spoken, and a URL without a host goes nowhere.
      {"ftp://as.example/e", R"( "ftp://as.example/e")" + insecure},
      {"https:///token", R"( "https:///token")" + insecure},
  };
  for (const std::string key :
       {"authorization_endpoint", "token_endpoint", "registration_endpoint"}) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(key + " " + fault.endpoint);
      json::Object doc{{"authorization_endpoint", Url("/authorize")},
                       {"token_endpoint", Url("/token")},
                       {"registration_endpoint", Url("/register")}};
      doc.Set(key, fault.endpoint);
      fake_.Route("GET", "/as", {.body = json::Write(json::Value(std::move(doc)))});
      log_out_.clear();
      auto got = DiscoverFromAuthorizationServer(nullptr, &logger_, Url("/as"), "");
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "authorization server metadata names " + key + fault.why);
      EXPECT_EQ(log_out_.str().find("regpass"), std::string::npos);
      EXPECT_EQ(got.error().text().find("pass"), std::string::npos);
    }
  }
}

// ---- registration ------------------------------------------------------------------------------

ClientRegistrationRequest ProgramRequest(const std::string& redirect) {
  return {
      .ClientName = "tolvane <dev> & co",
      .RedirectURIs = {redirect},
      .GrantTypes = {"authorization_code"},
      .ResponseTypes = {"code"},
      .TokenEndpointAuthMethod = "",
  };
}

TEST_F(DiscoveryTest, RegisterClientSendsTheRequestAndKeepsOnlyTheClientId) {
  fake_.Route(
      "POST", "/register",
      {.status = 201,
       .body = R"({"client_id":"cid-1","client_secret":"reg-secret-4711","client_name":"x"})"});
  auto got = RegisterClient(nullptr, &logger_, Url("/register"),
                            ProgramRequest("http://127.0.0.1:8000/callback"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->ClientID, "cid-1");

  auto r = fake_.Last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, R"({"client_name":"tolvane \u003cdev\u003e \u0026 co","redirect_uris":)"
                    R"(["http://127.0.0.1:8000/callback"],"grant_types":["authorization_code"],)"
                    R"("response_types":["code"],"token_endpoint_auth_method":""})");
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "Content-Length"}));
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  ExpectRecords(
      {{"INFO",
        "register oauth client",
        {{"registration_endpoint", Url("/register")}, {"client_name", "tolvane <dev> & co"}}}});

  // The secret the answer carried, though not kept, is one of the run's secrets from then on: a
  // later answer that echoes it, and a later record, show it masked.
  fake_.Route("POST", "/register",
              {.status = 400, .body = R"({"error":"invalid_client","echo":"reg-secret-4711"})"});
  auto again = RegisterClient(nullptr, &logger_, Url("/register"),
                              ProgramRequest("http://127.0.0.1:8000/callback"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(),
            R"(client registration failed with status 400: {"error":"invalid_client",)"
            R"("echo":"[REDACTED]"})");
  logger_.Info("later", {{"value", "was reg-secret-4711"}});
  EXPECT_EQ(log_out_.str().find("reg-secret-4711"), std::string::npos) << log_out_.str();
}

TEST_F(DiscoveryTest, RegisterClientFailures) {
  struct Case {
    std::string name;
    ScriptedResponse answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"error status",
       {.status = 400, .body = R"( {"error":"invalid_redirect_uri"} )"},
       R"(client registration failed with status 400: {"error":"invalid_redirect_uri"})"},
      {"empty 204",
       {.status = 204, .body = ""},
       "decode client registration response: the JSON text is empty"},
      {"empty client id",
       {.body = R"({"client_id":""})"},
       "client registration response missing client_id"},
      {"no client id",
       {.body = R"({"client_secret":"s"})"},
       "client registration response missing client_id"},
      {"client id a number",
       {.body = R"({"client_id":7})"},
       R"(decode client registration response: field "client_id": expected string)"},
      {"redirect not followed",
       {.status = 307, .body = "moved", .headers = {{"Location", "/elsewhere"}}},
       "client registration failed with status 307: moved"},
  };
  fake_.Route("POST", "/elsewhere", {.body = R"({"client_id":"stolen"})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Clear();
    log_out_.clear();
    fake_.Route("POST", "/register", c.answer);
    auto got =
        RegisterClient(nullptr, &logger_, Url("/register"), ProgramRequest("http://x/callback"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(fake_.Requests().size(), 1u);
    // The failure is the caller's to log.
    EXPECT_EQ(support::ParseLogRecords(log_out_.str()).size(), 1u);
  }

  auto insecure = RegisterClient(nullptr, nullptr, "http://as.example/register",
                                 ProgramRequest("http://x/callback"));
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().text(),
            "build client registration request: plain http to host \"as.example\" refused; use "
            "https");
}

// A client secret longer than the limit fails the registration before it is learnt, and its
// client id is not handed out; one at the limit is learnt like any other.
TEST_F(DiscoveryTest, RegisterClientRefusesAClientSecretLongerThanTheLimit) {
  struct Case {
    std::size_t length;
    std::string error;  // empty: registered
  };
  const std::vector<Case> cases = {
      {256 * 1024,
       "decode client registration response: client_secret is too long (262144 bytes; at most "
       "16384)"},
      {base::kMaxSecretBytes + 1,
       "decode client registration response: client_secret is too long (16385 bytes; at most "
       "16384)"},
      {base::kMaxSecretBytes, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    base::StringWriter out;
    base::Logger logger(&out);
    const std::string secret(c.length, 's');
    fake_.Route(
        "POST", "/register",
        {.status = 201, .body = R"({"client_id":"cid-1","client_secret":")" + secret + R"("})"});
    auto got = RegisterClient(nullptr, &logger, Url("/register"),
                              ProgramRequest("http://127.0.0.1:8000/callback"));
    const std::string masked = logger.secrets().Mask()->Apply(secret);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->ClientID, "cid-1");
      EXPECT_EQ(masked, base::kRedacted);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(masked, secret) << "the over-long secret was learnt";
  }
}

}  // namespace
}  // namespace tolvane::oauth
