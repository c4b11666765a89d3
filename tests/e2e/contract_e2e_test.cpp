#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "fakes/fake_platform.h"

namespace tolvane::e2e {
namespace {

using fakes::FakePlatform;

class ContractE2E : public ::testing::Test {
 protected:
  void SetUp() override { env_.WriteConfig(ProfileConfig(platform_.BaseURL(), "user")); }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "contract");
    return env_.Run(args);
  }

  FakePlatform platform_;
  Env env_;
};

TEST_F(ContractE2E, EachCommandSendsItsRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    std::string query;
    std::string body;
    std::string auth;
  };
  const std::string mcp = "/open-apis/contract/v1/mcp";
  const std::string v1 = "/open-apis/contract/v1";
  std::vector<Case> cases = {
      {{"search", "--data", R"({"b":1,"page_size":5})", "--page-size", "20", "--contract-number",
        "CN-001"},
       "POST",
       mcp + "/contracts/search",
       "user_id_type=user_id",
       R"({"b":1,"contract_number":"CN-001","page_size":20})",
       "Bearer user-token"},
      {{"search", "--as", "bot", "--page-size", "0"},
       "POST",
       v1 + "/contracts/search",
       "user_id_type=user_id",
       "{}",
       "Bearer bot-token"},
      {{"get", " a/b c ", "--as", "bot", "--user-id-type", "open_id", "--user-id", "ou_1"},
       "GET",
       v1 + "/contracts/a%2Fb%20c",
       "user_id=ou_1&user_id_type=open_id",
       "",
       "Bearer bot-token"},
      {{"get", "7001", "--user-id-type", "open_id"},
       "GET",
       mcp + "/contracts/7001",
       "user_id_type=user_id",
       "",
       "Bearer user-token"},
      {{"search", "--as", "bot", "--page-size", "9007199254740993", "--page-token", " t "},
       "POST",
       v1 + "/contracts/search",
       "user_id_type=user_id",
       R"({"page_size":9007199254740993,"page_token":" t "})",
       "Bearer bot-token"},
      {{"sync-user-groups", "--as", "bot"},
       "POST",
       v1 + "/contracts/user-groups/sync",
       "user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"text", "7", "--limit", "50"},
       "GET",
       mcp + "/contracts/7/text",
       "full_text=false&limit=50&user_id_type=user_id",
       "",
       "Bearer user-token"},
      {{"text", "7", "--as", "bot", "--full-text", "--offset", ""},
       "GET",
       v1 + "/contracts/7/text",
       "full_text=true&offset=0&user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"text", "7", "--as", "bot", "--full-text=false"},
       "GET",
       v1 + "/contracts/7/text",
       "full_text=false&user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"create", "--data", R"({"z":1.0,"a":"<"})"},
       "POST",
       mcp + "/contracts",
       "user_id_type=user_id",
       R"({"a":"\u003c","z":1})",
       "Bearer user-token"},
      {{"submit", "9", "--as", "bot"},
       "POST",
       v1 + "/contracts/9/submit",
       "user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"resubmit", "9", "--as", "bot", "--data", "raw text"},
       "POST",
       v1 + "/contracts/9/resubmit",
       "user_id_type=user_id",
       "raw text",
       "Bearer bot-token"},
      {{"patch", "9", "--as", "bot", "--data", "{\"x\":1}"},
       "PATCH",
       v1 + "/contracts/9",
       "user_id_type=user_id",
       "{\"x\":1}",
       "Bearer bot-token"},
      {{"delete", "9", "--as", "bot"},
       "DELETE",
       v1 + "/contracts/9",
       "user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"print-file", "--as", "bot", "--data", "{}"},
       "POST",
       v1 + "/files",
       "user_id_type=user_id",
       "{}",
       "Bearer bot-token"},
      {{"share", "get", "9", "--as", "bot"},
       "GET",
       v1 + "/contracts/9/share_records",
       "user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"cooperation", "link", "get", "9", "--as", "bot"},
       "GET",
       v1 + "/contracts/9/cooperation_link",
       "user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"cooperation", "record", "get", "9", "--as", "bot"},
       "GET",
       v1 + "/contracts/9/cooperation_record_info",
       "user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"approval", "start", "p1", "--as", "bot", "--data", "{\"a\":1}"},
       "POST",
       v1 + "/process_instances/p1/task_approval",
       "user_id_type=user_id",
       "{\"a\":1}",
       "Bearer bot-token"},
      {{"approval", "get", "p1", "--as", "bot", "--notice-filter", "x", "--notice-filter", " y ",
        "--data", ""},
       "GET",
       v1 + "/process_instances/p1",
       "notice_filter=y&user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"approval", "get", "p 1", "--as", "bot", "--input-file", "", "--task-instance-filter",
        "all"},
       "GET",
       v1 + "/process_instances/p%201",
       "task_instance_filter=all&user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"category", "list", "--lang", " zh "},
       "GET",
       mcp + "/contract_categorys",
       "lang=zh&user_id_type=user_id",
       "",
       "Bearer user-token"},
      {{"category", "list", "--as", "bot", "--user-id-type", "union_id"},
       "GET",
       v1 + "/contract_categorys",
       "user_id_type=union_id",
       "",
       "Bearer bot-token"},
      {{"template", "list", "--page-size", "10", "--category-number", " ", "--page-token", "t"},
       "GET",
       mcp + "/templates",
       "page_size=10&page_token=t&user_id_type=user_id",
       "",
       "Bearer user-token"},
      {{"template", "list", "--as", "bot", "--page-size", "0", "--category-number", "c1"},
       "GET",
       v1 + "/templates",
       "category_number=c1&user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"template", "get", "tp 1", "--as", "bot"},
       "GET",
       v1 + "/templates/tp%201",
       "user_id_type=user_id",
       "",
       "Bearer bot-token"},
      {{"template", "instantiate", "--data", "{\"b\":[1],\"a\":{}}"},
       "POST",
       mcp + "/template_instances",
       "user_id_type=user_id",
       "{\"a\":{},\"b\":[1]}",
       "Bearer user-token"},
      {{"enum", "list", "--type", " contract_type "},
       "GET",
       mcp + "/enum_values",
       "enum_type=contract_type&user_id_type=user_id",
       "",
       "Bearer user-token"},
  };
  for (const Case& c : cases) {
    platform_.Clear();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
    auto requests = platform_.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.args[0];
    const auto& req = requests[0];
    EXPECT_EQ(req.method, c.method) << c.args[0];
    EXPECT_EQ(req.path, c.path) << c.args[0];
    EXPECT_EQ(req.raw_query, c.query) << c.args[0];
    EXPECT_EQ(req.body, c.body) << c.args[0];
    EXPECT_EQ(req.Header("Authorization"), c.auth) << c.args[0];
    EXPECT_EQ(req.Header("Accept"), "application/json");
    EXPECT_EQ(req.Header("Content-Type"), c.body.empty() ? "" : "application/json") << c.args[0];
    EXPECT_EQ(r.out, "{}\n") << c.args[0];
  }
}

TEST_F(ContractE2E, ChecksFailBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  std::vector<Case> cases = {
      {{}, "missing contract subcommand"},
      {{"Get", "1"}, "unknown contract subcommand \"Get\""},
      {{"--profile", "test", "get", "1"}, "unknown contract subcommand \"--profile\""},
      {{"get"}, "usage: tolvane contract get <contract-id> [flags]"},
      {{"get", "1", "2"}, "usage: tolvane contract get <contract-id> [flags]"},
      {{"get", "1", "-x"}, "usage: tolvane contract get <contract-id> [flags]"},
      {{"search", "1"}, "usage: tolvane contract search [flags]"},
      {{"get", "1", "--page-size", "2"}, "unknown flag \"--page-size\""},
      {{"create"}, "one of --input-file or --data is required"},
      {{"create", "--data", "[1]"}, "command input must be a JSON object"},
      {{"patch", "1"}, "--input-file or --data is required"},
      {{"search", "--page-size", "x", "--data", "{"},
       "invalid value for --page-size: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {{"text", "1", "--offset", "1.5"},
       "invalid value for --offset: strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {{"delete", "X", "--as", "user"},
       "open platform path \"/open-apis/contract/v1/contracts/X\" only supports --as bot"},
      {{"delete", "X"},
       "open platform path \"/open-apis/contract/v1/contracts/X\" only supports --as bot"},
      {{"share", "get", "9 ", "--as", "user"},
       "open platform path \"/open-apis/contract/v1/contracts/9 /share_records\" only supports "
       "--as bot"},
      {{"enum", "list", "--as", "bot"},
       "open platform path \"/open-apis/contract/v1/mcp/enum_values\" only supports --as user"},
      {{"enum", "list"}, "enum type is required"},
      {{"get", "  "}, "contract id is required"},
      {{"delete", "..", "--as", "bot"}, "contract id \"..\" is not valid"},
      {{"approval", "get", "p", "--data", " "},
       "contract approval get does not accept --input-file or --data"},
      {{"approval", "start"},
       "usage: tolvane contract approval start <process-instance-id> --input-file <path>|--data "
       "<json> [flags]"},
      {{"share"}, "missing contract share subcommand"},
      {{"share", "list"}, "unknown contract share subcommand \"list\""},
      {{"cooperation"}, "missing contract cooperation resource"},
      {{"cooperation", "get"}, "unknown contract cooperation resource \"get\""},
      {{"cooperation", "link"}, "missing contract cooperation link subcommand"},
      {{"cooperation", "record", "list"},
       "unknown contract cooperation record subcommand \"list\""},
      {{"template", "--profile", "list"}, "unknown contract template subcommand \"--profile\""},
      {{"category", "List"}, "unknown contract category subcommand \"List\""},
      {{"approval"}, "missing contract approval subcommand"},
      {{"enum", ""}, "unknown contract enum subcommand \"\""},
      {{"category", "list", "x"}, "usage: tolvane contract category list [flags]"},
      {{"get", "1", "--profile", "nope"}, "profile \"nope\" not found"},
      {{"delete", "1", "--as", "bot", "--output", "xml"}, "unsupported output format \"xml\""},
  };
  for (const Case& c : cases) {
    platform_.Clear();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LastError(r), c.error);
    EXPECT_TRUE(platform_.Requests().empty()) << c.error;
  }
}

TEST_F(ContractE2E, ChecksComeBeforeTheProfileIsRead) {
  Env bare;  // no profile at all
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"create", "--data", "[]"}, "command input must be a JSON object"},
      {{"template", "instantiate"}, "one of --input-file or --data is required"},
      {{"patch", "1"}, "--input-file or --data is required"},
      {{"approval", "start", "p1"}, "--input-file or --data is required"},
      {{"print-file", "--data", "x", "--input-file", "f"},
       "only one of --input-file or --data may be provided"},
      {{"text", "1", "--limit", "x"},
       "invalid value for --limit: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {{"template", "list", "--page-size", "1e3"},
       "invalid value for --page-size: strconv.ParseInt: parsing \"1e3\": invalid syntax"},
      {{"approval", "get", "p1", "--data", "{}"},
       "contract approval get does not accept --input-file or --data"},
      {{"get", "1", "--output", "xml"}, "unsupported output format \"xml\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "contract");
    RunResult r = bare.Run(args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(LastError(r), c.error);
    for (const Record& rec : ParseRecords(r.err)) {
      EXPECT_NE(rec.msg, "resolve open platform request context") << c.error;
    }
  }
  RunResult r = bare.Run({"contract", "get", "1"});
  EXPECT_EQ(LastError(r), "profile \"\" not found");
  auto records = ParseRecords(r.err);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[1].msg, "resolve open platform request context");
  EXPECT_EQ(records[1].attrs, (std::vector<std::pair<std::string, std::string>>{
                                  {"profile", "<current>"},
                                  {"path", "/open-apis/contract/v1/contracts/1"},
                                  {"identity", "<default>"},
                                  {"policy", "any"}}));
  EXPECT_EQ(records[2].level, "ERROR");
  EXPECT_EQ(records[2].msg, "load open platform profile failed");
}

TEST_F(ContractE2E, EnumListRunsAsUserWhateverTheDefaultIdentity) {
  env_.WriteConfig(ProfileConfig(platform_.BaseURL(), "bot"));
  RunResult r = Run({"enum", "list", "--type", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/open-apis/contract/v1/mcp/enum_values");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer user-token");
  // A routed command follows the default identity to the plain path.
  platform_.Clear();
  r = Run({"get", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  requests = platform_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/open-apis/contract/v1/contracts/1");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer bot-token");
}

TEST_F(ContractE2E, FailedStatusRendersNothing) {
  platform_.SetDefault({.status = 404, .body = "  {\"code\":1}\n"});
  RunResult r = Run({"get", "1", "--as", "bot"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LastError(r), "open platform request failed with status 404: {\"code\":1}");
  auto records = ParseRecords(r.err);
  bool logged = false;
  for (const Record& rec : records) {
    if (rec.msg != "open platform request failed") continue;
    logged = true;
    EXPECT_EQ(rec.level, "ERROR");
    EXPECT_EQ(rec.Attr("status_code").value_or(""), "404");
  }
  EXPECT_TRUE(logged) << r.err;
}

TEST_F(ContractE2E, RenderForms) {
  platform_.SetDefault({.body = R"({"msg":"ok","code":0,"data":{"id":12345678901234567890}})"});
  RunResult r = Run({"get", "1", "--output", "yaml"});
  EXPECT_EQ(r.out, "code: 0\ndata:\n  id: 12345678901234567890\nmsg: \"ok\"\n");
  r = Run({"get", "1", "--raw", "--output", "nonsense"});
  EXPECT_EQ(r.out, R"({"msg":"ok","code":0,"data":{"id":12345678901234567890}})");
  platform_.SetDefault({.status = 204, .body = ""});
  r = Run({"get", "1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  r = Run({"get", "1", "--raw"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(ContractE2E, ExpiredOrMissingTokenNamesTheRemedy) {
  env_.WriteConfig(R"({"current_profile":"p","profiles":{"p":{"name":"p","environment":"",
    "open_platform_base_url":")" +
                   platform_.BaseURL() + R"(",
    "identities":{"user":{"token":{"access_token":"t","token_type":"Bearer",
    "expiry":"2001-01-01T00:00:00Z"}},"bot":{}}},
    "blank":{"name":"blank","environment":"","identities":{"user":{},"bot":{}}}}})");
  RunResult r = Run({"get", "1"});
  EXPECT_EQ(LastError(r),
            "user identity token expired; run `tolvane auth login --profile p --as user` again");
  r = Run({"get", "1", "--as", "bot"});
  EXPECT_EQ(LastError(r),
            "bot identity is not authorized; run `tolvane auth login --profile p --as bot` first");
  r = Run({"get", "1", "--profile", "blank"});
  EXPECT_EQ(LastError(r),
            "open platform base url is not configured; run `tolvane config add --env dev --name "
            "blank` first");
  EXPECT_TRUE(platform_.Requests().empty());
}

}  // namespace
}  // namespace tolvane::e2e
