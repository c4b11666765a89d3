/*
 * Tests the payment service, whose operations only work under the "bot" identity on contract API
 * paths. The client refuses any other identity before sending. ExpectSent checks the one request
 * the fake received, including method, query, body and headers. ExpectRefused checks that a failed
 * call sent nothing and has no response. Each case clears the fake before its call, because
 * neither helper does.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.h"
#include "fakes/fake_platform.h"
#include "openplatform/payment/service.h"
#include "support/service_fixture.h"

namespace tolvane::payment {
namespace {

using openplatform::CallResult;
using openplatform::RequestContext;

// Builds a path under the contract API, which every payment operation uses.
std::string C(const std::string& rest) { return "/open-apis/contract/v1" + rest; }

// Empty raw_query or body means the request must carry none.
struct Sent {
  std::string method;
  std::string path;
  std::string raw_query;
  std::string body;
};

class PaymentServiceTest : public support::ServiceFixture {
 protected:
  PaymentServiceTest() : service_(NewService(client_)) {}

  void ExpectSent(const CallResult& got, const Sent& want) {
    ASSERT_TRUE(got.ok()) << got.error->text();
    EXPECT_EQ(got.response.StatusCode, 200);
    auto requests = fake_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, want.method);
    EXPECT_EQ(requests[0].path, want.path);
    EXPECT_EQ(requests[0].raw_query, want.raw_query);
    EXPECT_EQ(requests[0].body, want.body);
    // The bearer token comes from the fixture's client.
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tok");
    // Only a body that is there is labelled JSON.
    EXPECT_EQ(requests[0].HasHeader("Content-Type"), !want.body.empty());
  }

  void ExpectRefused(const CallResult& got, const std::string& error) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error->text(), error);
    EXPECT_EQ(got.response.StatusCode, 0);
    // A refused call has neither a status nor a body.
    EXPECT_TRUE(got.response.Body.empty());
    EXPECT_TRUE(fake_.Requests().empty()) << fake_.Requests().size() << " request(s) sent";
  }

  Service service_;
};

using Call = std::function<CallResult(const Service&, const RequestContext&)>;

// Each operation sends as "bot" and is refused for "user", "BOT" and "". The refusal quotes the
// path the request would have used. Escaping also covers "%" ("r%3" becomes r%253), ";" (%3B) and
// non-ASCII text, which is percent-encoded as UTF-8.
TEST_F(PaymentServiceTest, EachOperationSendsOneBotOnlyRequest) {
  const std::string body = R"({"amount":"12.50"})";
  struct Case {
    std::string name;
    Call call;
    Sent sent;
  };
  // Ids with blanks around them are trimmed; "/", "?" and " " are escaped into the one
  // segment, ":" and "@" are not.
  const std::vector<Case> cases = {
      {"Create",
       [&](auto& s, auto& rc) { return s.Create(rc, " c/1 ", body); },
       {"POST", C("/contracts/c%2F1/payments"), "", body}},
      {"Update",
       [&](auto& s, auto& rc) { return s.Update(rc, "c1", " p?2 ", body); },
       {"PATCH", C("/contracts/c1/payments/p%3F2"), "", body}},
      {"Get",
       [](auto& s, auto& rc) { return s.Get(rc, "c:1", "p@2"); },
       {"GET", C("/contracts/c:1/payments/p@2")}},
      {"List",
       [](auto& s, auto& rc) { return s.List(rc, "c1", 20, " next page "); },
       {"GET", C("/contracts/c1/payments"), "page_size=20&page_token=next+page"}},
      {"NotifyPlan",
       [&](auto& s, auto& rc) { return s.NotifyPlan(rc, body); },
       {"POST", C("/payment/notify"), "", body}},
      {"SearchPlans",
       [&](auto& s, auto& rc) { return s.SearchPlans(rc, body); },
       {"POST", C("/payments/search"), "", body}},
      {"CreateRecord",
       [&](auto& s, auto& rc) { return s.CreateRecord(rc, "c1", "p 2", body); },
       {"POST", C("/contracts/c1/payments/p%202/payment_records"), "", body}},
      {"UpdateRecord",
       [&](auto& s, auto& rc) { return s.UpdateRecord(rc, "c1", "p2", "\tr;3\n", body); },
       {"PATCH", C("/contracts/c1/payments/p2/payment_records/r%3B3"), "", body}},
      {"GetRecord",
       [](auto& s, auto& rc) { return s.GetRecord(rc, "c1", "p2", "r%3"); },
       {"GET", C("/contracts/c1/payments/p2/payment_records/r%253")}},
      {"ListRecordsByPlan",
       [](auto& s, auto& rc) { return s.ListRecordsByPlan(rc, " 计划 "); },
       {"GET", C("/contracts/payments/%E8%AE%A1%E5%88%92/payment_records")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Clear();
    ExpectSent(c.call(service_, As("bot")), c.sent);
    // No user route: the client refuses every other identity, exactly compared, before sending.
    for (const char* identity : {"user", "BOT", ""}) {
      SCOPED_TRACE(identity);
      fake_.Clear();
      ExpectRefused(c.call(service_, As(identity)),
                    "open platform path \"" + c.sent.path + "\" only supports --as bot");
    }
  }
}

// An empty body is still POSTed, and, as ExpectSent checks, without a Content-Type header.
TEST_F(PaymentServiceTest, PlanOperationsSendEvenAnEmptyBody) {
  const std::vector<std::pair<Call, std::string>> cases = {
      {[](auto& s, auto& rc) { return s.NotifyPlan(rc, ""); }, C("/payment/notify")},
      {[](auto& s, auto& rc) { return s.SearchPlans(rc, ""); }, C("/payments/search")},
  };
  for (const auto& [call, path] : cases) {
    SCOPED_TRACE(path);
    fake_.Clear();
    ExpectSent(call(service_, As("bot")), {"POST", path});
  }
}

// Ids are checked one at a time in the listed order, and before the identity is looked at. Both
// "bot" and "user" get the same error, and the fake stays empty.
TEST_F(PaymentServiceTest, IdsAreCheckedInOrderBeforeAnything) {
  using Ids = std::vector<std::string_view>;
  struct Case {
    std::string op;
    std::vector<std::string> names;  // the ids' names, in the order they are checked
    std::function<CallResult(const Service&, const RequestContext&, const Ids&)> call;
  };
  const std::vector<Case> cases = {
      {"Create",
       {"contract id"},
       [](auto& s, auto& rc, auto& id) { return s.Create(rc, id[0], "{}"); }},
      {"Update",
       {"contract id", "payment id"},
       [](auto& s, auto& rc, auto& id) { return s.Update(rc, id[0], id[1], "{}"); }},
      {"Get",
       {"contract id", "payment id"},
       [](auto& s, auto& rc, auto& id) { return s.Get(rc, id[0], id[1]); }},
      {"List",
       {"contract id"},
       [](auto& s, auto& rc, auto& id) { return s.List(rc, id[0], 10, "t"); }},
      {"CreateRecord",
       {"contract id", "payment id"},
       [](auto& s, auto& rc, auto& id) { return s.CreateRecord(rc, id[0], id[1], "{}"); }},
      {"UpdateRecord",
       {"contract id", "payment id", "payment record id"},
       [](auto& s, auto& rc, auto& id) { return s.UpdateRecord(rc, id[0], id[1], id[2], "{}"); }},
      {"GetRecord",
       {"contract id", "payment id", "payment record id"},
       [](auto& s, auto& rc, auto& id) { return s.GetRecord(rc, id[0], id[1], id[2]); }},
      {"ListRecordsByPlan",
       {"payment plan uuid"},
       [](auto& s, auto& rc, auto& id) { return s.ListRecordsByPlan(rc, id[0]); }},
  };
  for (const auto& c : cases) {
    // The ids before position i are good, the one at i is bad, the rest blank: the error names
    // the id at i. A user identity would be refused as well, but only once a request is made.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      // A dot segment would be resolved away and reach another path.
      for (auto [bad, dots] : {std::pair<std::string_view, bool>{" \t\u3000", false},
                               {"", false},
                               {".", true},
                               {" .. ", true}}) {
        SCOPED_TRACE(c.op + ", id " + std::to_string(i) + " = \"" + std::string(bad) + "\"");
        // The ids after position i are blank and would fail too. An error naming id i therefore
        // shows that id i is checked before them.
        Ids ids(c.names.size(), " ");
        for (std::size_t j = 0; j < i; ++j) ids[j] = "ok";
        ids[i] = bad;
        // For a dot segment the message quotes the raw value, e.g. id " .. " gives payment id " ..
        // " is not valid.
        std::string want = dots ? c.names[i] + " \"" + std::string(bad) + "\" is not valid"
                                : c.names[i] + " is required";
        for (const char* identity : {"bot", "user"}) {
          fake_.Clear();
          ExpectRefused(c.call(service_, As(identity), ids), want);
        }
      }
    }
  }
}

// A page size of 0 or below, and a blank token, add no key; the token is trimmed and escaped.
// 9007199254740993 is 2^53+1, which a double cannot hold, so the case passes only if the size is
// written out as an exact integer.
TEST_F(PaymentServiceTest, ListQuery) {
  struct Case {
    std::int64_t page_size;
    std::string page_token;
    std::string raw_query;
  };
  const std::vector<Case> cases = {
      {0, "", ""},
      {-1, " \t ", ""},
      {1, "", "page_size=1"},
      {0, " a&b=c ", "page_token=a%26b%3Dc"},
      {9007199254740993, "t", "page_size=9007199254740993&page_token=t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_query);
    fake_.Clear();
    ExpectSent(service_.List(As("bot"), "c1", c.page_size, c.page_token),
               {"GET", C("/contracts/c1/payments"), c.raw_query});
  }
}

TEST_F(PaymentServiceTest, CommonQueryReplacesTheOperationsOwnKeys) {
  RequestContext rc = As("bot");
  // The common query's page_size=5 replaces the 20 passed to List, and the keys are sent in byte
  // order.
  rc.CommonQuery = {{"user_id_type", {"open_id"}}, {"user_id", {"u1"}}, {"page_size", {"5"}}};
  ExpectSent(service_.List(rc, "c1", 20, ""),
             {"GET", C("/contracts/c1/payments"), "page_size=5&user_id=u1&user_id_type=open_id"});
}

// On a 403 the error text drops the newlines around the body, while the response keeps the body
// exactly as received.
TEST_F(PaymentServiceTest, FailedStatusComesBackUnchanged) {
  fakes::ScriptedResponse denied;
  denied.status = 403;
  denied.body = "\n{\"code\":40003,\"msg\":\"no permission\"}\n";
  fake_.Route("GET", C("/contracts/c1/payments/p1/payment_records/r1"), denied);
  CallResult got = service_.GetRecord(As("bot"), "c1", "p1", "r1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error->text(),
            "open platform request failed with status 403: "
            "{\"code\":40003,\"msg\":\"no permission\"}");
  EXPECT_EQ(got.response.StatusCode, 403);
  EXPECT_EQ(got.response.Body, denied.body);
}

}  // namespace
}  // namespace tolvane::payment
