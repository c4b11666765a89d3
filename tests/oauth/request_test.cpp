// What every OAuth request shares, seen through each operation that sends one: how much of an
// answer is read, and which URLs a request may go to.

#include "oauth/request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/raw_conn.h"
#include "oauth/discovery.h"
#include "oauth/fixture.h"
#include "oauth/tokens.h"
#include "support/memory.h"

namespace tolvane::oauth {
namespace {

using fakes::ScriptedResponse;
using Clock = std::chrono::steady_clock;

// One OAuth operation: the method its request uses, a good answer, its failure phrases, and a
// run against a URL that gives the error text ("" on success).
struct Operation {
  std::string name;
  std::string method;
  std::string good;
  std::function<std::string(const std::string& url)> status_phrase;
  std::function<std::string(const std::string& url)> decode_phrase;
  std::function<std::string(const std::string& url)> build_phrase;
  std::function<std::string(base::Logger* logger, const std::string& url)> run;
};

template <typename T>
std::string ErrorOf(const base::Result<T>& got) {
  return got ? "" : got.error().text();
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"authorization server metadata GET", "GET", R"({"issuer":"i"})",
       [](const std::string& url) { return "GET " + url + " failed"; },
       [](const std::string& url) { return "decode GET " + url + " response"; },
       [](const std::string& url) { return "build GET request for " + url; },
       [](base::Logger* logger, const std::string& url) {
         return ErrorOf(DiscoverFromAuthorizationServer(nullptr, logger, url, ""));
       }},
      {"client registration", "POST", R"({"client_id":"c"})",
       [](const std::string&) { return std::string("client registration failed"); },
       [](const std::string&) { return std::string("decode client registration response"); },
       [](const std::string&) { return std::string("build client registration request"); },
       [](base::Logger* logger, const std::string& url) {
         return ErrorOf(RegisterClient(
             nullptr, logger, url,
             {.ClientName = "tolvane", .RedirectURIs = {"http://127.0.0.1:8000/callback"}}));
       }},
      {"code exchange", "POST", R"({"access_token":"a"})",
       [](const std::string&) { return std::string("token request failed"); },
       [](const std::string&) { return std::string("decode token response"); },
       [](const std::string&) { return std::string("build token request"); },
       [](base::Logger* logger, const std::string& url) {
         return ErrorOf(ExchangeAuthorizationCode(nullptr, logger, url, "cid", "c0de", "v3rifier",
                                                  "http://127.0.0.1:8000/callback", ""));
       }},
      {"tenant exchange", "POST", R"({"code":0,"tenant_access_token":"t"})",
       [](const std::string&) { return std::string("tenant access token request failed"); },
       [](const std::string&) { return std::string("decode tenant access token response"); },
       [](const std::string&) { return std::string("build tenant access token request"); },
       [](base::Logger* logger, const std::string& url) {
         return ErrorOf(ExchangeTenantAccessToken(nullptr, logger, url, "app", "s3cr3t"));
       }},
  };
  return ops;
}

// The operation's good answer grown to exactly size bytes by a member of its own.
std::string GoodOfSize(const Operation& op, std::size_t size) {
  std::string head = op.good.substr(0, op.good.size() - 1) + R"(,"pad":")";
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

// An answer that never ends must be cut off by the reader within these bounds.
constexpr auto kTimeBound = std::chrono::seconds(10);
constexpr long kGrowthBoundKib = 64 * 1024;

TEST(OAuthRequestTest, AnswersAreReadWithBounds) {
  struct Answer {
    std::string name;
    ScriptedResponse (*make)(const Operation& op);
    // With {status}, {decode} for the operation's phrases and {url}; "" for success.
    std::string want;
  };
  const std::vector<Answer> answers = {
      {"an error answer that keeps sending",
       [](const Operation&) -> ScriptedResponse {
         return {.status = 400, .body = " denied ", .endless_fill = "x"};
       },
       "{status} with status 400: denied " + std::string(4096 - 8, 'x')},
      {"a good value, then white space without end",
       [](const Operation& op) -> ScriptedResponse {
         return {.body = op.good, .endless_fill = " \r\n\t"};
       },
       ""},
      {"a value that never ends",
       [](const Operation&) -> ScriptedResponse {
         return {.body = R"({"k":")", .endless_fill = "a"};
       },
       "{decode}: response exceeds 1 MiB before its JSON value ends"},
      {"white space without a value",
       [](const Operation&) -> ScriptedResponse { return {.body = "", .endless_fill = " "}; },
       "{decode}: response exceeds 1 MiB before its JSON value ends"},
      {"a good value of exactly 1 MiB",
       [](const Operation& op) -> ScriptedResponse {
         return {.body = GoodOfSize(op, internal::kMaxAnswerBytes)};
       },
       ""},
      {"a good value one byte longer",
       [](const Operation& op) -> ScriptedResponse {
         return {.body = GoodOfSize(op, internal::kMaxAnswerBytes + 1)};
       },
       "{decode}: response exceeds 1 MiB before its JSON value ends"},
      // The status decides, also when the answer breaks off: the error is the status's, with
      // what came of the body.
      {"an error answer whose connection closes mid-body",
       [](const Operation&) -> ScriptedResponse {
         return {.status = 400, .body = "", .stream_bytes = 2000, .cut_after_bytes = true};
       },
       "{status} with status 400: " + std::string(1000, 'x')},
  };
  for (const Operation& op : Operations()) {
    for (const Answer& answer : answers) {
      SCOPED_TRACE(op.name + ", " + answer.name);
      fakes::FakePlatform fake;
      const std::string url = fake.BaseURL() + "/endpoint";
      fake.Route(op.method, "/endpoint", answer.make(op));

      const long peak_before = support::PeakResidentKiB();
      const auto start = Clock::now();
      auto running = std::async(std::launch::async, [&] { return op.run(nullptr, url); });
      // A reader without bounds would go on for ever: stopping the fake ends its transfer.
      bool cut_off = false;
      while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (!cut_off && (Clock::now() - start > kTimeBound ||
                         support::PeakResidentKiB() - peak_before > 4 * kGrowthBoundKib)) {
          fake.Stop();
          cut_off = true;
        }
      }
      const std::string error = running.get();
      EXPECT_FALSE(cut_off)
          << "the answer was still being read after "
          << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() << " s";
      EXPECT_LT(support::PeakResidentKiB() - peak_before, kGrowthBoundKib);

      std::string want = answer.want;
      for (auto [key, phrase] : {std::pair{"{status}", op.status_phrase(url)},
                                 std::pair{"{decode}", op.decode_phrase(url)}}) {
        if (auto at = want.find(key); at != std::string::npos) {
          want.replace(at, std::string_view(key).size(), phrase);
        }
      }
      EXPECT_EQ(error, want);
    }
  }
}

// The URL of a request is named at most once in the error of a transfer that fails: by the
// operation's phrase (a metadata GET) or by the transport's own words, not by both.
TEST(OAuthRequestTest, AFailedTransferNamesItsURLOnce) {
  struct Server {
    std::string name;
    std::string reply;
    bool decoding;  // the answer's head came: the error is the decode phrase's
  };
  const std::vector<Server> servers = {
      {"closes without a word", "", false},
      {"a good answer that breaks off",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"
       R"({"client_id":"c","access_token":"a","pad":")",
       true},
  };
  auto count = [](std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
      ++n;
    }
    return n;
  };
  for (const Operation& op : Operations()) {
    for (const Server& server : servers) {
      SCOPED_TRACE(op.name + ", " + server.name);
      fakes::CannedServer canned(server.reply);
      const std::string url = canned.URL("/endpoint");
      const std::string error = op.run(nullptr, url);
      ASSERT_FALSE(error.empty());
      // A metadata GET's phrase names its URL; the others leave that to the transport's words.
      const std::size_t named = count(error, url);
      EXPECT_LE(named, 1u) << error;
      if (op.method == "GET") {
        EXPECT_EQ(named, 1u) << error;
      }
      if (server.decoding) {
        EXPECT_TRUE(error.starts_with(op.decode_phrase(url) + ": ")) << error;
      }
    }
  }
}

// A secret that an error answer echoes across its 4096-byte cut is masked whole, in every
// request that reads one (metadata discovery among them): the answer is read past the cut far
// enough for its longest spelling.
TEST(OAuthRequestTest, AnErrorAnswerIsMaskedAcrossItsCut) {
  const std::string secret = "echoed-secret/value";
  const std::string percent = "echoed-secret%2Fvalue";
  const std::string lead(4090, 'x');
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    fakes::FakePlatform fake;
    fake.Route(op.method, "/endpoint",
               {.status = 400, .body = lead + percent + std::string(3000, 'y')});
    base::Logger logger(nullptr);
    logger.AddSecret(secret);
    const std::string url = fake.BaseURL() + "/endpoint";
    EXPECT_EQ(op.run(&logger, url),
              op.status_phrase(url) + " with status 400: " + lead + "[REDACTED]");
  }
}

// An error answer that breaks off (its head declares more than arrives) ends where it broke
// off as at a cut: a spelling of a secret that it leaves unfinished there is dropped, whatever
// the bytes that never came would have been.
TEST(OAuthRequestTest, AnErrorAnswerThatBreaksOffDropsAnUnfinishedSecretAtItsEnd) {
  const std::string secret = "broken-off-secret";
  const std::string lead = R"({"error":"invalid_client","error_description":"client secret )";
  struct Ending {
    std::string text;  // the answer's last bytes
    std::string kept;  // what of them the error shows
  };
  const std::vector<Ending> endings = {
      {"was broken-of", "was "},
      {"was broken%2Doff-s", "was "},
      {R"(was broken\u002)", "was "},
      {"was broken-off-secre", "was "},
      {"was broken-off-secret", "was [REDACTED]"},
      {"was broken-on", "was broken-on"},
  };
  for (const Operation& op : Operations()) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(op.name + ", " + ending.text);
      const std::string body = lead + std::string(122 - lead.size() - ending.text.size(), '.');
      fakes::CannedServer server(
          "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
          "Content-Length: 10000\r\n\r\n" +
          body + ending.text);
      base::Logger logger(nullptr);
      logger.AddSecret(secret);
      const std::string url = server.URL("/endpoint");
      EXPECT_EQ(op.run(&logger, url),
                op.status_phrase(url) + " with status 400: " + body + ending.kept);
    }
  }
}

// Hands the answer's body to the sink in one piece, as a single read of the network may.
class OnePieceClient : public base::http::Client {
 public:
  explicit OnePieceClient(std::string body) : body_(std::move(body)) {}
  std::expected<void, base::http::SendError> Send(const base::http::Request&,
                                                  base::http::ResponseSink& sink) override {
    auto stopped = [](const base::Error& e) {
      return std::unexpected(base::http::SendError{base::http::FailureStage::kSink, e, 200});
    };
    if (auto st = sink.OnHead({.status = 200}); !st) return stopped(st.error());
    if (auto st = sink.OnBody(body_); !st) return stopped(st.error());
    return {};
  }

 private:
  std::string body_;
};

// A good answer is bounded by where its JSON value ends: what follows the value counts for
// nothing, also when it arrives in the same piece as the value's end.
TEST(OAuthRequestTest, GoodAnswerIsBoundedByItsValue) {
  constexpr std::size_t kMax = internal::kMaxAnswerBytes;
  const std::string refused = "decode: response exceeds 1 MiB before its JSON value ends";
  struct Case {
    std::size_t value_size;
    std::string want_error;  // "" for success
  };
  const std::vector<Case> cases = {{kMax - 1, ""}, {kMax, ""}, {kMax + 1, refused}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_size);
    const std::string value = R"({"pad":")" + std::string(c.value_size - 10, 'p') + "\"}";
    ASSERT_EQ(value.size(), c.value_size);
    OnePieceClient client(value + std::string(64 << 10, ' ') + "\n");
    auto got = internal::SendForJSON(
        client, {.method = "POST", .url = "http://127.0.0.1:1/token"},
        {.build = "build", .perform = "perform", .status = "status", .decode = "decode"});
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().error.text();
      EXPECT_TRUE(*got == value) << "the text is the value alone";
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().error.text(), c.want_error);
    }
  }
}

// A user and password in a request URL would be sent as an Authorization header of the
// transport's making and shown by the records: every OAuth request refuses such a URL before
// anything is sent, and no record or error shows the password.
TEST_F(OAuthTest, UserInformationInARequestUrlIsRefused) {
  const std::string url = "http://ru:regpass@127.0.0.1:" + std::to_string(fake_.Port()) + "/x";
  const std::string shown = "http://xxxxx@127.0.0.1:" + std::to_string(fake_.Port()) + "/x";
  const std::string refused = "user information in URL \"" + shown + "\" refused";
  std::vector<Operation> ops = Operations();
  ops.push_back({"protected resource metadata GET", "GET", "", nullptr, nullptr,
                 [](const std::string& u) { return "build GET request for " + u; },
                 [](base::Logger* logger, const std::string& u) {
                   return ErrorOf(Discover(nullptr, logger, u));
                 }});
  for (const Operation& op : ops) {
    SCOPED_TRACE(op.name);
    log_out_.clear();
    fake_.SetDefault({.body = op.good});
    EXPECT_EQ(op.run(&logger_, url), op.build_phrase(shown) + ": " + refused);
    EXPECT_TRUE(fake_.Requests().empty());
    EXPECT_EQ(log_out_.str().find("regpass"), std::string::npos) << log_out_.str();
    EXPECT_NE(log_out_.str().find(shown), std::string::npos) << log_out_.str();
  }
}

}  // namespace
}  // namespace tolvane::oauth
