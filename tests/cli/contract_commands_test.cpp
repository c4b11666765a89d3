/*
 * Drives each contract subcommand in-process through AppFixture and checks what reaches the fake
 * open platform. The wrapped Run lets every case list only the words after "contract". One table
 * test runs well-formed command lines and compares the single recorded request (method, path, raw
 * query, body, headers) and the printed output. The other runs malformed or disallowed lines and
 * requires the exact error text, no output and no request. Each case starts with Clear() because
 * both tests count requests and compare output per run.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace tolvane::cli {
namespace {

// The contract commands in-process: each command line against the fake open platform.
class ContractCommandsTest : public support::AppFixture {
 protected:
  // Puts the group word in front so each case reads as the rest of the command line; args is taken
  // by value, so the insert changes only this call's copy.
  base::Status Run(std::vector<std::string> args) {
    args.insert(args.begin(), "contract");
    return AppFixture::Run(args);
  }
};

TEST_F(ContractCommandsTest, EachCommandSendsItsRequest) {
  // One command line and the request it must produce. An empty body means no body is sent, and the
  // Content-Type check below then expects no header either.
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    std::string query;
    std::string body;
    std::string auth;
  };
  // Under the default user identity, requests go under this mcp prefix with the user token, and
  // --user-id-type is not forwarded: "get 7001 --user-id-type open_id" still sends
  // user_id_type=user_id.
  const std::string mcp = "/open-apis/contract/v1/mcp";
  // With --as bot, requests go under the plain v1 prefix with the bot token, and --user-id-type is
  // honoured (open_id, union_id).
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
  // Cases share the fixture, so a failure message names the subcommand word to tell which row
  // broke.
  for (const Case& c : cases) {
    Clear();
    auto st = Run(c.args);
    // gtest evaluates the streamed message only when the assertion fails, so error() is read only
    // on a failed status.
    ASSERT_TRUE(st.has_value()) << c.args[0] << ": " << st.error().text();
    auto requests = platform_.Requests();
    // ASSERT rather than EXPECT: with no request, reading requests[0] below would be out of range.
    ASSERT_EQ(requests.size(), 1u) << c.args[0];
    const auto& req = requests[0];
    EXPECT_EQ(req.method, c.method) << c.args[0];
    EXPECT_EQ(req.path, c.path) << c.args[0];
    EXPECT_EQ(req.raw_query, c.query) << c.args[0];
    EXPECT_EQ(req.body, c.body) << c.args[0];
    EXPECT_EQ(req.Header("Authorization"), c.auth) << c.args[0];
    EXPECT_EQ(req.Header("Accept"), "application/json");
    // Content-Type follows the body. Runs that send no body, such as GET or submit, must carry no
    // such header, which is checked as an empty string.
    EXPECT_EQ(req.Header("Content-Type"), c.body.empty() ? "" : "application/json") << c.args[0];
    // Every successful run here prints exactly "{}" and a newline.
    EXPECT_EQ(out_.str(), "{}\n") << c.args[0];
  }
}

TEST_F(ContractCommandsTest, ChecksFailBeforeAnyRequest) {
  // One rejected command line and the exact error text it must produce.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The rows pin these rules. The subcommand must be the first word, so a global flag such as
  // --profile placed before it is taken as an unknown subcommand. Words are case-sensitive. A
  // stray positional or an unknown short flag yields the usage line. Flag values are checked
  // before the body is parsed: "x" is reported although "{" is malformed too. Identity limits are
  // checked on the id as given ("9 " untrimmed) and before other argument checks (enum list --as
  // bot). delete without --as runs as user and is refused.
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
       "invalid value for --page-size: \"x\" is not an integer"},
      {{"text", "1", "--offset", "1.5"},
       "invalid value for --offset: \"1.5\" is not an integer"},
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
    Clear();
    auto st = Run(c.args);
    ASSERT_FALSE(st.has_value()) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
    // No output and no request: each of these checks must fail before anything is sent or printed.
    EXPECT_EQ(out_.str(), "");
    EXPECT_TRUE(platform_.Requests().empty()) << c.error;
  }
}

}  // namespace
}  // namespace tolvane::cli
