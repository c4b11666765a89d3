/*
 * Tests the OAuth helpers: PKCE verifier, state and challenge creation, the authorization URL
 * builder, and the code and tenant token exchanges. The exchange tests use the OAuthTest fixture.
 * They route a scripted answer on fake_ to a path, call the exchange against Url(path), and then
 * read back the recorded request and the records written through logger_ into log_out_. Many cases
 * share one pattern: the server's answer echoes a secret (code, verifier, app secret or token),
 * and the error must show it only as [REDACTED], however it is spelled and wherever the 4096-byte
 * cut of the error's text falls. Looping cases clear fake_ and log_out_ first, so earlier cases'
 * requests and records do not count.
 */
#include "oauth/tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/secret.h"
#include "base/time.h"
#include "oauth/fixture.h"

namespace tolvane::oauth {
namespace {

using fakes::ScriptedResponse;

// ---- PKCE and state -----------------------------------------------------------------------------

// Hands out its bytes at most `step` at a time.
class TrickleReader : public base::Reader {
 public:
  // Keeps the whole byte string and a cursor. Each Read hands out no more than step bytes, so
  // NewCodeVerifier only succeeds if it keeps reading across short reads until it has its 32
  // bytes.
  TrickleReader(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  base::Result<std::size_t> Read(char* buf, std::size_t len) override {
    // Takes the smallest of the caller's room, the step and what remains. Once pos_ reaches the
    // end this is 0, which the verifier treats as the end of input; an empty reader therefore
    // yields "ended after 0 of 32 bytes".
    std::size_t n = std::min({len, step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }
  // Bytes not yet handed out. The appendix test uses this to prove that no more than 32 bytes were
  // consumed.
  std::size_t left() const { return data_.size() - pos_; }

 private:
  std::string data_;
  std::size_t step_;
  // Index of the next byte to hand out. It never passes data_.size(), because each Read advances
  // it by at most the bytes left.
  std::size_t pos_ = 0;
};

// A random source whose every read fails, so the verifier's error must carry the reader's own
// text, "boom", after its prefix.
class FailingReader : public base::Reader {
 public:
  base::Result<std::size_t> Read(char*, std::size_t) override { return base::Fail("boom"); }
};

// RFC 7636, appendix B.
const unsigned char kAppendixBOctets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                          125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                          191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
constexpr const char* kAppendixBVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kAppendixBChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Feeds the fixed octets plus 8 extra bytes through a 5-byte trickle. Six reads give 30 bytes, and
// a seventh asks for only 2. That leaves exactly the 8 extra bytes unread, which holds only if the
// verifier never asks for more than it still lacks.
TEST(PkceTest, Rfc7636AppendixB) {
  std::string octets(reinterpret_cast<const char*>(kAppendixBOctets), sizeof(kAppendixBOctets));
  // Forty bytes on offer, handed out a few at a time: exactly 32 are taken.
  TrickleReader reader(octets + "EXTRA!!!", 5);
  // Reads 32 bytes and encodes them. The result is compared byte for byte with the appendix
  // verifier, so the encoding's alphabet, padding and length are all fixed by this check.
  auto verifier = NewCodeVerifier(&reader);
  ASSERT_TRUE(verifier) << verifier.error().text();
  EXPECT_EQ(*verifier, kAppendixBVerifier);
  // 40 offered minus 32 taken leaves 8: the verifier reads no further than it needs.
  EXPECT_EQ(reader.left(), 8u);
  // The challenge is computed from the verifier text alone, with no reader involved.
  EXPECT_EQ(S256Challenge(kAppendixBVerifier), kAppendixBChallenge);
}

// A source that ends early or fails makes NewCodeVerifier fail with the prefix "read random
// verifier bytes". A short input reports how many of the 32 bytes arrived, and no verifier is
// built from partial input.
TEST(PkceTest, ShortOrFailingRandomSources) {
  struct Case {
    std::string name;
    base::Reader* reader;
    std::string error;
  };
  // 31 bytes in 7-byte steps: reads of 7, 7, 7, 7 and 3, then a 0-byte read ends the input one
  // byte short of 32.
  TrickleReader short_reader(std::string(31, 'x'), 7);
  TrickleReader empty_reader("", 1);
  FailingReader failing;
  const std::vector<Case> cases = {
      {"31 bytes", &short_reader,
       "read random verifier bytes: the input ended after 31 of 32 bytes"},
      {"nothing", &empty_reader, "read random verifier bytes: the input ended after 0 of 32 bytes"},
      {"read error", &failing, "read random verifier bytes: boom"},
  };
  // Each case gets a fresh call, and the case name is attached to every failure message so a
  // mismatch shows which source produced it.
  for (const Case& c : cases) {
    auto got = NewCodeVerifier(c.reader);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
  }
}

// Twenty rounds from the default random source. Every verifier, state and challenge must be 43
// URL-safe characters; 32 bytes at 6 bits per character are 256 / 6, which rounds up to 43. No two
// of the 60 values may repeat.
TEST(PkceTest, SecureValuesAreIndependentUrlSafeTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto verifier = NewCodeVerifier();
    auto state = NewState();
    ASSERT_TRUE(verifier && state);
    // The challenge is held to the same length and alphabet, so it too is unpadded URL-safe text.
    for (const std::string& v : {*verifier, *state, S256Challenge(*verifier)}) {
      EXPECT_EQ(v.size(), 43u) << v;
      EXPECT_EQ(
          v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
          std::string::npos)
          << v;
      // All three kinds share one set, so a state equal to a verifier would also count as a
      // repeat.
      seen.insert(v);
    }
  }
  // 20 rounds × 3 values; any collision leaves fewer than 60 in the set.
  EXPECT_EQ(seen.size(), 60u);
}

// ---- authorization URL --------------------------------------------------------------------------

TEST(BuildAuthorizationURLTest, ParametersOnTheEndpointsQuery) {
  // The base request. The other cases copy it and change a few fields, so each case exercises one
  // rule.
  const AuthorizationRequest full{
      .AuthorizationEndpoint = "https://as.example/authorize",
      .BusinessType = "contract",
      .ClientID = "cid",
      .RedirectURI = "http://127.0.0.1:8000/callback",
      .Resource = "https://api.example/r",
      .Scopes = {"contract:read", "contract:write"},
      .State = "st",
      .CodeChallenge = "ch",
  };
  struct Case {
    std::string name;
    AuthorizationRequest request;
    std::string want;
  };
  std::vector<Case> cases;
  // Every parameter is sent with names in sorted order and values form-encoded: ':' and '/' are
  // escaped, and the space between scopes becomes '+'. The builder adds response_type=code and
  // code_challenge_method=S256 itself.
  cases.push_back({"all parameters", full,
                   "https://as.example/authorize?business_type=contract&client_id=cid&"
                   "code_challenge=ch&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0."
                   "1%3A8000%2Fcallback&resource=https%3A%2F%2Fapi.example%2Fr&response_type=code&"
                   "scope=contract%3Aread+contract%3Awrite&state=st"});
  AuthorizationRequest own = full;
  // The endpoint's own query is merged in. Names the builder sets (state, scope, client_id) take
  // the builder's values. Other names, such as tenant, keep all their values in order. The pair
  // with the bad escape %zz is dropped, and the fragment is kept after the new query.
  own.AuthorizationEndpoint =
      "https://as.example/authorize?tenant=t1&state=old&scope=x&client_id=old&resource=own&"
      "bad=%zz&tenant=t2#frag";
  // A blank Resource counts as unset, so the endpoint's own resource=own survives instead of being
  // replaced.
  own.Resource = " \t ";
  cases.push_back({"endpoint's own query and fragment", own,
                   "https://as.example/authorize?business_type=contract&client_id=cid&"
                   "code_challenge=ch&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0."
                   "1%3A8000%2Fcallback&resource=own&response_type=code&scope=contract%3Aread+"
                   "contract%3Awrite&state=st&tenant=t1&tenant=t2#frag"});
  AuthorizationRequest bare = full;
  // A Resource with text is sent untrimmed, so " r " becomes "+r+". Empty scopes and an empty
  // business type still appear, as "scope=" and "business_type=".
  bare.Resource = " r ";
  bare.Scopes = {};
  bare.BusinessType = "";
  cases.push_back({"empty values still sent", bare,
                   "https://as.example/authorize?business_type=&client_id=cid&code_challenge=ch&"
                   "code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A8000%"
                   "2Fcallback&resource=+r+&response_type=code&scope=&state=st"});
  // Each case must build without error, and the whole URL is compared as one string, so parameter
  // order matters.
  for (const Case& c : cases) {
    auto got = BuildAuthorizationURL(c.request);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  AuthorizationRequest bad = full;
  // A bad escape in the endpoint's path, unlike one in its query, fails the whole build. The error
  // quotes both the URL and the escape.
  bad.AuthorizationEndpoint = "https://as.example/%zz";
  auto got = BuildAuthorizationURL(bad);
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error().text(),
      R"(parse authorization endpoint: invalid URL "https://as.example/%zz": invalid percent )"
      R"(escape "%zz")");
}

// ---- token exchanges ----------------------------------------------------------------------------

// The expiry lies `seconds` after some moment between before and after, in the local zone.
void ExpectExpiryAfter(const base::Time& expiry, const base::Time& before, std::int64_t seconds) {
  // Read after the exchange has returned. The expiry must fall between before+seconds and
  // after+seconds; with 3600 and a call that took 2 s, any expiry inside that 2-second window
  // passes.
  base::Time after = base::Time::Now();
  EXPECT_FALSE(expiry.Before(before.AddSeconds(seconds))) << expiry.FormatRFC3339Nano();
  EXPECT_FALSE(expiry.After(after.AddSeconds(seconds))) << expiry.FormatRFC3339Nano();
  // The expiry must carry the local zone's offset, as if made from a local clock reading.
  EXPECT_EQ(expiry.offset_seconds(), expiry.Local().offset_seconds());
}

using TokenExchangeTest = OAuthTest;

// A code exchange posts a sorted, form-encoded body and turns the JSON answer into a token with
// its access token, type, scope, refresh token and expiry.
TEST_F(TokenExchangeTest, CodeExchangeSendsTheFormAndMakesTheToken) {
  fake_.Route("POST", "/token",
              {.body = R"({"access_token":"at-1","token_type":"bearer","expires_in":3600,)"
                       R"("scope":"contract:read","refresh_token":"rt-1","id_token":"x"})"});
  base::Time before = base::Time::Now();
  auto got = ExchangeAuthorizationCode(nullptr, &logger_, Url("/token"), "cid", "the code", "ver",
                                       "http://127.0.0.1:8000/callback", " res ");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->AccessToken, "at-1");
  EXPECT_EQ(got->TokenType, "bearer");
  EXPECT_EQ(got->Scope, "contract:read");
  EXPECT_EQ(got->RefreshToken, "rt-1");
  ExpectExpiryAfter(got->Expiry, before, 3600);

  auto r = fake_.Last();
  EXPECT_EQ(r.method, "POST");
  // The space in the code becomes '+', the resource goes out untrimmed as "+res+", and
  // grant_type=authorization_code is added by the exchange.
  EXPECT_EQ(r.body,
            "client_id=cid&code=the+code&code_verifier=ver&grant_type=authorization_code&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A8000%2Fcallback&resource=+res+");
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  // Only Host, Content-Type and Content-Length are sent, in this order; no Accept or Authorization
  // header goes with the form.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "Content-Length"}));
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  // Exactly one INFO record, naming the endpoint. Neither the code nor the verifier appears as an
  // attribute.
  ExpectRecords({{"INFO", "exchange authorization code", {{"token_endpoint", Url("/token")}}}});

  // A blank resource is not sent.
  ASSERT_TRUE(ExchangeAuthorizationCode(nullptr, nullptr, Url("/token"), "", "", "", "", " "));
  // With empty inputs every field is still sent as "name=", but the blank resource is left out
  // entirely.
  EXPECT_EQ(fake_.Last().body,
            "client_id=&code=&code_verifier=&grant_type=authorization_code&redirect_uri=");
}

// A lifetime of zero, below zero, missing or null each leaves the expiry zero, meaning none.
// token_type is copied exactly as given, and is empty when the answer has none.
TEST_F(TokenExchangeTest, CodeExchangeExpiry) {
  struct Case {
    std::string fields;
    std::string token_type;
    bool expires;
  };
  const std::vector<Case> cases = {
      {R"(,"expires_in":0)", "", false},
      {R"(,"expires_in":-5,"token_type":"Bearer")", "Bearer", false},
      {"", "", false},
      {R"(,"expires_in":null)", "", false},
  };
  for (const Case& c : cases) {
    // The answer holds only access_token plus the case's fields, so every other field is absent.
    fake_.Route("POST", "/token", {.body = R"({"access_token":"at")" + c.fields + "}"});
    auto got = ExchangeAuthorizationCode(nullptr, nullptr, Url("/token"), "c", "x", "v", "r", "");
    ASSERT_TRUE(got) << c.fields << ": " << got.error().text();
    EXPECT_TRUE(got->Expiry.IsZero()) << c.fields;
    EXPECT_EQ(got->TokenType, c.token_type);
  }
  // A lifetime past what a time can hold saturates instead of wrapping into the past.
  fake_.Route("POST", "/token",
              {.body = R"({"access_token":"at","expires_in":9223372036854775807})"});
  // An expires_in far past what a time can hold yields MaxLocal instead of a time before now.
  auto huge = ExchangeAuthorizationCode(nullptr, nullptr, Url("/token"), "c", "x", "v", "r", "");
  ASSERT_TRUE(huge) << huge.error().text();
  EXPECT_TRUE(huge->Expiry.Equal(base::Time::MaxLocal())) << huge->Expiry.FormatRFC3339();
}

// Every failure road of the code exchange returns an error without the code or the verifier. Only
// the INFO start record is written; the exchange never logs an ERROR itself.
TEST_F(TokenExchangeTest, CodeExchangeFailuresNeverShowTheCodeOrVerifier) {
  const std::string code = "c0de-xyz";
  const std::string verifier = "v3rifier-abc";
  struct Case {
    std::string name;
    std::string endpoint;
    ScriptedResponse answer;
    std::string error;
  };
  // A second fake is started, its URL noted, and then stopped, so a connection to that URL is
  // refused.
  fakes::FakePlatform stopped;
  const std::string refused = stopped.BaseURL() + "/token";
  stopped.Stop();
  const std::vector<Case> cases = {
      {"oauth error answer echoing the request",
       Url("/token"),
       {.status = 400,
        .body = R"({"error":"invalid_grant","error_description":"code c0de-xyz, verifier )"
                R"(v3rifier-abc"})"},
       R"(token request failed with status 400: {"error":"invalid_grant","error_description":)"
       R"("code [REDACTED], verifier [REDACTED]"})"},
      {"no access token",
       Url("/token"),
       {.body = R"({"token_type":"Bearer"})"},
       "token response missing access_token"},
      {"expires_in a text",
       Url("/token"),
       {.body = R"({"access_token":"a","expires_in":"60"})"},
       R"(decode token response: field "expires_in": expected integer)"},
      {"not json",
       Url("/token"),
       {.body = "oops"},
       R"(decode token response: unexpected "o" where a value should begin)"},
      {"redirect not followed",
       Url("/token"),
       {.status = 302, .body = "see elsewhere", .headers = {{"Location", "/stolen"}}},
       "token request failed with status 302: see elsewhere"},
      {"plain http to another host",
       "http://as.example/token",
       {},
       R"(build token request: plain http to host "as.example" refused; use https)"},
      {"nobody listening",
       refused,
       {},
       "perform token request: POST " + refused + ": cannot connect to 127.0.0.1 port " +
           refused.substr(17, refused.rfind('/') - 17) + ": connection refused"},
  };
  // Had an exchange followed the 302 Location, this route would have given it a token; the loop
  // checks that no request reached /stolen.
  fake_.Route("POST", "/stolen", {.body = R"({"access_token":"stolen"})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Clear();
    log_out_.clear();
    // Routes are replaced per case, so each case is served its own scripted answer.
    fake_.Route("POST", "/token", c.answer);
    auto got = ExchangeAuthorizationCode(nullptr, &logger_, c.endpoint, "cid", code, verifier,
                                         "http://127.0.0.1:8000/callback", "");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    // Requests lists all that the fake received in this case, so a followed redirect would show up
    // here as a /stolen path.
    for (const auto& r : fake_.Requests()) EXPECT_NE(r.path, "/stolen");
    // Failures are the caller's to log.
    ExpectRecords({{"INFO", "exchange authorization code", {{"token_endpoint", c.endpoint}}}});
  }
}

// A server that answers 400 with the form it received shows the code and the verifier only in
// their form-encoded spelling; a code too short to be masked inside words is still masked as the
// form's value.
TEST_F(TokenExchangeTest, CodeExchangeEchoingTheFormShowsNoSpellingOfTheCode) {
  // echo_body makes the fake answer 400 with the exact form it received. The error therefore shows
  // the code and the verifier as form encoding spelled them.
  fake_.Route("POST", "/token", {.status = 400, .echo_body = true});
  // Both codes contain '+', '/', '=' and '&', which form encoding escapes, so masking only the raw
  // code would leave the escaped spelling in view.
  for (const std::string code : {"c0de+/=&xyz", "a+/=&"}) {
    SCOPED_TRACE(code);
    auto got = ExchangeAuthorizationCode(nullptr, &logger_, Url("/token"), "cid", code,
                                         "v3rifier+/=&abc", "http://127.0.0.1:8000/callback", "");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "token request failed with status 400: client_id=cid&code=[REDACTED]&"
              "code_verifier=[REDACTED]&grant_type=authorization_code&redirect_uri=http%3A%2F%2F"
              "127.0.0.1%3A8000%2Fcallback");
  }
}

// A code that a server echoes in the spellings its encoders choose, mixed within one value, or
// encoded across the point where the error's text is cut: never shown, with a logger or without.
TEST_F(TokenExchangeTest, CodeExchangeEchoInOtherSpellingsAndAcrossTheCut) {
  // The code holds '/', '+', '=', '&', '<' and '>', which each encoder escapes differently, giving
  // many spellings to recognise.
  const std::string code = "/c0de+/=&xyz<1>";
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  // The 4086-byte lead plus "&code=" puts the encoded code's first byte at 4092, so a 4096-byte
  // cut lands four bytes into it ("%2Fc") and the whole spelling is still masked. In the last
  // case, the lead plus "&cod=" is 4091 bytes. That leaves "%2Fc0" before the cut, which is
  // dropped rather than shown.
  const std::string lead(4086, 'a');
  const std::vector<Case> cases = {
      {"JSON with \\/ and upper-case escapes",
       R"({"code":"\/c0de\u002B\/\u003D\u0026xyz\u003C1>"})", R"({"code":"[REDACTED]"})"},
      {"percent-encoded, / as it is", "code=/c0de%2B/%3D%26xyz%3C1%3E&state=s",
       "code=[REDACTED]&state=s"},
      {"HTML references", "<p>&#x2F;c0de&#43;&#47;&#61;&amp;xyz&lt;1&gt;</p>", "<p>[REDACTED]</p>"},
      {"mixed", R"(\/c0de%2b&#x2f;\u003d&amp;xyz%3c1&gt;)", "[REDACTED]"},
      {"form-encoded across the cut", lead + "&code=%2Fc0de%2B%2F%3D%26xyz%3C1%3E&state=s",
       lead + "&code=[REDACTED]"},
      {"the cut inside a spelling whose end never came", lead + "&cod=%2Fc0de%2B%2F%3D",
       lead + "&cod="},
  };
  for (const Case& c : cases) {
    // Each body is tried both with the fixture's logger and with none, so the masking cannot rest
    // on a logger having learnt the code.
    for (base::Logger* logger : {&logger_, static_cast<base::Logger*>(nullptr)}) {
      SCOPED_TRACE(c.name + (logger != nullptr ? ", with a logger" : ", without one"));
      log_out_.clear();
      fake_.Route("POST", "/token", {.status = 400, .body = c.body});
      auto got =
          ExchangeAuthorizationCode(nullptr, logger, Url("/token"), "cid", code, "v3rifier-abc-123",
                                    "http://127.0.0.1:8000/callback", "");
      ASSERT_FALSE(got);
      // Error bodies are shown after the status prefix, so only the masked body text differs
      // between cases.
      EXPECT_EQ(got.error().text(), "token request failed with status 400: " + c.want);
    }
  }
}

// The tenant exchange posts JSON credentials. It builds a token whose TokenType is always
// "Bearer", with no scope or refresh token.
TEST_F(TokenExchangeTest, TenantExchangeSendsTheCredentialsAndMakesTheToken) {
  fake_.Route("POST", "/tenant",
              {.body = R"({"code":0,"msg":"ok","tenant_access_token":"t-1","expire":7200})"});
  base::Time before = base::Time::Now();
  auto got = ExchangeTenantAccessToken(nullptr, &logger_, Url("/tenant"), "app<1>", "s3cr3t");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->AccessToken, "t-1");
  EXPECT_EQ(got->TokenType, "Bearer");
  EXPECT_EQ(got->Scope, "");
  EXPECT_EQ(got->RefreshToken, "");
  ExpectExpiryAfter(got->Expiry, before, 7200);

  auto r = fake_.Last();
  EXPECT_EQ(r.body, R"({"appId":"app\u003c1\u003e","appSecret":"s3cr3t"})");
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Type", "Content-Length"}));
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // Unlike the code exchange, a tenant success is logged twice: once at the start, and once on
  // completion with the expiry in RFC 3339.
  ExpectRecords({
      {"INFO", "exchange tenant access token", {{"token_endpoint", Url("/tenant")}}},
      {"INFO",
       "tenant access token exchange completed",
       {{"token_endpoint", Url("/tenant")}, {"expires_at", got->Expiry.FormatRFC3339()}}},
  });

  // No lifetime: no expiry, and the completion record says none.
  log_out_.clear();
  // This answer has no code field at all and still succeeds, so a missing code is treated as
  // success.
  fake_.Route("POST", "/tenant", {.body = R"({"tenant_access_token":"t-2","expire":0})"});
  auto forever = ExchangeTenantAccessToken(nullptr, &logger_, Url("/tenant"), "a", "s3cr3t");
  ASSERT_TRUE(forever);
  EXPECT_TRUE(forever->Expiry.IsZero());
  ExpectRecords({
      {"INFO", "exchange tenant access token", {{"token_endpoint", Url("/tenant")}}},
      {"INFO", "tenant access token exchange completed", {{"token_endpoint", Url("/tenant")}}},
  });
}

// Every tenant failure writes an ERROR after the INFO start. The record carries token_endpoint,
// then the case's own attributes, then the error text, and the raw secret appears nowhere in the
// log.
TEST_F(TokenExchangeTest, TenantExchangeFailuresAreLoggedWithTheSecretMasked) {
  const std::string secret = "s3cr3t-k3y";
  struct Case {
    std::string name;
    std::string endpoint;
    ScriptedResponse answer;
    std::string error;
    std::string record;
    Attrs middle;  // attributes between token_endpoint and error
  };
  fakes::FakePlatform stopped;
  const std::string refused = stopped.BaseURL() + "/tenant";
  stopped.Stop();
  // Worked cuts: 4093 'x' plus the 10-byte secret puts the secret's start at byte 4093, so the
  // 4096-byte cut keeps "s3c", yet the whole secret is masked. 4092 'x' plus "s3cr" fills exactly
  // 4096 bytes ending in a secret's beginning, and that piece is dropped. A blank msg becomes
  // "unknown error". A non-blank msg keeps its own spaces, and the token from the same answer is
  // masked too.
  const std::vector<Case> cases = {
      {"status 500 with a valid answer",
       Url("/tenant"),
       {.status = 500, .body = R"({"code":0,"tenant_access_token":"t","expire":60})"},
       R"(tenant access token request failed with status 500: {"code":0,)"
       R"("tenant_access_token":"t","expire":60})",
       "tenant access token request returned non-success status",
       {{"status_code", "500"}}},
      {"error body echoing the secret",
       Url("/tenant"),
       {.status = 400, .body = R"({"msg":"bad appSecret s3cr3t-k3y for app a"})"},
       R"(tenant access token request failed with status 400: {"msg":"bad appSecret )"
       R"([REDACTED] for app a"})",
       "tenant access token request returned non-success status",
       {{"status_code", "400"}}},
      {"secret across the 4096-byte cut",
       Url("/tenant"),
       {.status = 400, .body = std::string(4093, 'x') + "s3cr3t-k3y"},
       "tenant access token request failed with status 400: " + std::string(4093, 'x') +
           "[REDACTED]",
       "tenant access token request returned non-success status",
       {{"status_code", "400"}}},
      {"business error with a blank msg",
       Url("/tenant"),
       {.body = R"({"code":40003,"msg":" \t","tenant_access_token":"t"})"},
       "tenant access token request failed: unknown error",
       "tenant access token request returned business error",
       {{"code", "40003"}}},
      {"business error echoing the secret and the token",
       Url("/tenant"),
       {.body = R"({"code":10003,"msg":" secret s3cr3t-k3y wrong (tok-9-abcd) ",)"
                R"("tenant_access_token":"tok-9-abcd"})"},
       "tenant access token request failed:  secret [REDACTED] wrong ([REDACTED]) ",
       "tenant access token request returned business error",
       {{"code", "10003"}}},
      // A server's message is bounded like an error answer: its first 4096 bytes, masked.
      {"business error with a long msg, the secret across its 4096-byte cut",
       Url("/tenant"),
       {.body = R"({"code":10003,"msg":")" + std::string(4093, 'x') + "s3cr3t-k3y" +
                std::string(100000, 'y') + R"("})"},
       "tenant access token request failed: " + std::string(4093, 'x') + "[REDACTED]",
       "tenant access token request returned business error",
       {{"code", "10003"}}},
      {"business error with a long msg, the secret's beginning at the cut",
       Url("/tenant"),
       {.body = R"({"code":10003,"msg":")" + std::string(4092, 'x') + "s3cr" +
                std::string(100000, 'y') + R"("})"},
       "tenant access token request failed: " + std::string(4092, 'x'),
       "tenant access token request returned business error",
       {{"code", "10003"}}},
      {"no token",
       Url("/tenant"),
       {.body = R"({"code":0,"msg":"ok"})"},
       "tenant access token response missing tenant_access_token",
       "tenant access token response missing token",
       {}},
      {"not json",
       Url("/tenant"),
       {.body = "<html>"},
       R"(decode tenant access token response: unexpected "<" where a value should begin)",
       "decode tenant access token response failed",
       {}},
      {"code a text",
       Url("/tenant"),
       {.body = R"({"code":"0"})"},
       R"(decode tenant access token response: field "code": expected integer)",
       "decode tenant access token response failed",
       {}},
      {"redirect not followed",
       Url("/tenant"),
       {.status = 307, .body = "", .headers = {{"Location", "/stolen"}}},
       "tenant access token request failed with status 307",
       "tenant access token request returned non-success status",
       {{"status_code", "307"}}},
      {"plain http to another host",
       "http://open.example/tenant",
       {},
       R"(build tenant access token request: plain http to host "open.example" refused; use https)",
       "build tenant access token request failed",
       {}},
      {"nobody listening",
       refused,
       {},
       "perform tenant access token request: POST " + refused +
           ": cannot connect to 127.0.0.1 port " + refused.substr(17, refused.rfind('/') - 17) +
           ": connection refused",
       "perform tenant access token request failed",
       {}},
  };
  // As in the code exchange test, this route would hand a token to any request that followed a
  // redirect.
  fake_.Route("POST", "/stolen", {.body = R"({"tenant_access_token":"stolen"})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Clear();
    log_out_.clear();
    fake_.Route("POST", "/tenant", c.answer);
    auto got = ExchangeTenantAccessToken(nullptr, &logger_, c.endpoint, "app", secret);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    Attrs attrs = {{"token_endpoint", c.endpoint}};
    attrs.insert(attrs.end(), c.middle.begin(), c.middle.end());
    // ERROR attributes, in order: token_endpoint, the case's middle ones, then the error.
    attrs.emplace_back("error", c.error);
    ExpectRecords({
        {"INFO", "exchange tenant access token", {{"token_endpoint", c.endpoint}}},
        {"ERROR", c.record, attrs},
    });
    // The raw secret must be absent from the whole log text, not just from the compared records.
    EXPECT_EQ(log_out_.str().find(secret), std::string::npos);
    for (const auto& r : fake_.Requests()) EXPECT_NE(r.path, "/stolen");
  }
}

// The tenant request is JSON: an echo shows the secret with its escapes, which are masked as
// the secret itself; a one-letter secret is masked as the JSON value and leaves other words
// whole.
TEST_F(TokenExchangeTest, TenantExchangeEchoingTheBodyShowsNoSpellingOfTheSecret) {
  // echo_body returns the request's JSON, in which the secret appears with its JSON escapes.
  fake_.Route("POST", "/tenant", {.status = 400, .echo_body = true});
  // One expected text serves both secrets, because each is replaced whole by [REDACTED] inside the
  // appSecret value.
  for (const std::string secret : {R"(pa"ss\wd<&>)", "s"}) {
    SCOPED_TRACE(secret);
    log_out_.clear();
    auto got = ExchangeTenantAccessToken(nullptr, &logger_, Url("/tenant"), "apps", secret);
    ASSERT_FALSE(got);
    const std::string error =
        R"(tenant access token request failed with status 400: {"appId":"apps",)"
        R"("appSecret":"[REDACTED]"})";
    EXPECT_EQ(got.error().text(), error);
    ExpectRecords({
        {"INFO", "exchange tenant access token", {{"token_endpoint", Url("/tenant")}}},
        {"ERROR",
         "tenant access token request returned non-success status",
         {{"token_endpoint", Url("/tenant")}, {"status_code", "400"}, {"error", error}}},
    });
  }
}

// A token longer than the limit fails the whole answer before it is learnt as a secret: nothing
// of the answer comes back (not the good token beside it either), and the error does not quote
// it. One at the limit is a token like any other.
TEST_F(TokenExchangeTest, TokensLongerThanTheLimitFailTheAnswer) {
  // kMaxSecretBytes is the limit the errors quote as 16384; a token one byte longer must fail.
  const std::string at_limit(base::kMaxSecretBytes, 'k');
  const std::string over(base::kMaxSecretBytes + 1, 'q');
  // Builds code answers carrying the given access and refresh tokens and a 60-second lifetime.
  auto code_answer = [](const std::string& access, const std::string& refresh) {
    return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
           R"(","expires_in":60})";
  };
  auto tenant_answer = [](const std::string& token) {
    return R"({"code":0,"tenant_access_token":")" + token + R"(","expire":60})";
  };
  struct Case {
    std::string name;
    bool tenant;
    std::string body;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"access token over", false, code_answer(over, "rt-1"),
       "decode token response: access_token is too long (16385 bytes; at most 16384)"},
      {"refresh token over beside a good access token", false, code_answer("at-1", over),
       "decode token response: refresh_token is too long (16385 bytes; at most 16384)"},
      {"tenant token over", true, tenant_answer(over),
       "decode tenant access token response: tenant_access_token is too long (16385 bytes; at "
       "most 16384)"},
      {"access and refresh token at the limit", false, code_answer(at_limit, at_limit), ""},
      {"tenant token at the limit", true, tenant_answer(at_limit), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh logger per case, so what the mask has learnt comes only from this case's exchange.
    base::StringWriter out;
    base::Logger logger(&out);
    fake_.Route("POST", "/token", {.body = c.body});
    auto got = c.tenant
                   ? ExchangeTenantAccessToken(nullptr, &logger, Url("/token"), "app", "s3cr3t-k3y")
                   : ExchangeAuthorizationCode(nullptr, &logger, Url("/token"), "cid", "c0de-xyz",
                                               "v3rifier-abc", "r", "");
    // Apply leaves text it has not learnt unchanged. So Apply(over) == over shows the over-long
    // token never became a secret.
    const base::SecretMask& learnt = *logger.secrets().Mask();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->AccessToken, at_limit);
      // An accepted token is learnt whole: applying the mask to it yields only the redaction
      // marker.
      EXPECT_EQ(learnt.Apply(at_limit), base::kRedacted);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(learnt.Apply(over), over) << "the over-long token was learnt";
    if (c.tenant) {
      // Only the tenant exchange logs its own failures, so only it is checked for the
      // decode-failure record.
      EXPECT_EQ(support::ParseLogRecords(out.str()).back().msg,
                "decode tenant access token response failed");
    }
  }
}

}  // namespace
}  // namespace tolvane::oauth
