/*
 * Tests the legal-entity, vendor and business-line services, which choose a route from the
 * caller's identity. "bot" goes to the master-data API and "user" goes to the contract tool paths;
 * any other identity is refused. Each case runs a call through Expect against the fixture's fake
 * platform. Expect then checks either the single GET the fake received or the refusal the call
 * returned without sending anything. Every call starts with argument checks, then the identity
 * check, then the bot-only business-line check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "fakes/fake_platform.h"
#include "openplatform/entity/service.h"
#include "openplatform/mdmvendor/service.h"
#include "openplatform/schema/service.h"
#include "support/service_fixture.h"

namespace tolvane::openplatform {
namespace {

// Builds a bot-route path; the user route's path for the same operation is built by T from the
// tool's suffix.
std::string M(const std::string& rest) { return "/open-apis/mdm/v1" + rest; }
std::string T(const std::string& tool) { return "/open-apis/contract/v1/mcp" + tool; }

// The request the fake should have received, or the error returned with nothing sent.
struct Outcome {
  // Set when exactly one request is expected; empty when the call must fail with error and send
  // nothing.
  std::optional<std::string> path;  // method is always GET
  std::string raw_query;
  std::string error;
};

// With the default empty raw_query, the request must carry no query string at all.
Outcome Sends(std::string path, std::string raw_query = "") {
  return {std::move(path), std::move(raw_query), ""};
}
Outcome Fails(std::string error) { return {std::nullopt, "", std::move(error)}; }

// The three master-data services over one client and one fake platform.
struct Services {
  schema::Service schema;
  entity::Service entity;
  mdmvendor::Service vendor;
};

using Call = std::function<CallResult(const Services&, const RequestContext&)>;

class MasterDataServicesTest : public support::ServiceFixture {
 protected:
  MasterDataServicesTest()
      : services_{schema::NewService(client_), entity::NewService(client_),
                  mdmvendor::NewService(client_)} {}

  // Clears the fake first, so requests left over from an earlier case cannot be counted against
  // this one.
  void Expect(const Call& call, const RequestContext& rc, const Outcome& want) {
    fake_.Clear();
    CallResult got = call(services_, rc);
    auto requests = fake_.Requests();
    if (want.path) {
      ASSERT_TRUE(got.ok()) << got.error->text();
      EXPECT_EQ(got.response.StatusCode, 200);
      // Requests that no test scripts are expected to come back with status 200 and the body "{}".
      EXPECT_EQ(got.response.Body, "{}");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method, "GET");
      EXPECT_EQ(requests[0].path, *want.path);
      EXPECT_EQ(requests[0].raw_query, want.raw_query);
      EXPECT_EQ(requests[0].body, "");
      // A GET without a body must not be labelled with a content type.
      EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error->text(), want.error);
      // A refused call has no response, so its status stays 0.
      EXPECT_EQ(got.response.StatusCode, 0);
      EXPECT_TRUE(requests.empty()) << requests.size() << " request(s) sent";
    }
  }

  Services services_;
};

// The tool's default query, which the user route adds to every call.
const std::string kUid = "user_id_type=user_id";

// Each operation runs as "bot" and then as "user". Arguments are trimmed. In the path a space
// becomes %20; in the query it becomes "+". Query keys come out in byte order, so for a vendor
// list user_id_type falls between page_size and vendor.
TEST_F(MasterDataServicesTest, RoutesEachOperationByIdentity) {
  struct Case {
    std::string name;
    Call call;
    Outcome bot;
    Outcome user;
  };
  const std::vector<Case> cases = {
      {"fields", [](auto& s, auto& rc) { return s.schema.Fields(rc, " legal_entity "); },
       Sends(M("/config/config_list"), "biz_line=legalEntity"),
       Sends(T("/config/config_list"), "biz_line=legal_entity&" + kUid)},
      {"legal list",
       [](auto& s, auto& rc) {
         // Name, page size and page token; the token " p&2 " is trimmed and its "&" escaped,
         // giving p%262.
         return s.entity.List(rc, {" acme co ", 20, " p&2 "});
       },
       Sends(M("/legal_entities/list_all"), "legalEntity=acme+co&page_size=20&page_token=p%262"),
       Sends(T("/legal_entities"), "legalEntity=acme+co&page_size=20&page_token=p%262&" + kUid)},
      // The bot route sends the id a second time in the query, where "/" is a query escape.
      {"legal get", [](auto& s, auto& rc) { return s.entity.Get(rc, " le/1 "); },
       Sends(M("/legal_entities/le%2F1"), "legal_entity_id=le%2F1"),
       Sends(T("/legal_entities/le%2F1"), kUid)},
      {"vendor list",
       [](auto& s, auto& rc) {
         // An empty page token adds no page_token key.
         return s.vendor.List(rc, {"v 1", 5, ""});
       },
       Sends(M("/vendors"), "page_size=5&vendor=v+1"),
       Sends(T("/vendors"), "page_size=5&" + kUid + "&vendor=v+1")},
      {"vendor get", [](auto& s, auto& rc) { return s.vendor.Get(rc, "\tv 1?x:y@z "); },
       Sends(M("/vendors/v%201%3Fx:y@z")), Sends(T("/vendors/v%201%3Fx:y@z"), kUid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Expect(c.call, As("bot"), c.bot);
    Expect(c.call, As("user"), c.user);
  }
}

// Identities are compared exactly, so "BOT", "User", " user" and "" are all refused. The message
// quotes the identity as given and names the operation.
TEST_F(MasterDataServicesTest, OtherIdentitiesAreRefusedBeforeSending) {
  const std::vector<std::pair<Call, std::string>> cases = {
      {[](auto& s, auto& rc) { return s.schema.Fields(rc, "vendor"); }, "mdm fields list"},
      {[](auto& s, auto& rc) { return s.entity.List(rc, {}); }, "mdm legal list"},
      {[](auto& s, auto& rc) { return s.entity.Get(rc, "le1"); }, "mdm legal get"},
      {[](auto& s, auto& rc) { return s.vendor.List(rc, {}); }, "mdm vendor list"},
      {[](auto& s, auto& rc) { return s.vendor.Get(rc, "v1"); }, "mdm vendor get"},
  };
  for (const auto& [call, words] : cases) {
    for (const char* identity : {"BOT", "", "User", " user"}) {
      SCOPED_TRACE(words + " as \"" + identity + "\"");
      Expect(call, As(identity),
             Fails("unsupported identity \"" + std::string(identity) + "\" for " + words));
    }
  }
}

// A blank argument fails even for the unsupported identity "BOT", which shows the argument check
// runs first. U+3000 counts as a blank. For a dot segment, the message quotes the value untrimmed,
// e.g. " . ".
TEST_F(MasterDataServicesTest, ArgumentsAreCheckedBeforeTheIdentity) {
  const std::vector<std::pair<Call, std::string>> cases = {
      {[](auto& s, auto& rc) { return s.schema.Fields(rc, " \t\u3000"); }, "biz line is required"},
      {[](auto& s, auto& rc) { return s.entity.Get(rc, ""); }, "legal entity id is required"},
      {[](auto& s, auto& rc) { return s.vendor.Get(rc, " \n "); }, "vendor id is required"},
      // A dot segment would be resolved away and reach the list path instead.
      {[](auto& s, auto& rc) { return s.entity.Get(rc, ".."); },
       "legal entity id \"..\" is not valid"},
      {[](auto& s, auto& rc) { return s.vendor.Get(rc, " . "); }, "vendor id \" . \" is not valid"},
  };
  for (const auto& [call, message] : cases) {
    for (const char* identity : {"bot", "user", "BOT"}) {
      SCOPED_TRACE(message + " as " + identity);
      Expect(call, As(identity), Fails(message));
    }
  }
}

// The bot route accepts only vendor, legalEntity and legal_entity after trimming,
// case-sensitively, and sends legal_entity as legalEntity. The refusal quotes the trimmed value.
// The user route sends any trimmed value, with UTF-8 percent-encoded and spaces as "+".
TEST_F(MasterDataServicesTest, BusinessLineAsBotIsMappedAsUserSentAsGiven) {
  const auto refused = [](const std::string& quoted) {
    return Fails("biz line " + quoted +
                 " is not supported for bot identity; supported values: vendor, legalEntity");
  };
  struct Case {
    std::string biz_line;
    Outcome bot;
    std::string user_value;  // biz_line as the tool receives it
  };
  const std::vector<Case> cases = {
      {"vendor", Sends(M("/config/config_list"), "biz_line=vendor"), "vendor"},
      {" legalEntity\n", Sends(M("/config/config_list"), "biz_line=legalEntity"), "legalEntity"},
      {"legal_entity", Sends(M("/config/config_list"), "biz_line=legalEntity"), "legal_entity"},
      {" Vendor ", refused("\"Vendor\""), "Vendor"},
      {"vendor_risk", refused("\"vendor_risk\""), "vendor_risk"},
      {"legalentity", refused("\"legalentity\""), "legalentity"},
      {"供应商 x", refused("\"供应商 x\""), "%E4%BE%9B%E5%BA%94%E5%95%86+x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.biz_line);
    // Capturing c by reference is fine because Expect runs the call before the loop moves on.
    Call call = [&](auto& s, auto& rc) { return s.schema.Fields(rc, c.biz_line); };
    Expect(call, As("bot"), c.bot);
    Expect(call, As("user"),
           Sends(T("/config/config_list"), "biz_line=" + c.user_value + "&" + kUid));
  }
  // The route is chosen first: an unknown identity is reported over an unknown business line.
  Expect([](auto& s, auto& rc) { return s.schema.Fields(rc, "Vendor"); }, As("BOT"),
         Fails("unsupported identity \"BOT\" for mdm fields list"));
}

// A page size of 0 or below, and a blank name or token, add no key. The expected strings are
// assembled in byte order: legalEntity comes first on the legal route and vendor comes last on the
// vendor route.
TEST_F(MasterDataServicesTest, ListQueries) {
  struct Case {
    std::string label;
    std::string name;
    std::int64_t page_size;
    std::string page_token;
    std::string own_query;   // the keys other than the name, in byte order
    std::string name_value;  // empty: no name key
  };
  const std::vector<Case> cases = {
      {"nothing set", "", 0, "", "", ""},
      {"blanks and no size", " \t", -3, "  ", "", ""},
      {"size only", "", 1, "", "page_size=1", ""},
      {"name only", " x=y ", 0, "", "", "x%3Dy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Joins two query fragments, dropping empty ones so no stray "&" appears.
    auto join = [](std::string a, const std::string& b) {
      if (a.empty()) return b;
      return b.empty() ? a : a + "&" + b;
    };
    std::string legal_name = c.name_value.empty() ? "" : "legalEntity=" + c.name_value;
    std::string vendor_name = c.name_value.empty() ? "" : "vendor=" + c.name_value;
    Call legal = [&](auto& s, auto& rc) {
      return s.entity.List(rc, {c.name, c.page_size, c.page_token});
    };
    Call vendor = [&](auto& s, auto& rc) {
      return s.vendor.List(rc, {c.name, c.page_size, c.page_token});
    };
    Expect(legal, As("bot"), Sends(M("/legal_entities/list_all"), join(legal_name, c.own_query)));
    Expect(legal, As("user"),
           Sends(T("/legal_entities"), join(join(legal_name, c.own_query), kUid)));
    Expect(vendor, As("bot"), Sends(M("/vendors"), join(c.own_query, vendor_name)));
    // For "size only" this gives page_size=1&user_id_type=user_id.
    Expect(vendor, As("user"), Sends(T("/vendors"), join(join(c.own_query, kUid), vendor_name)));
  }
}

// On the bot route both common keys are sent as given. On the user route user_id=u1 still goes
// out, but the tool's user_id_type=user_id replaces open_id.
TEST_F(MasterDataServicesTest, CommonQueryWinsOnlyOnTheBotRoute) {
  Call call = [](auto& s, auto& rc) { return s.vendor.Get(rc, "v1"); };
  for (const char* identity : {"bot", "user"}) {
    SCOPED_TRACE(identity);
    RequestContext rc = As(identity);
    rc.CommonQuery = {{"user_id_type", {"open_id"}}, {"user_id", {"u1"}}};
    bool bot = std::string(identity) == "bot";
    Expect(call, rc,
           bot ? Sends(M("/vendors/v1"), "user_id=u1&user_id_type=open_id")
               : Sends(T("/vendors/v1"), "user_id=u1&user_id_type=user_id"));
  }
}

// A user route whose tool is missing from the table fails with the resource's own message and
// sends nothing; the bot route does not look at the table.
TEST_F(MasterDataServicesTest, ToolMissingFromTheTableIsNotConfigured) {
  struct Case {
    MasterDataResource resource;
    std::string list_error;
    std::string get_error;
  };
  const Case cases[] = {
      {entity::kResource, "legal entity list spec is not configured",
       "legal entity detail spec is not configured"},
      {mdmvendor::kResource, "vendor list spec is not configured",
       "vendor detail spec is not configured"},
  };
  // Taken by value, so renaming the tools changes only this copy and not entity::kResource or
  // mdmvendor::kResource.
  for (Case c : cases) {
    SCOPED_TRACE(c.resource.noun);
    c.resource.list_tool = "no-such-list-tool";
    c.resource.get_tool = "no-such-detail-tool";
    MasterDataService service(c.resource, client_);
    // The lambdas ignore the fixture's services and use the service built from the altered
    // resource.
    Call list = [&](auto&, auto& rc) { return service.List(rc, {}); };
    Call get = [&](auto&, auto& rc) { return service.Get(rc, "id1"); };
    Expect(list, As("user"), Fails(c.list_error));
    Expect(get, As("user"), Fails(c.get_error));
    // The bot route builds its request from item_path and id_key alone, so the unknown tool names
    // do not affect it.
    Expect(get, As("bot"),
           Sends(std::string(c.resource.item_path) + "/id1",
                 c.resource.id_in_query ? std::string(c.resource.id_key) + "=id1" : ""));
  }
}

// A scripted 500 reply: the error text carries the trimmed body, while the response keeps the
// status and the body untouched.
TEST_F(MasterDataServicesTest, FailedStatusComesBackUnchanged) {
  fakes::ScriptedResponse failed;
  failed.status = 500;
  failed.body = "  upstream timeout\n";
  fake_.Route("GET", T("/legal_entities/le1"), failed);
  CallResult got = services_.entity.Get(As("user"), "le1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error->text(), "open platform request failed with status 500: upstream timeout");
  EXPECT_EQ(got.response.StatusCode, 500);
  EXPECT_EQ(got.response.Body, failed.body);
}

}  // namespace
}  // namespace tolvane::openplatform
