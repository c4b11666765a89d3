/*
 * Checks the compiled-in table of skill files (kEmbeddedSkills, with kEmbeddedSkillsCount entries)
 * against the skills directory of the source tree and against the fixed layout of its files. The
 * helpers turn the table into a path-to-bytes map, fetch one file's text, and split text into
 * lines. On top of them, the tests check table order and sentinel, byte-for-byte equality with the
 * source files, the exact list of paths, the front matter of each SKILL.md and the shape of each
 * agents/openai.yaml.
 */
#include "cli/embedded_skills.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;

// Three parent_path steps climb from this file past tests/cli and tests to the directory that
// holds them. This relies on __FILE__ carrying the file's directory components.
const fs::path kSourceSkills =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "skills";

// emplace keeps the first of two equal paths, so a duplicate in the table shows up as a map
// smaller than kEmbeddedSkillsCount, which the byte-for-byte test checks.
std::map<std::string, std::string_view> EmbeddedByPath() {
  std::map<std::string, std::string_view> files;
  for (std::size_t i = 0; i < kEmbeddedSkillsCount; ++i) {
    const EmbeddedFile& f = kEmbeddedSkills[i];
    // The view is built with an explicit size, so the embedded bytes need no terminator and may
    // contain NULs.
    files.emplace(f.path, std::string_view(reinterpret_cast<const char*>(f.data), f.size));
  }
  return files;
}

// Rebuilds the map on every call. A missing path records a non-fatal failure and returns "", so
// the caller goes on and its own comparison shows what is absent.
std::string Embedded(const std::string& path) {
  auto files = EmbeddedByPath();
  auto it = files.find(path);
  EXPECT_NE(it, files.end()) << path << " is not embedded";
  return it == files.end() ? "" : std::string(it->second);
}

// getline drops each newline, so text ending in one gives no empty last entry: "a\n\nb\n" yields
// a, empty, b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Strictly increasing strcmp means the paths are sorted and none repeats. The entry at index
// kEmbeddedSkillsCount must be a sentinel with null path and data, so the array holds one entry
// more than the count.
TEST(EmbeddedSkillsTest, TableIsSortedAndTerminated) {
  ASSERT_GT(kEmbeddedSkillsCount, 0u);
  for (std::size_t i = 1; i < kEmbeddedSkillsCount; ++i) {
    EXPECT_LT(std::strcmp(kEmbeddedSkills[i - 1].path, kEmbeddedSkills[i].path), 0)
        << kEmbeddedSkills[i - 1].path << " before " << kEmbeddedSkills[i].path;
  }
  EXPECT_EQ(kEmbeddedSkills[kEmbeddedSkillsCount].path, nullptr);
  EXPECT_EQ(kEmbeddedSkills[kEmbeddedSkillsCount].data, nullptr);
}

// Every plain file of the source tree, dot entries left out, is embedded with exactly its bytes,
// and nothing else is.
TEST(EmbeddedSkillsTest, MatchesTheSourceTreeByteForByte) {
  std::map<std::string, std::string> source;
  for (auto it = fs::recursive_directory_iterator(kSourceSkills);
       it != fs::recursive_directory_iterator(); ++it) {
    // A dot-named entry is skipped. If it is a directory, disable_recursion_pending stops the
    // iterator from entering it, so nothing beneath it is read.
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Directories and other non-regular entries add no map entry, though directories are still
    // walked.
    if (!it->is_regular_file()) continue;
    auto content = base::ReadFile(it->path().string());
    ASSERT_TRUE(content.has_value()) << content.error().text();
    // generic_string uses '/' on every platform, matching the form of the table's keys.
    source.emplace(fs::relative(it->path(), kSourceSkills).generic_string(), *content);
  }
  ASSERT_FALSE(source.empty()) << "no files under " << kSourceSkills;

  auto embedded = EmbeddedByPath();
  EXPECT_EQ(embedded.size(), kEmbeddedSkillsCount) << "a path is embedded twice";
  for (const auto& [path, content] : source) {
    auto it = embedded.find(path);
    if (it == embedded.end()) {
      ADD_FAILURE() << path << " is not embedded";
      continue;
    }
    // Sizes are compared first, so a length mismatch is reported as two numbers. The content
    // compare goes through EXPECT_TRUE so that a failure names the path instead of printing both
    // files.
    EXPECT_EQ(it->second.size(), content.size()) << path;
    EXPECT_TRUE(it->second == content) << path << " differs from the source file";
  }
  // The reverse direction: a table entry with no source file behind it.
  for (const auto& [path, content] : embedded) {
    EXPECT_TRUE(source.contains(path)) << path << " is embedded but not in the source tree";
  }
}

// The shipped tree: eight skill directories; the hidden one carries no SKILL.md.
TEST(EmbeddedSkillsTest, HoldsTheBuiltInTree) {
  std::vector<std::string> paths;
  // Map iteration is ordered by path, so the expected list below is in byte order. That is why
  // "auth/SKILL.md" precedes "auth/agents/openai.yaml": 'S' sorts before 'a'.
  for (const auto& [path, content] : EmbeddedByPath()) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "auth/SKILL.md",
                       "auth/agents/openai.yaml",
                       "tolvane-api-call/agents/openai.yaml",
                       "tolvane-api-call/references/api-call-guide.md",
                       "tolvane-api-call/references/api-call-rules.md",
                       "tolvane-api-call/references/commands.md",
                       "tolvane-contract/SKILL.md",
                       "tolvane-contract/agents/openai.yaml",
                       "tolvane-contract/references/commands.md",
                       "tolvane-contract/references/create-contract-enums.md",
                       "tolvane-contract/references/create-contract-field-tree.md",
                       "tolvane-contract/references/create-contract-fields.md",
                       "tolvane-mdm-fields/SKILL.md",
                       "tolvane-mdm-fields/agents/openai.yaml",
                       "tolvane-mdm-fields/references/commands.md",
                       "tolvane-mdm-fields/references/schema-biz-lines.md",
                       "tolvane-mdm-fields/references/schema-fields-guide.md",
                       "tolvane-mdm-legal/SKILL.md",
                       "tolvane-mdm-legal/agents/openai.yaml",
                       "tolvane-mdm-legal/references/commands.md",
                       "tolvane-mdm-legal/references/entity-query-guide.md",
                       "tolvane-mdm-legal/references/entity-query-parameters.md",
                       "tolvane-mdm-vendor/SKILL.md",
                       "tolvane-mdm-vendor/agents/openai.yaml",
                       "tolvane-mdm-vendor/references/commands.md",
                       "tolvane-mdm-vendor/references/vendor-query-guide.md",
                       "tolvane-mdm-vendor/references/vendor-query-parameters.md",
                       "tolvane-payment/SKILL.md",
                       "tolvane-payment/agents/openai.yaml",
                       "tolvane-payment/references/commands.md",
                       "tolvane-shared/SKILL.md",
                       "tolvane-shared/agents/openai.yaml",
                   }));
}

// `skills list` prints these three values; they are fixed texts, quoted exactly.
TEST(EmbeddedSkillsTest, FrontMatterOfTheListedSkills) {
  struct Case {
    std::string dir, version, description;
  };
  // tolvane-api-call is absent because it ships no SKILL.md. The descriptions are UTF-8 literals
  // compared byte for byte.
  const std::vector<Case> cases = {
      {"auth", "1.1.0",
       "tolvane 登录与身份切换技能：初始化 prod/dev profile、执行 user OAuth 登录、录入 bot 的 "
       "app_id/app_secret 并立即兑换 tenant_access_token、查看状态、切换默认身份、排查本地 "
       "config/secrets 持久化问题。当用户需要 `tolvane config add`、`tolvane auth login --as "
       "user|bot`、`tolvane auth status/logout/use` 或排查登录异常时触发。"},
      {"tolvane-contract", "1.0.2",
       "tolvane 合同命令技能：支持 user/bot "
       "双身份下的合同详情、合同搜索、合同创建、同步用户组、读取合同文本、查询合同分类、列出模板、"
       "查看模板详情、创建模板实例、文件上传，bot "
       "身份下的提交/重提/更新/删除合同、下载/生成文件、分享记录、协商信息查询和审批管理，以及 "
       "user 身份下的枚举查询。当用户要使用 `tolvane contract ...` 操作合同能力时触发。"},
      {"tolvane-mdm-fields", "1.0.0",
       "tolvane 字段配置查询技能：查询 vendor、legal_entity、vendor_risk "
       "的字段配置定义。当用户要使用 `tolvane mdm fields list` 确认主数据字段结构时触发。bot "
       "身份当前只支持 vendor/legalEntity。"},
      {"tolvane-mdm-legal", "1.0.0",
       "tolvane 法人实体查询技能：列出法人实体候选列表或按 ID 获取法人实体详情。当用户要使用 "
       "`tolvane mdm legal list|get` 查询合同域法人实体数据时触发。"},
      {"tolvane-mdm-vendor", "1.0.0",
       "tolvane 交易方查询技能：列出交易方候选列表或按 ID 获取交易方详情。当用户要使用 `tolvane "
       "mdm vendor list|get` 查询合同域交易方数据时触发。"},
      {"tolvane-payment", "1.0.0",
       "tolvane 付款命令技能：支持 bot "
       "身份下创建/更新/查看/查询付款申请、同步/搜索付款计划、创建/更新/查看/"
       "按付款计划查询付款记录。"
       "当用户要使用 `tolvane payment ...` 操作付款能力时触发。"},
      {"tolvane-shared", "1.0.0",
       "tolvane 开放平台共享约定技能：在 `contract`、`payment` 和 `mdm` 模块间做选择，并遵守 "
       "`contract/v1/mcp` user-only 限制、`--input-file` "
       "请求体输入、输出格式和 profile 选择规则。当用户要操作开放平台 CLI "
       "但尚未明确命令模块时触发。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // The expected head: name equal to the directory, the version, the description in double
    // quotes, the closing ---, one blank line, then the start of a level-one heading. Only this
    // prefix is compared, so the rest of the file is free.
    std::string want = "---\nname: " + c.dir + "\nversion: " + c.version + "\ndescription: \"" +
                       c.description + "\"\n---\n\n# ";
    // If the file is missing, substr on "" gives "", and the compare fails after Embedded has
    // already named the path.
    EXPECT_EQ(Embedded(c.dir + "/SKILL.md").substr(0, want.size()), want);
  }
}

// Each agents/openai.yaml: the interface mapping with three quoted texts, an empty line, then
// the policy that lets the agent pick the skill by itself.
TEST(EmbeddedSkillsTest, AgentMetadataShape) {
  // Each skill directory with its expected display name. Iterating this map covers all eight
  // agents files.
  const std::map<std::string, std::string> display_names = {
      {"auth", "Tolvane Auth"},
      {"tolvane-api-call", "Tolvane API Call"},
      {"tolvane-contract", "Tolvane Contract"},
      {"tolvane-mdm-fields", "Tolvane MDM Fields"},
      {"tolvane-mdm-legal", "Tolvane MDM Legal"},
      {"tolvane-mdm-vendor", "Tolvane MDM Vendor"},
      {"tolvane-payment", "Tolvane Payment"},
      {"tolvane-shared", "Tolvane Shared"},
  };
  auto quoted = [](const std::string& line, const std::string& key) {
    std::string prefix = "  " + key + ": \"";
    return line.starts_with(prefix) && line.size() > prefix.size() + 1 && line.ends_with("\"") &&
           line.find('"', prefix.size()) == line.size() - 1;
  };
  for (const auto& [dir, display_name] : display_names) {
    SCOPED_TRACE(dir);
    auto lines = Lines(Embedded(dir + "/agents/openai.yaml"));
    // Exactly seven lines, since Lines yields no empty entry for the final newline.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "interface:");
    EXPECT_EQ(lines[1], "  display_name: \"" + display_name + "\"");
    EXPECT_TRUE(quoted(lines[2], "short_description")) << lines[2];
    EXPECT_TRUE(quoted(lines[3], "default_prompt")) << lines[3];
    // The default prompt must begin by naming the skill as "$" plus the directory name, followed
    // by a blank.
    EXPECT_TRUE(lines[3].starts_with("  default_prompt: \"Use $" + dir + " ")) << lines[3];
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "policy:");
    EXPECT_EQ(lines[6], "  allow_implicit_invocation: true");
  }
}

}  // namespace
}  // namespace tolvane::cli
