/*
 * Table-driven tests run the payment and mdm commands through the app fixture. They check the one
 * request each command sends to the fake platform, the errors raised before any request, the
 * records logged at the payment level, and how the profile's default identity picks the route when
 * --as is absent. Every case calls Clear() before Run, so requests, output and records from an
 * earlier case cannot satisfy a later one. Success cases expect exactly one request and "{}\n" on
 * stdout. Failure cases expect no request and no output.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "support/app_fixture.h"

namespace tolvane::cli {
namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Adds nothing of its own; Run, Clear, Records, SaveProfile, platform_ and out_ are all inherited
// from support::AppFixture.
class PaymentMDMCommandsTest : public support::AppFixture {};

// One command line and the request it must produce. token is an identity name, not a token: the
// check below expects "Bearer " + token + "-token", so "bot" means the header "Bearer bot-token".
struct RequestCase {
  std::vector<std::string> args;
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  std::string token;
};

TEST_F(PaymentMDMCommandsTest, EachCommandSendsItsRequest) {
  // c is the contract prefix for payment commands. mdm is the prefix the mdm commands use as bot,
  // and m is the "/mcp" prefix the same mdm commands use as user, as in the cases with no --as and
  // token "user".
  const std::string c = "/open-apis/contract/v1";
  const std::string m = "/open-apis/contract/v1/mcp";
  const std::string mdm = "/open-apis/mdm/v1";
  // The cases show the rules these commands keep. Ids are trimmed and percent-encoded in the path
  // (" c 1 " becomes "c%201", "p/1" becomes "p%2F1"). A repeated --contract keeps the last value
  // (c2). --page-size 0 leaves page_size out. --user-id-type open_id still yields
  // user_id_type=user_id. Bot --biz-line legal_entity is sent as legalEntity. Query keys come out
  // in sorted order. vendor list drops --data, so the body is empty.
  const std::vector<RequestCase> cases = {
      {{"payment", "create", "--contract", " c 1 ", "--data", "{\"a\":1}", "--as", "bot"},
       "POST",
       c + "/contracts/c%201/payments",
       "user_id_type=user_id",
       "{\"a\":1}",
       "bot"},
      {{"payment", "update", "p/1", "--contract", "c1", "--data", "x", "--as", "bot"},
       "PATCH",
       c + "/contracts/c1/payments/p%2F1",
       "user_id_type=user_id",
       "x",
       "bot"},
      {{"payment", "get", "p1", "--contract", "c1", "--as", "bot", "--data", ""},
       "GET",
       c + "/contracts/c1/payments/p1",
       "user_id_type=user_id",
       "",
       "bot"},
      {{"payment", "list", "--contract", "c1", "--contract", "c2", "--page-size", "20",
        "--page-token", " t ", "--as", "bot"},
       "GET",
       c + "/contracts/c2/payments",
       "page_size=20&page_token=t&user_id_type=user_id",
       "",
       "bot"},
      {{"payment", "list", "--contract", "c1", "--page-size", "0", "--as", "bot"},
       "GET",
       c + "/contracts/c1/payments",
       "user_id_type=user_id",
       "",
       "bot"},
      {{"payment", "plan", "notify", "--data", "{}", "--as", "bot"},
       "POST",
       c + "/payment/notify",
       "user_id_type=user_id",
       "{}",
       "bot"},
      {{"payment", "plan", "search", "--data", "{}", "--as", "bot", "--user-id", "u1"},
       "POST",
       c + "/payments/search",
       "user_id=u1&user_id_type=user_id",
       "{}",
       "bot"},
      {{"payment", "record", "create", "--contract", "c1", "--payment", "p1", "--data", "{}",
        "--as", "bot"},
       "POST",
       c + "/contracts/c1/payments/p1/payment_records",
       "user_id_type=user_id",
       "{}",
       "bot"},
      {{"payment", "record", "update", "r1", "--contract", "c1", "--payment", "p1", "--data", "{}",
        "--as", "bot"},
       "PATCH",
       c + "/contracts/c1/payments/p1/payment_records/r1",
       "user_id_type=user_id",
       "{}",
       "bot"},
      {{"payment", "record", "get", "r1", "--contract", "c1", "--payment", "p1", "--as", "bot"},
       "GET",
       c + "/contracts/c1/payments/p1/payment_records/r1",
       "user_id_type=user_id",
       "",
       "bot"},
      {{"payment", "record", "list", "--plan", " u-1 ", "--as", "bot"},
       "GET",
       c + "/contracts/payments/u-1/payment_records",
       "user_id_type=user_id",
       "",
       "bot"},
      {{"mdm", "fields", "list", "--biz-line", " legal_entity ", "--as", "bot"},
       "GET",
       mdm + "/config/config_list",
       "biz_line=legalEntity&user_id_type=user_id",
       "",
       "bot"},
      {{"mdm", "fields", "list", "--biz-line", "vendor_risk", "--user-id-type", "open_id"},
       "GET",
       m + "/config/config_list",
       "biz_line=vendor_risk&user_id_type=user_id",
       "",
       "user"},
      {{"mdm", "vendor", "list", "--name", " acme ", "--page-size", "5", "--as", "bot", "--data",
        "ignored"},
       "GET",
       mdm + "/vendors",
       "page_size=5&user_id_type=user_id&vendor=acme",
       "",
       "bot"},
      {{"mdm", "vendor", "list"}, "GET", m + "/vendors", "user_id_type=user_id", "", "user"},
      {{"mdm", "vendor", "get", " v/1 ", "--as", "bot"},
       "GET",
       mdm + "/vendors/v%2F1",
       "user_id_type=user_id",
       "",
       "bot"},
      {{"mdm", "vendor", "get", "v1"},
       "GET",
       m + "/vendors/v1",
       "user_id_type=user_id",
       "",
       "user"},
      {{"mdm", "legal", "list", "--name", "co", "--page-token", "t", "--as", "bot"},
       "GET",
       mdm + "/legal_entities/list_all",
       "legalEntity=co&page_token=t&user_id_type=user_id",
       "",
       "bot"},
      {{"mdm", "legal", "get", "e 1", "--as", "bot"},
       "GET",
       mdm + "/legal_entities/e%201",
       "legal_entity_id=e+1&user_id_type=user_id",
       "",
       "bot"},
      {{"mdm", "legal", "get", "e1"},
       "GET",
       m + "/legal_entities/e1",
       "user_id_type=user_id",
       "",
       "user"},
  };
  // Each case runs in a fresh state and must produce exactly one request matching every field.
  for (const RequestCase& rc : cases) {
    std::string line = base::Join(rc.args, " ");
    // Labels any failure with the full command line, since all cases share one test.
    SCOPED_TRACE(line);
    Clear();
    auto st = Run(rc.args);
    // Prints the command's error text when it fails, instead of only reporting an empty result.
    ASSERT_TRUE(st.has_value()) << st.error().text();
    auto requests = platform_.Requests();
    // Exactly one: a command that retried or made a lookup call first would fail here.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, rc.method);
    EXPECT_EQ(requests[0].path, rc.path);
    EXPECT_EQ(requests[0].raw_query, rc.query);
    EXPECT_EQ(requests[0].body, rc.body);
    // The fake platform issues tokens named after the identity, so this proves which identity's
    // credentials were used.
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + rc.token + "-token");
    // The rendered response must be the only stdout output, with nothing echoed before or after
    // it.
    EXPECT_EQ(out_.str(), "{}\n");
  }
}

// Every case must fail during argument, body, identity or id checks, before the platform sees
// anything.
TEST_F(PaymentMDMCommandsTest, ChecksFailBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Suffix of the identity-policy error; the message quotes the path before percent-encoding, so "
  // c 9 " shows up as "c 9".
  const std::string no_bot = "\" only supports --as bot";
  // "mdm --as vendor" fails on "--as" as a resource name, because the resource word is read before
  // any flag parsing. Resource and subcommand names are case-sensitive ("Vendor"). "--page-size
  // 1.0" is refused as not an integer. A lone trailing --data reports a missing value. The cases
  // without --as fall back to the fixture's default identity, which is why record get reaches the
  // bot-only error.
  const std::vector<Case> cases = {
      {{"payment", "plan"}, "missing payment plan subcommand"},
      {{"payment", "plan", "list"}, "unknown payment plan subcommand \"list\""},
      {{"payment", "record"}, "missing payment record subcommand"},
      {{"payment", "record", "delete"}, "unknown payment record subcommand \"delete\""},
      {{"payment", "get"},
       "usage: tolvane payment get <payment-id> --contract <contract-id> [flags]"},
      {{"payment", "get", "1", "2", "--contract", "c"},
       "usage: tolvane payment get <payment-id> --contract <contract-id> [flags]"},
      {{"payment", "get", "p1", "--data", "{}"},
       "payment get does not accept --input-file or --data"},
      {{"payment", "get", "p1", "--contract", "  "}, "--contract is required"},
      {{"payment", "list", "--contract", "c", "--page-size", "x"},
       "invalid value for --page-size: \"x\" is not an integer"},
      {{"payment", "record", "create", "--payment", "p", "--data", "{}"}, "--contract is required"},
      {{"payment", "record", "create", "--contract", "c", "--data", "{}"}, "--payment is required"},
      {{"payment", "record", "create", "--contract", "c", "--payment", "p"},
       "--input-file or --data is required"},
      {{"payment", "record", "list"}, "--plan is required"},
      {{"payment", "record", "list", "--plan", "x", "--input-file", "f"},
       "payment record list does not accept --input-file or --data"},
      {{"payment", "plan", "notify", "--data", "a", "--input-file", "b", "--as", "bot"},
       "only one of --input-file or --data may be provided"},
      {{"payment", "create", "--contract", " c 9 ", "--data", "{}", "--as", "user"},
       "open platform path \"/open-apis/contract/v1/contracts/c 9/payments" + no_bot},
      {{"payment", "record", "get", " r ", "--contract", "c", "--payment", "p"},
       "open platform path \"/open-apis/contract/v1/contracts/c/payments/p/payment_records/ r " +
           no_bot},
      {{"payment", "get", "  ", "--contract", "c", "--as", "bot"}, "payment id is required"},
      {{"mdm"}, "missing mdm resource"},
      {{"mdm", "Vendor"}, "unknown mdm resource \"Vendor\""},
      {{"mdm", "--as", "vendor"}, "unknown mdm resource \"--as\""},
      {{"mdm", "fields"}, "missing mdm fields subcommand"},
      {{"mdm", "fields", "get"}, "unknown mdm fields subcommand \"get\""},
      {{"mdm", "vendor"}, "missing mdm vendor subcommand"},
      {{"mdm", "legal", "show"}, "unknown mdm legal subcommand \"show\""},
      {{"mdm", "fields", "list", "x"},
       "usage: tolvane mdm fields list --biz-line <biz-line> [flags]"},
      {{"mdm", "fields", "list"}, "biz line is required"},
      {{"mdm", "fields", "list", "--biz-line", "Vendor", "--as", "bot"},
       "biz line \"Vendor\" is not supported for bot identity; supported values: vendor, "
       "legalEntity"},
      {{"mdm", "vendor", "get"}, "usage: tolvane mdm vendor get <vendor-id> [flags]"},
      {{"mdm", "legal", "get", "a", "b"}, "usage: tolvane mdm legal get <legal-entity-id> [flags]"},
      {{"mdm", "vendor", "list", "x"}, "usage: tolvane mdm vendor list [flags]"},
      {{"mdm", "legal", "list", "--page-size", "1.0"},
       "invalid value for --page-size: \"1.0\" is not an integer"},
      {{"mdm", "vendor", "list", "--data"}, "missing value for --data"},
      {{"mdm", "legal", "get", " "}, "legal entity id is required"},
      {{"mdm", "vendor", "get", "..", "--as", "bot"}, "vendor id \"..\" is not valid"},
  };
  // A failing command must leave stdout empty and send no request.
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Join(c.args, " "));
    Clear();
    auto st = Run(c.args);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(out_.str(), "");
    EXPECT_TRUE(platform_.Requests().empty());
  }
}

// Records are written only by the payment dispatcher: "payment plan" logs the two INFO records and
// nothing from the plan level, even though the command fails.
TEST_F(PaymentMDMCommandsTest, OnlyThePaymentLevelWritesRecords) {
  struct Case {
    std::vector<std::string> args;
    // Records of each case are compared in order, message and attributes both.
    std::vector<std::pair<std::string, Attrs>> want;  // msg and attributes, in order
  };
  const std::vector<Case> cases = {
      {{"payment"},
       {{"run command", {{"args", "payment"}}},
        {"payment command started", {}},
        {"payment command missing subcommand", {}}}},
      {{"payment", "Get"},
       {{"run command", {{"args", "payment Get"}}},
        {"payment command started", {}},
        {"unknown payment subcommand", {{"subcommand", "Get"}}}}},
      {{"payment", "plan"},
       {{"run command", {{"args", "payment plan"}}}, {"payment command started", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Join(c.args, " "));
    Clear();
    ASSERT_FALSE(Run(c.args).has_value());
    auto records = Records();
    ASSERT_EQ(records.size(), c.want.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].msg, c.want[i].first);
      EXPECT_EQ(records[i].attrs, c.want[i].second);
      // When a third record exists it is the failure record at ERROR; the first two are always
      // INFO.
      EXPECT_EQ(records[i].level, i == 2 ? "ERROR" : "INFO");
    }
  }
  // The loop above checks only records, so the error texts of the two payment-level failures are
  // checked here.
  Clear();
  EXPECT_EQ(Run({"payment", "Get"}).error().text(), "unknown payment subcommand \"Get\"");
  Clear();
  EXPECT_EQ(Run({"payment"}).error().text(), "missing payment subcommand");
}

// Without --as, the profile's default identity both passes the bot-only check and chooses the bot
// prefix for mdm.
TEST_F(PaymentMDMCommandsTest, WithoutAsTheDefaultIdentityDecides) {
  // A bot-only command needs a profile whose default identity is bot.
  SaveProfile(TestProfile("bot"));
  // Succeeds only because the saved profile's default identity is bot.
  ASSERT_TRUE(Run({"payment", "get", "p1", "--contract", "c1"}).has_value());
  Clear();
  ASSERT_TRUE(Run({"mdm", "legal", "get", "e1"}).has_value());
  // The mdm request goes to the bot prefix "/open-apis/mdm/v1", not the user "/mcp" one, so the
  // default decided the route.
  ASSERT_EQ(platform_.Requests().size(), 1u);
  EXPECT_EQ(platform_.Requests()[0].path, "/open-apis/mdm/v1/legal_entities/e1");
}

}  // namespace
}  // namespace tolvane::cli
