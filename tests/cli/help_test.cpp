/*
 * Tests the help system: resolving a command line to a page, the catalogue of pages, how a page
 * renders, and the helpers that recognise help requests. Golden files under testdata/help pin
 * whole pages. The other tests walk every page reachable from commandTable and from the rows of
 * other pages (AllPages) and check counts, shapes, cross links and per-kind patterns. Rendering
 * goes through a base::Writer: a StringWriter collects a page, and FailingWriter checks that a
 * failed write ends rendering.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/commands/table.h"

namespace tolvane::cli {
namespace {

using Args = std::vector<std::string>;

// Read in binary mode so the golden bytes arrive untranslated. A file that cannot be opened
// records a failure and gives "", so the compare then shows the whole expected page missing.
std::string ReadGolden(const std::string& name) {
  std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "testdata" / "help" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Render(const helpTopic& topic) {
  base::StringWriter w;
  auto st = renderHelp(w, topic);
  // A failed render is recorded here, and the partial text is still returned for the caller's
  // comparison.
  EXPECT_TRUE(st.has_value()) << st.error().text();
  return w.str();
}

// What the help road prints for a command line, or the resolution error's text.
std::string HelpFor(const Args& args) {
  auto topic = resolveHelpTopic(args);
  // The error comes back as text, so a wrong resolution shows in the golden comparison instead of
  // stopping the test.
  if (!topic) return "error: " + topic.error().text();
  return Render(*topic);
}

TEST(HelpPagesTest, MatchGoldenFiles) {
  struct Case {
    Args args;
    std::string golden;
  };
  // The rows pin these rules. Help flags count anywhere, even where a flag value is expected
  // (--profile -help). Arguments after a full command path, such as 7001, --as bot or option
  // values, are ignored. "help" accepts the path as one spaced argument. An extra word after a
  // leaf ("version anything") still gives that leaf's page.
  const std::vector<Case> cases = {
      {{}, "root.golden"},
      {{"help"}, "root.golden"},
      {{"-h"}, "root.golden"},
      {{"-help"}, "root.golden"},
      {{"--help"}, "root.golden"},
      {{"help", "--help"}, "root.golden"},
      {{"help", "tolvane"}, "root.golden"},
      {{"help", "contract"}, "contract.golden"},
      {{"contract", "--help"}, "contract.golden"},
      {{"help", "mdm"}, "mdm.golden"},
      {{"skills", "-h"}, "skills.golden"},
      {{"help", "contract", "get"}, "contract_get.golden"},
      {{"help", "contract", "get", "7001", "--as", "bot"}, "contract_get.golden"},
      {{"contract", "get", "7001", "-h"}, "contract_get.golden"},
      {{"contract", "get", "--profile", "-help"}, "contract_get.golden"},
      {{"help", "contract get"}, "contract_get.golden"},
      {{"contract", "upload-file", "--file", "./a.pdf", "--help"}, "contract_upload_file.golden"},
      {{"auth", "login", "--as", "bot", "--help"}, "auth_login.golden"},
      {{"help", "version", "anything"}, "version.golden"},
      {{"payment", "record", "get", "r1", "--contract", "c1", "-h"}, "payment_record_get.golden"},
      {{"help", "contract", "create"}, "contract_create.golden"},
      {{"contract", "template", "instantiate", "--data", "{}", "-h"},
       "contract_template_instantiate.golden"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Brackets around each argument make empty or spaced ones visible in the failure message.
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(HelpFor(c.args), ReadGolden(c.golden)) << joined;
  }
}

TEST(HelpPagesTest, OptionTableWidthsFollowTheWidestFirstCell) {
  // The six rows of `contract get`: the widest first cell is "  --output <json|yaml|table>"
  // (28 characters), so every description starts at column 30.
  std::string page = HelpFor({"help", "contract", "get"});
  // "  --raw" takes 7 columns, so 23 blanks bring its description to column 30.
  EXPECT_NE(page.find("\n  --raw" + std::string(23, ' ') + "原样输出响应 body\n"),
            std::string::npos);
  // The root table: "tolvane mdm vendor <subcommand> [flags]" is 39 characters wide, and the
  // widths count code points, not bytes.
  std::string root = HelpFor({});
  // The first cells pad to 39, plus two leading and two separating blanks: 43 columns. "  tolvane
  // version" takes 17, leaving 26 blanks.
  EXPECT_NE(root.find("\n  tolvane version" + std::string(43 - 17, ' ') + "查看版本信息\n"),
            std::string::npos);
}

// The command words of a command row: the words after the program name up to the first
// placeholder or option.
std::string RowKey(const std::string& row) {
  // For "tolvane contract get <contract-id> [flags]" the key is "contract get". A row holding only
  // the program name gives "".
  std::istringstream in(row);
  std::string word, key;
  in >> word;  // "tolvane"
  // operator>> skips whitespace and fails at the end of input, so word is never empty and word[0]
  // is safe.
  while (in >> word && word[0] != '<' && word[0] != '-' && word[0] != '[') {
    key += (key.empty() ? "" : " ") + word;
  }
  return key;
}

// Every command path the program runs: each word of the command table and of its groups, with
// the words before it ("contract cooperation link get").
std::set<std::string> CommandPaths() {
  std::set<std::string> paths;
  // Held in a std::function so the lambda can call itself for nested groups. Leaf entries have a
  // null group.
  std::function<void(const std::vector<commandEntry>&, const std::string&)> walk =
      [&](const std::vector<commandEntry>& entries, const std::string& prefix) {
        for (const commandEntry& entry : entries) {
          const std::string path = prefix.empty() ? entry.word : prefix + " " + entry.word;
          paths.insert(path);
          if (entry.group != nullptr) walk(entry.group->entries, path);
        }
      };
  walk(commandTable(), "");
  return paths;
}

// Every page the help can show, by name, each looked up as a help request looks it up: the root
// page, the page of each command path that has one, and each page a command row names.
std::map<std::string, helpTopic> AllPages() {
  std::map<std::string, helpTopic> pages;
  const std::set<std::string> commands = CommandPaths();
  std::vector<std::string> pending(commands.begin(), commands.end());
  // "tolvane" is seeded by hand because the root page is not a command path.
  pending.push_back("tolvane");
  while (!pending.empty()) {
    const std::string key = pending.back();
    pending.pop_back();
    // Each key is looked up once, so the loop ends even if rows lead back to pages already taken.
    if (pages.contains(key)) continue;
    auto topic = lookupHelpTopic(key);
    if (!topic) continue;  // a row that names no page fails CommandRowsNameTopics
    // The rows' targets join the worklist, so a page reached only through another page's row is
    // still collected.
    for (const auto& row : topic->Commands) pending.push_back(RowKey(row.Name));
    pages.emplace(key, std::move(*topic));
  }
  return pages;
}

// Every page name: the root, "version" and each command path that has a page.
// HoldsExactlyTheKnownTopics checks the count of 65.
const std::set<std::string> kAllKeys = {
    "tolvane",
    "version",
    "config",
    "config add",
    "auth",
    "auth login",
    "auth status",
    "auth logout",
    "auth use",
    "skills",
    "skills list",
    "skills install",
    "update",
    "update check",
    "contract",
    "contract search",
    "contract get",
    "contract sync-user-groups",
    "contract text",
    "contract create",
    "contract upload-file",
    "contract submit",
    "contract resubmit",
    "contract patch",
    "contract download-file",
    "contract delete",
    "contract print-file",
    "contract share",
    "contract share get",
    "contract cooperation",
    "contract cooperation link get",
    "contract cooperation record get",
    "contract approval",
    "contract approval start",
    "contract approval get",
    "contract category",
    "contract category list",
    "contract template",
    "contract template list",
    "contract template get",
    "contract template instantiate",
    "contract enum",
    "contract enum list",
    "payment",
    "payment create",
    "payment update",
    "payment get",
    "payment list",
    "payment plan",
    "payment plan notify",
    "payment plan search",
    "payment record",
    "payment record create",
    "payment record update",
    "payment record get",
    "payment record list",
    "mdm",
    "mdm vendor",
    "mdm vendor list",
    "mdm vendor get",
    "mdm legal",
    "mdm legal list",
    "mdm legal get",
    "mdm fields",
    "mdm fields list",
};

// The 18 pages that list subcommands rather than describe one command.
const std::set<std::string> kGroupKeys = {
    "config",
    "auth",
    "skills",
    "update",
    "contract",
    "contract share",
    "contract cooperation",
    "contract approval",
    "contract category",
    "contract template",
    "contract enum",
    "payment",
    "payment plan",
    "payment record",
    "mdm",
    "mdm vendor",
    "mdm legal",
    "mdm fields",
};

TEST(HelpTopicsTest, HoldsExactlyTheKnownTopics) {
  // Guards the list itself, so an entry lost from kAllKeys cannot pass unnoticed.
  ASSERT_EQ(kAllKeys.size(), 65u);
  for (const auto& key : kAllKeys) {
    auto topic = lookupHelpTopic(key);
    ASSERT_TRUE(topic.has_value()) << key;
    EXPECT_EQ(topic->Name, key);
  }
  // The pages the commands and the rows lead to are these and no others.
  std::set<std::string> keys;
  int groups = 0;
  for (const auto& [key, topic] : AllPages()) {
    keys.insert(key);
    EXPECT_EQ(topic.Name, key);
    if (!topic.Commands.empty()) ++groups;
  }
  EXPECT_EQ(keys, kAllKeys);
  // Pages with rows: 18 groups plus the root.
  EXPECT_EQ(groups, 19);  // the root and 18 groups
  // "contract cooperation link" is a command path, but only its leaf "get" has a page.
  for (const char* absent : {"help", "api", "contract cooperation link"}) {
    EXPECT_FALSE(lookupHelpTopic(absent).has_value()) << absent;
  }
  // Each page but the root's and the version's is a command the program runs, and each command
  // has a page of its own but the resources of "contract cooperation", which its leaves' pages
  // cover.
  std::set<std::string> commands = CommandPaths();
  for (const auto& key : kAllKeys) {
    if (key == "tolvane" || key == "version") continue;
    EXPECT_TRUE(commands.contains(key)) << key;
  }
  std::set<std::string> without_page;
  for (const auto& path : commands) {
    if (!lookupHelpTopic(path).has_value()) without_page.insert(path);
  }
  EXPECT_EQ(without_page,
            (std::set<std::string>{"contract cooperation link", "contract cooperation record"}));
}

TEST(HelpTopicsTest, GroupPagesShareOneShape) {
  for (const auto& key : kGroupKeys) {
    auto page = lookupHelpTopic(key);
    ASSERT_TRUE(page.has_value()) << key;
    const helpTopic& t = *page;
    // mdm and contract cooperation list resources, each with its own subcommands, so their usage
    // has an extra placeholder.
    bool by_resource = key == "mdm" || key == "contract cooperation";
    EXPECT_EQ(t.Summary, "") << key;
    EXPECT_EQ(t.Usage,
              Args{"tolvane " + key +
                   (by_resource ? " <resource> <subcommand> [flags]" : " <subcommand> [flags]")})
        << key;
    EXPECT_FALSE(t.Commands.empty()) << key;
    EXPECT_TRUE(t.Flags.empty()) << key;
    EXPECT_TRUE(t.Examples.empty()) << key;
    // skills is the only group page that carries notes.
    EXPECT_EQ(t.Notes.empty(), key != "skills") << key;
  }
}

TEST(HelpTopicsTest, CommandRowsNameTopics) {
  for (const auto& [key, topic] : AllPages()) {
    for (const auto& row : topic.Commands) {
      std::string target = RowKey(row.Name);
      EXPECT_TRUE(lookupHelpTopic(target).has_value()) << key << ": " << row.Name;
      if (key != "tolvane") {
        // Outside the root, a row must lead one level down from its own group, so a row pointing
        // into another group fails here.
        EXPECT_TRUE(target.starts_with(key + " ")) << key << ": " << row.Name;
      }
      EXPECT_FALSE(row.Description.empty()) << row.Name;
    }
  }
}

bool IsApiKey(const std::string& key) {
  // The trailing blank keeps the group names themselves out and matches only the pages beneath
  // them.
  return key.starts_with("contract ") || key.starts_with("payment ") || key.starts_with("mdm ");
}

TEST(HelpTopicsTest, LeafPagesFollowTheirPattern) {
  // Example counts of the API pages.
  const std::map<std::string, std::size_t> examples = {
      {"contract search", 2},
      {"contract get", 2},
      {"contract sync-user-groups", 2},
      {"contract text", 2},
      {"contract create", 2},
      {"contract upload-file", 2},
      {"contract submit", 2},
      {"contract resubmit", 2},
      {"contract patch", 2},
      {"contract download-file", 3},
      {"contract delete", 1},
      {"contract print-file", 2},
      {"contract share get", 1},
      {"contract cooperation link get", 1},
      {"contract cooperation record get", 1},
      {"contract approval start", 2},
      {"contract approval get", 2},
      {"contract category list", 2},
      {"contract template list", 2},
      {"contract template get", 2},
      {"contract template instantiate", 2},
      {"contract enum list", 1},
      {"payment create", 1},
      {"payment update", 1},
      {"payment get", 1},
      {"payment list", 2},
      {"payment plan notify", 1},
      {"payment plan search", 1},
      {"payment record create", 1},
      {"payment record update", 1},
      {"payment record get", 1},
      {"payment record list", 1},
      {"mdm vendor list", 2},
      {"mdm vendor get", 2},
      {"mdm legal list", 2},
      {"mdm legal get", 2},
      {"mdm fields list", 3},
  };
  auto common = openPlatformCommonFlags();
  std::map<std::string, std::string> api_row_text;
  int leaves = 0;
  // Only leaf pages: group pages hold rows and are checked by GroupPagesShareOneShape.
  for (const auto& [key, t] : AllPages()) {
    if (!t.Commands.empty()) continue;
    ++leaves;
    EXPECT_FALSE(t.Summary.empty()) << key;
    // version alone has two usage lines; version and skills list alone have no options.
    EXPECT_EQ(t.Usage.size(), key == "version" ? 2u : 1u) << key;
    EXPECT_EQ(t.Flags.empty(), key == "version" || key == "skills list") << key;
    EXPECT_GE(t.Examples.size(), 1u) << key;
    EXPECT_LE(t.Examples.size(), 3u) << key;
    EXPECT_LE(t.Notes.size(), 5u) << key;
    for (const auto& e : t.Examples) {
      // The version page may show the root flag form instead of the command.
      if (e == "tolvane --version") continue;
      EXPECT_TRUE(e.starts_with("tolvane " + key)) << key << ": " << e;
    }
    if (!IsApiKey(key)) {
      EXPECT_TRUE(t.Usage[0].starts_with("tolvane " + key)) << key;
      continue;
    }

    EXPECT_TRUE(t.Usage[0].starts_with("tolvane " + key + " ")) << key;
    EXPECT_TRUE(t.Usage[0].ends_with(" [flags]")) << key;
    // API pages open with the common options, in the same order and with the same text.
    ASSERT_GE(t.Flags.size(), common.size()) << key;
    for (std::size_t i = 0; i < common.size(); ++i) {
      EXPECT_EQ(t.Flags[i].Name, common[i].Name) << key;
      EXPECT_EQ(t.Flags[i].Description, common[i].Description) << key;
    }
    // An option row reads the same on every API page.
    for (const auto& f : t.Flags) {
      // emplace keeps the first description seen for an option name, and later pages are compared
      // with it, so one option worded differently on any API page fails.
      auto [it, inserted] = api_row_text.emplace(f.Name, f.Description);
      EXPECT_EQ(it->second, f.Description) << key << ": " << f.Name;
    }
    auto want = examples.find(key);
    ASSERT_NE(want, examples.end()) << key;
    // The map holds the 37 API leaves: 22 contract, 10 payment, 5 mdm.
    EXPECT_EQ(t.Examples.size(), want->second) << key;

    // What the usage line writes before " [flags]" stands in each example as written, with the
    // body alternative given as a real option instead.
    std::string fixed = t.Usage[0].substr(0, t.Usage[0].size() - 8);
    if (auto body = fixed.find(" --input-file <path>|--data <json>"); body != std::string::npos) {
      fixed.erase(body);
    }
    for (const auto& e : t.Examples) {
      // break, not continue: none of this page's examples are checked against the usage text.
      if (key == "contract upload-file") break;  // writes its required options with values
      EXPECT_TRUE(e.starts_with(fixed + " --profile contract")) << key << ": " << e;
    }
    ASSERT_FALSE(t.Notes.empty()) << key;
    // The first note selects the identity pattern. A bot-only page needs --as bot in every
    // example, while a user-and-bot page shows the user form first and the bot form second.
    if (t.Notes[0] == "bot-only: 当前仅支持 --as bot。") {
      EXPECT_TRUE(t.Notes[1].starts_with("走 ")) << key;
      for (const auto& e : t.Examples) {
        EXPECT_NE(e.find(" --as bot"), std::string::npos) << key << ": " << e;
      }
    } else if (t.Notes[0].starts_with("user: ")) {
      ASSERT_GE(t.Notes.size(), 2u) << key;
      EXPECT_TRUE(t.Notes[1].starts_with("bot: ")) << key;
      ASSERT_GE(t.Examples.size(), 2u) << key;
      EXPECT_EQ(t.Examples[0].find(" --as bot"), std::string::npos) << key;
      EXPECT_NE(t.Examples[1].find(" --as bot"), std::string::npos) << key;
    }
  }
  // 46 leaves are the 65 pages less the 19 with rows: 37 API pages and 9 others.
  EXPECT_EQ(leaves, 46);
}

bool IsIdentChar(char c) {
  // ASCII letters, digits and underscore only. Bytes of multi-byte UTF-8 text never qualify.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first piece of text that reads as program code rather than prose, or "": an empty call
// "()", a scope "::", or a lowerCamelCase name followed by "(" (one blank between allowed).
std::string CodeIn(std::string_view text) {
  for (std::string_view token : {"()", "::"}) {
    if (text.find(token) != std::string_view::npos) return std::string(token);
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A candidate starts at a lowercase ASCII letter that begins a word. UTF-8 bytes of the prose
    // are never in a–z, whether char is signed or not, so Chinese text neither starts nor extends
    // a name.
    if (text[i] < 'a' || text[i] > 'z' || (i > 0 && IsIdentChar(text[i - 1]))) continue;
    std::size_t end = i;
    bool camel = false;
    for (; end < text.size() && IsIdentChar(text[end]); ++end) {
      camel |= text[end] >= 'A' && text[end] <= 'Z';
    }
    // One blank may sit between name and parenthesis: "pageFlags (x)" returns "pageFlags (".
    std::size_t paren = end < text.size() && text[end] == ' ' ? end + 1 : end;
    if (camel && paren < text.size() && text[paren] == '(') {
      return std::string(text.substr(i, paren + 1 - i));
    }
    // Jump past the scanned word, so its inner letters are not tried as new starts.
    i = end;
  }
  return "";
}

// The pages are prose for people. A name from the program's code slipping into one (a call such
// as "jsonBodyFlags()", a scope such as "cli::") reads as nonsense there; option names, REST
// paths, JSON keys and placeholders are the only technical words the pages hold.
TEST(HelpTopicsTest, PagesHoldNoCode) {
  for (const auto& [key, topic] : AllPages()) {
    // Every reachable page is rendered in full, so notes, rows and option texts are all scanned.
    EXPECT_EQ(CodeIn(Render(topic)), "") << key;
  }
  // The check itself, on the kinds of slip it is meant for and on text that is fine.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"在 JSON jsonBodyFlags() 中提供", "()"},
      {"见 cli::lookupHelpTopic", "::"},
      {"调用 pageFlags (x)", "pageFlags ("},
      {"调用 concatHelpFlags(a, b)", "concatHelpFlags("},
      {"user: /open-apis/contract/v1/mcp/contracts/{contract_id}", ""},
      {"bot 使用 appId/appSecret 换取 tenant_access_token。", ""},
      {"CLI 会把 bot 下的 legal_entity 映射为 legalEntity。", ""},
      {"'{\"create_user_id\":\"<user-id>\"}'", ""},
      {"Xy(default \"x\") TolvaneApp(1)", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(CodeIn(text), want) << text;
}

TEST(HelpTopicsTest, PagesAreBuiltAfresh) {
  auto first = AllPages();
  auto second = AllPages();
  ASSERT_EQ(first.size(), second.size());
  // Two separate walks must render identically, so no page depends on state left by an earlier
  // lookup.
  for (const auto& [key, topic] : first) EXPECT_EQ(Render(topic), Render(second.at(key))) << key;

  // A page handed out is the caller's own: changing it changes no later one.
  auto get = lookupHelpTopic("contract get");
  auto contract = lookupHelpTopic("contract");
  ASSERT_TRUE(get.has_value() && contract.has_value());
  // The returned pages are changed to show that neither earlier copies nor later lookups see the
  // change.
  get->Flags.clear();
  contract->Commands.pop_back();
  // contract get has 6 option rows and contract 18 command rows on every lookup.
  EXPECT_EQ(second.at("contract get").Flags.size(), 6u);
  EXPECT_EQ(second.at("contract").Commands.size(), 18u);
  EXPECT_EQ(lookupHelpTopic("contract get")->Flags.size(), 6u);
  EXPECT_EQ(lookupHelpTopic("contract")->Commands.size(), 18u);
}

TEST(HelpTopicsTest, RowGroups) {
  auto names = [](const std::vector<helpFlag>& rows) {
    Args out;
    for (const auto& r : rows) out.push_back(r.Name);
    return out;
  };
  // concatHelpFlags keeps group order; an empty group adds no rows, and an empty list gives none.
  EXPECT_EQ(names(listQueryFlags()),
            (Args{"--name <name>", "--page-size <n>", "--page-token <token>"}));
  EXPECT_EQ(
      names(concatHelpFlags({jsonBodyFlags(), {}, pageFlags()})),
      (Args{"--input-file <path>", "--data <json>", "--page-size <n>", "--page-token <token>"}));
  EXPECT_TRUE(concatHelpFlags({}).empty());
}

TEST(HelpResolveTest, UnknownTopics) {
  struct Case {
    Args args;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {{"help", "contract", "foo", "bar"}, R"("contract foo")"},
      {{"help", "foo", "bar"}, R"("foo bar")"},
      {{"help", ""}, R"("")"},
      {{"help", "contract", "cooperation", "link"}, R"("contract cooperation link")"},
      {{"help", "help"}, R"("help")"},
      {{"help", "tolvane", "contract"}, R"("tolvane contract")"},
      {{"help", "contract  get"}, R"("contract  get")"},
      {{"help", "Contract"}, R"("Contract")"},
      {{"help", "mdm", "fields", "lst"}, R"("mdm fields lst")"},
      {{"contract", "--profile", "p", "--help"}, R"("contract --profile")"},
      {
          {"contract", "-h"},
          "",
      },  // resolves: a group page by its whole key
      {{"help", "a\"b\\c\n"}, R"("a\"b\\c\n")"},
  };
  for (const auto& c : cases) {
    auto topic = resolveHelpTopic(c.args);
    if (c.quoted.empty()) {
      EXPECT_TRUE(topic.has_value());
      continue;
    }
    ASSERT_FALSE(topic.has_value()) << c.quoted;
    EXPECT_EQ(topic.error().text(),
              "unknown help topic " + c.quoted + "; run `tolvane help` to list available commands");
  }
  // The same wording when the error is built directly from a key.
  EXPECT_EQ(unknownHelpTopicError("x y").text(),
            "unknown help topic \"x y\"; run `tolvane help` to list available commands");
}

TEST(HelpResolveTest, HelpRequestsAndPaths) {
  // Only these three exact spellings count: no other case, no =value, no surrounding blank.
  for (const char* flag : {"-h", "-help", "--help"}) EXPECT_TRUE(isHelpFlag(flag)) << flag;
  for (const char* other : {"-H", "--HELP", "--help=1", "help", "---help", " -h", ""}) {
    EXPECT_FALSE(isHelpFlag(other)) << other;
  }

  // The word "help" makes a request only as the first word; a help flag makes one anywhere.
  EXPECT_TRUE(isHelpRequest({"help"}));
  EXPECT_TRUE(isHelpRequest({"contract", "create", "--data", "-h"}));
  EXPECT_TRUE(isHelpRequest({"--help", "contract"}));
  EXPECT_FALSE(isHelpRequest({"contract", "help"}));
  EXPECT_FALSE(isHelpRequest({"contract", "--HELP"}));
  EXPECT_FALSE(isHelpRequest({"contract", "--help=1"}));

  // Help flags are removed, and so is the second leading help word. Other arguments, blanks and
  // option values included, pass through unchanged.
  EXPECT_EQ(normalizeHelpPath({"help", "help", "-h", "x", "--help"}), (Args{"help", "x"}));
  EXPECT_EQ(normalizeHelpPath({"contract", "get", " 7 ", "-help", "--as", "bot"}),
            (Args{"contract", "get", " 7 ", "--as", "bot"}));
  EXPECT_EQ(normalizeHelpPath({}), Args{});
}

// Accepts a fixed number of writes, then fails every one.
class FailingWriter : public base::Writer {
 public:
  // ok_writes is how many writes succeed before the first one that fails.
  explicit FailingWriter(int ok_writes) : ok_writes_(ok_writes) {}
  base::Status Write(std::string_view data) override {
    ++calls_;
    // Post-decrement: with 2, the first two calls succeed and every call from the third on fails.
    // calls_ counts the failures too.
    if (ok_writes_-- <= 0) return base::Fail("disk full");
    out_.append(data);
    return {};
  }
  // Public so the test can read what arrived and how many writes were tried.
  std::string out_;
  int calls_ = 0;

 private:
  int ok_writes_;
};

TEST(HelpRenderTest, StopsAtTheFirstFailedWrite) {
  auto root = lookupHelpTopic("tolvane");
  ASSERT_TRUE(root.has_value());
  const std::string full = Render(*root);
  // Lets the first write fail, then the second, and so on, until the budget exceeds the writes the
  // page needs and the render succeeds.
  for (int ok = 0;; ++ok) {
    FailingWriter w(ok);
    auto st = renderHelp(w, *root);
    if (st.has_value()) {
      EXPECT_EQ(w.out_, full);
      break;
    }
    EXPECT_EQ(st.error().text(), "disk full");
    // One call beyond the successful ones: after the failure, renderHelp writes nothing more.
    EXPECT_EQ(w.calls_, ok + 1) << "nothing is written after the failure";
    EXPECT_TRUE(full.starts_with(w.out_));
    // Bounds the loop, so the root page must render in fewer than 100 writes.
    ASSERT_LT(ok, 100);
  }
}

TEST(HelpRenderTest, EmptySectionsAreLeftOut) {
  helpTopic bare;
  bare.Name = "x";
  // A topic with only a name renders just the Name section, which ends with a blank line.
  EXPECT_EQ(Render(bare), "Name:\n  x\n\n");

  helpTopic notes_only;
  notes_only.Name = "y";
  notes_only.Notes = {"a", "b"};
  notes_only.Flags = {{"--a", "短"}, {"--long <v>", ""}};
  // The widest option cell "--long <v>" is 10 wide, so "--a" is padded by 7 and then 2 blanks. An
  // empty description leaves only the trailing blanks. Notes follow options as "  - " lines.
  EXPECT_EQ(Render(notes_only),
            "Name:\n  y\n\nFlags:\n  --a         短\n  --long <v>  \n\nNotes:\n  - a\n  - b\n\n");
}

}  // namespace
}  // namespace tolvane::cli
