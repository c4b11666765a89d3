// What every OAuth request shares, seen through each operation that sends one: how much of an
// answer is read, and which URLs a request may go to.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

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
