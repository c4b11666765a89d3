// The contents of the help registry: every command path's page, in Chinese.

#include <string>
#include <utility>
#include <vector>

#include "cli/commands/contract.h"
#include "cli/help.h"

namespace tolvane::cli {

namespace {

using Flags = std::vector<helpFlag>;
using Lines = std::vector<std::string>;
using Commands = std::vector<helpCommand>;

// The usage line of an API leaf, written once in its command table row.
Lines leafUsage(std::string_view path) {
  // Looks the path up among the API leaves declared in cli/commands/contract.h. A path with no
  // leaf gives an empty list, and renderHelp then omits the Usage section for that page.
  const leafSpec* leaf = findLeaf(path);
  return leaf != nullptr ? Lines{leaf->usage} : Lines{};
}

// emplace leaves an existing entry untouched, so a second registration under the same name is
// ignored and the first builder stays in the table.
void add(helpTopicBuilders& registry, std::string name, helpTopic (*build)()) {
  registry.emplace(std::move(name), build);
}

// Replaces, rather than extends, any notes the topic already has. It is used on group pages, which
// groupTopic builds with no notes.
helpTopic withNotes(helpTopic topic, Lines notes) {
  topic.Notes = std::move(notes);
  return topic;
}

// Shared route of the payment-record commands: create uses it as is, while update and get append
// "/{payment_record_id}" to it.
constexpr const char* kPaymentRecordsPath =
    "/open-apis/contract/v1/contracts/{contract_id}/payments/{payment_id}/payment_records";

// A group page: no summary, one usage line, its command rows.
helpTopic groupTopic(const std::string& key, Commands commands, bool by_resource = false) {
  // Name and key are the same string, so the page heading matches the path typed. Example:
  // groupTopic("mdm", rows, true) gives the usage line "tolvane mdm <resource> <subcommand>
  // [flags]". Because Commands is non-empty, resolveHelpTopic treats this page as a group and
  // rejects unknown words that follow it.
  helpTopic t;
  t.Name = key;
  t.Usage = {"tolvane " + key +
             (by_resource ? " <resource> <subcommand> [flags]" : " <subcommand> [flags]")};
  t.Commands = std::move(commands);
  return t;
}

// Commands is left empty, which makes the page a leaf: resolveHelpTopic returns it even when
// positional values or options follow its path on the command line.
helpTopic leafTopic(std::string key, std::string summary, Lines usage, Flags flags, Lines examples,
                    Lines notes) {
  helpTopic t;
  t.Name = std::move(key);
  t.Summary = std::move(summary);
  t.Usage = std::move(usage);
  t.Flags = std::move(flags);
  t.Examples = std::move(examples);
  t.Notes = std::move(notes);
  return t;
}

// Notes of a command whose route follows the identity.
Lines routeNotes(const std::string& user_path, const std::string& bot_path, Lines more = {}) {
  // The user route always comes first and the bot route second, then any extra notes in their
  // given order. Example: two paths and one extra note give three notes.
  Lines notes = {"user: " + user_path, "bot: " + bot_path};
  for (auto& n : more) notes.push_back(std::move(n));
  return notes;
}

// Selects which request-body note botOnlyNotes appends; kNone appends nothing.
enum class Body { kNone, kRequired, kOptional, kRefused };

// Notes of a command that runs only as bot: the identity note, the route, the body note.
Lines botOnlyNotes(const std::string& method, const std::string& path, Body body, Lines more = {}) {
  // The identity note and the method-plus-route note always come first, then the body note when
  // there is one, then the extras. Example: ("GET", path, Body::kRefused) with no extras yields
  // exactly three notes.
  Lines notes = {"bot-only: 当前仅支持 --as bot。", "走 " + method + " " + path + "。"};
  switch (body) {
    case Body::kRequired:
      notes.push_back("--input-file / --data 必填且互斥。");
      break;
    case Body::kOptional:
      notes.push_back("--input-file / --data 可选；不传时不发送请求体。");
      break;
    case Body::kRefused:
      notes.push_back("不接受 --input-file / --data。");
      break;
    case Body::kNone:
      break;
  }
  for (auto& n : more) notes.push_back(std::move(n));
  return notes;
}

// Own rows of the API command pages; the same text wherever a row appears.
helpFlag contractNumberFlag() {
  // Each helper returns a fresh row, so every page that shows an option shows identical text, and
  // a change here reaches all of those pages at once.
  return {"--contract-number <number>", "按合同编号搜索，会合并进 JSON 请求体"};
}
helpFlag fullTextFlag() { return {"--full-text", "获取完整文本"}; }
helpFlag offsetFlag() { return {"--offset <n>", "文本偏移量"}; }
helpFlag limitFlag() { return {"--limit <n>", "文本长度限制"}; }
helpFlag outputFileFlag() {
  return {"--output-file <path>", "保存到指定文件；不传时默认拉起保存文件弹窗"};
}
helpFlag forceOutputFlag() { return {"--force", "覆盖已存在的 --output-file"}; }
helpFlag noticeFilterFlag() {
  return {"--notice-filter <filter>", "可选，审批实例详情查询参数 notice_filter"};
}
helpFlag taskInstanceFilterFlag() {
  return {"--task-instance-filter <filter>", "可选，审批实例详情查询参数 task_instance_filter"};
}
helpFlag langFlag() { return {"--lang <lang>", "语言，例如 zh-CN"}; }
helpFlag categoryNumberFlag() { return {"--category-number <number>", "合同分类编号"}; }
helpFlag enumTypeFlag() { return {"--type <enum-type>", "必填，枚举类型"}; }
helpFlag contractFlag() { return {"--contract <contract-id>", "必填，父级合同 ID"}; }
helpFlag paymentFlag() { return {"--payment <payment-id>", "必填，父级付款 ID"}; }
helpFlag planFlag() { return {"--plan <payment-plan-uuid>", "必填，付款计划 UUID"}; }
// The mdm fields list page repeats this per-identity mapping in its own notes, so the two strings
// describe the same rule and must change together.
helpFlag bizLineFlag() {
  return {"--biz-line <biz-line>",
          "必填；user 支持 vendor、legal_entity、vendor_risk；bot 支持 vendor、legalEntity，"
          "legal_entity 会自动映射为 legalEntity"};
}

// The profile row of the auth pages.
helpFlag authProfileFlag() { return {"--profile <name>", "profile 名称；不传使用当前 profile"}; }

// Registered under "tolvane", the same key as kRootTopic in help.cpp, so this is the page shown
// when no command words remain. Its command table is a separate list from the group pages' rows,
// so a new top-level command needs a row here as well as on its group page.
helpTopic rootTopic() {
  helpTopic t;
  t.Name = "tolvane";
  t.Summary = "合同开放平台命令行工具。";
  // The last two usage lines are the two request forms isHelpRequest recognises: a leading help
  // word, and a help flag after a path.
  t.Usage = {"tolvane <command> [flags]", "tolvane help <command path>",
             "tolvane <command path> --help"};
  t.Commands = {
      {"tolvane config add [flags]", "初始化或更新 profile"},
      {"tolvane auth login [flags]", "登录 user 或 bot 身份"},
      {"tolvane auth status [flags]", "查看授权状态"},
      {"tolvane auth logout [flags]", "登出指定身份"},
      {"tolvane auth use [flags]", "切换默认业务身份"},
      {"tolvane version", "查看版本信息"},
      {"tolvane skills list", "列出内置 Agent skills"},
      {"tolvane skills install [flags]", "安装内置 Agent skills"},
      {"tolvane update check [flags]", "检查 npm 远端版本"},
      {"tolvane contract <subcommand> [flags]", "合同结构化命令"},
      {"tolvane payment <subcommand> [flags]", "付款结构化命令"},
      {"tolvane mdm vendor <subcommand> [flags]", "交易方主数据命令"},
      {"tolvane mdm legal <subcommand> [flags]", "法人主体主数据命令"},
      {"tolvane mdm fields list [flags]", "字段配置查询"},
  };
  // Notes are printed as dash-prefixed items under the Notes heading.
  t.Notes = {"使用 `tolvane <command> --help` 查看具体命令参数。",
             "JSON 请求体统一使用 --input-file 或 --data；真实文件上传使用 --file。"};
  return t;
}

// A leaf with no option rows and no notes, registered under "version"; its examples repeat its two
// usage lines.
helpTopic versionTopic() {
  return leafTopic("version", "查看当前 CLI 版本、commit 和构建时间。",
                   {"tolvane version", "tolvane --version"}, {},
                   {"tolvane version", "tolvane --version"}, {});
}

}  // namespace

// The option block placed first on each API command page; concatHelpFlags appends the
// page-specific rows after it.
Flags openPlatformCommonFlags() {
  return {
      {"--profile <name>", "profile 名称；不传使用当前 profile"},
      {"--as <user|bot>", "请求身份；不传使用 profile default_identity"},
      {"--output <json|yaml|table>", "输出格式，默认 json"},
      {"--raw", "原样输出响应 body"},
      {"--user-id-type <type>", "通用 query 参数 user_id_type；不传默认 user_id，传了则覆盖默认值"},
      {"--user-id <id>", "通用 query 参数 user_id；传了就透传，不传就不带"},
  };
}

// The two JSON-body options. Pages whose command takes no JSON body leave this block out, for
// example upload-file, which sends its file through --file.
Flags jsonBodyFlags() {
  return {
      {"--input-file <path>", "从 JSON 文件读取请求体；与 --data 互斥"},
      {"--data <json>", "内联 JSON 请求体；与 --input-file 互斥"},
  };
}

// Page size first, then page token; pages that page their results append this pair after their
// other blocks.
Flags pageFlags() {
  return {
      {"--page-size <n>", "分页大小"},
      {"--page-token <token>", "分页 token"},
  };
}

Flags listQueryFlags() {
  // The triple braces build a one-row list for the name option, so the result is that row followed
  // by the two paging rows, three rows in all.
  return concatHelpFlags({{{"--name <name>", "名称或编码查询条件"}}, pageFlags()});
}

// Rows keep their list order and duplicates are not removed; an empty argument yields an empty
// list.
Flags concatHelpFlags(std::initializer_list<Flags> lists) {
  Flags out;
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

// Every builder passed to add is a captureless lambda, which is what lets it convert to the plain
// function pointer stored in helpTopicBuilders; adding a capture would stop it from converting.
void addConfigHelp(helpTopicBuilders& registry) {
  // Each key must equal the command words joined by single spaces, because that is the string
  // resolveHelpTopic builds from the arguments.
  add(registry, "config", [] {
    return groupTopic("config", {{"tolvane config add [flags]", "初始化或更新 profile"}});
  });
  // A leaf page whose five option rows are local to this command and use no shared helper; its
  // usage line is written out here rather than taken from leafUsage.
  add(registry, "config add", [] {
    return leafTopic(
        "config add",
        "初始化或更新 profile，并写入开放平台、user OAuth 和 bot token endpoint 配置。",
        {"tolvane config add [flags]"},
        {
            {"--env <prod|dev>", "环境预设；默认 prod，开发/测试可显式使用 dev"},
            {"--name <profile>", "profile 名称，默认 contract"},
            {"--resource-metadata-url <url>", "覆盖 protected resource metadata 地址"},
            {"--redirect-url <url>", "覆盖 OAuth callback 地址"},
            {"--scope <scopes>", "覆盖默认 OAuth scopes，多个 scope 用空格分隔"},
        },
        {"tolvane config add --env prod --name contract"}, {});
  });
}

// The group's four rows repeat the auth rows of the root page word for word, so both lists need
// the same edits.
void addAuthHelp(helpTopicBuilders& registry) {
  add(registry, "auth", [] {
    return groupTopic("auth", {
                                  {"tolvane auth login [flags]", "登录 user 或 bot 身份"},
                                  {"tolvane auth status [flags]", "查看授权状态"},
                                  {"tolvane auth logout [flags]", "登出指定身份"},
                                  {"tolvane auth use [flags]", "切换默认业务身份"},
                              });
  });
  // The notes give the priority order of bot credential sources and state that a successful bot
  // login switches default_identity to bot.
  add(registry, "auth login", [] {
    return leafTopic("auth login",
                     "登录 user 或 bot 身份。user 走 OAuth 授权，bot 使用 appId/appSecret 换取 "
                     "tenant_access_token。",
                     {"tolvane auth login [flags]"},
                     {
                         authProfileFlag(),
                         {"--as <user|bot>", "登录身份，默认 user"},
                         {"--timeout <duration>", "user OAuth 等待时间，默认 3m"},
                         {"--no-open-browser", "只打印授权 URL，不自动打开浏览器"},
                         {"--app-id <id>", "bot app id；bot 登录时可通过 flag/env/secrets 提供"},
                         {"--app-secret <secret>", "bot app secret；不会输出到日志"},
                     },
                     {"tolvane auth login --profile contract --as user",
                      "tolvane auth login --profile contract --as bot --app-id <id> --app-secret "
                      "<secret>"},
                     {"bot 凭证优先级：flag > env > 已保存 secrets。",
                      "bot 登录成功后保存 token，并把 default_identity 切到 bot。"});
  });
  // The same profile row as the other auth pages, plus an --as row whose description is specific
  // to this command.
  add(registry, "auth status", [] {
    return leafTopic("auth status", "查看某个 profile 的 user 或 bot 身份状态。",
                     {"tolvane auth status [flags]"},
                     {authProfileFlag(), {"--as <user|bot>", "查看身份，默认 user"}},
                     {"tolvane auth status --profile contract --as user",
                      "tolvane auth status --profile contract --as bot"},
                     {});
  });
  // The note states that bot logout clears only the bot token and keeps the app credentials.
  add(registry, "auth logout", [] {
    return leafTopic("auth logout", "清理指定身份的 token。", {"tolvane auth logout [flags]"},
                     {authProfileFlag(), {"--as <user|bot>", "登出身份，默认 user"}},
                     {"tolvane auth logout --profile contract --as user",
                      "tolvane auth logout --profile contract --as bot"},
                     {"bot logout 只清空 bot token，保留 appId/appSecret。"});
  });
  // No notes; the single example switches the default identity to bot.
  add(registry, "auth use", [] {
    return leafTopic("auth use", "切换 profile 默认业务身份。", {"tolvane auth use [flags]"},
                     {authProfileFlag(), {"--as <user|bot>", "默认业务身份，默认 user"}},
                     {"tolvane auth use --profile contract --as bot"}, {});
  });
}

// Built with withNotes because groupTopic produces no notes, and this group page carries an
// installation recommendation.
void addSkillsHelp(helpTopicBuilders& registry) {
  add(registry, "skills", [] {
    return withNotes(groupTopic("skills",
                                {
                                    {"tolvane skills list", "列出内置 Agent skills"},
                                    {"tolvane skills install [flags]", "安装内置 Agent skills"},
                                }),
                     {"推荐跨平台安装方式：npx skills add varsel/tolvane -y -g。"});
  });
  // No options; the single example repeats the usage line.
  add(registry, "skills list", [] {
    return leafTopic("skills list", "列出当前二进制内置的 Agent skills。", {"tolvane skills list"},
                     {}, {"tolvane skills list"}, {});
  });
  // The --force row here is about overwriting a same-named skill, not an output file, so it is
  // written locally instead of reusing forceOutputFlag.
  add(registry, "skills install", [] {
    return leafTopic(
        "skills install", "把当前二进制内置 skills 安装到本机 Codex skills 目录。",
        {"tolvane skills install [flags]"},
        {
            {"--target <dir>", "安装目标目录；默认 $CODEX_HOME/skills 或 ~/.codex/skills"},
            {"--force", "覆盖已存在的同名 skill；默认跳过"},
        },
        {"tolvane skills install", "tolvane skills install --target ~/.codex/skills",
         "tolvane skills install --force"},
        {});
  });
}

// A one-row group; its row text matches the root page's update row.
void addUpdateHelp(helpTopicBuilders& registry) {
  add(registry, "update", [] {
    return groupTopic("update", {{"tolvane update check [flags]", "检查 npm 远端版本"}});
  });
  // The notes document the interval of automatic checks and an environment variable that turns
  // them off.
  add(registry, "update check", [] {
    return leafTopic("update check", "检查 npm 远端是否存在可升级版本。",
                     {"tolvane update check [flags]"},
                     {{"--channel <latest|beta>",
                       "npm dist-tag；正式版通常使用 latest，不传时根据当前版本推断"}},
                     {"tolvane update check", "tolvane update check --channel latest"},
                     {"交互终端下普通命令最多每 30 分钟自动检查一次。",
                      "可设置 TOLVANE_NO_UPDATE_CHECK=1 关闭自动检查。"});
  });
}

// Besides the leaves, the rows name the nested groups share, cooperation, approval, category,
// template and enum; each of those words has its own group page, registered below or in
// addContractNestedHelp.
void addContractHelp(helpTopicBuilders& registry) {
  add(registry, "contract", [] {
    return groupTopic(
        "contract",
        {
            {"tolvane contract search [flags]", "搜索合同"},
            {"tolvane contract get <contract-id> [flags]", "获取合同详情"},
            {"tolvane contract sync-user-groups [flags]", "同步用户分组"},
            {"tolvane contract text <contract-id> [flags]", "获取合同文本"},
            {"tolvane contract create [flags]", "创建合同"},
            {"tolvane contract upload-file [flags]", "上传合同文件"},
            {"tolvane contract submit <contract-id> [flags]", "bot 身份提交合同"},
            {"tolvane contract resubmit <contract-id> [flags]", "bot 身份重新提交合同"},
            {"tolvane contract patch <contract-id> [flags]", "bot 身份更新合同"},
            {"tolvane contract download-file <file-id> [flags]", "bot 身份下载合同相关文件"},
            {"tolvane contract delete <contract-id> [flags]", "bot 身份删除草稿合同"},
            {"tolvane contract print-file [flags]", "bot 身份生成合同打印文件"},
            {"tolvane contract share <subcommand> [flags]", "bot 身份查询合同分享记录"},
            {"tolvane contract cooperation <resource> <subcommand> [flags]",
             "bot 身份查询合同协商信息"},
            {"tolvane contract approval <subcommand> [flags]", "bot 身份操作审批流程"},
            {"tolvane contract category list [flags]", "列出合同分类"},
            {"tolvane contract template <subcommand> [flags]", "模板相关命令"},
            {"tolvane contract enum list [flags]", "查询枚举值"},
        });
  });

  // Options come in the order common, body, paging, then contract number; the last note says query
  // options are merged into the JSON body.
  add(registry, "contract search", [] {
    return leafTopic(
        "contract search", "搜索合同，按当前身份自动路由 user MCP 或 bot 开放平台接口。",
        {leafUsage("contract search")},
        concatHelpFlags(
            {openPlatformCommonFlags(), jsonBodyFlags(), pageFlags(), {contractNumberFlag()}}),
        {"tolvane contract search --profile contract --as user --contract-number "
         "HT-2024-0001",
         "tolvane contract search --profile contract --as bot --input-file ./search.json "
         "--page-size 20"},
        routeNotes("/open-apis/contract/v1/mcp/contracts/search",
                   "/open-apis/contract/v1/contracts/search",
                   {"--input-file / --data 可选；查询 flag 会合并进 JSON body。"}));
  });

  // Only the common options; the two routes differ by an mcp segment used for the user identity.
  add(registry, "contract get", [] {
    return leafTopic(
        "contract get", "获取合同详情，按当前身份自动路由。", {leafUsage("contract get")},
        openPlatformCommonFlags(),
        {"tolvane contract get <contract-id> --profile contract --as user",
         "tolvane contract get <contract-id> --profile contract --as bot --user-id-type "
         "employee_id"},
        routeNotes("/open-apis/contract/v1/mcp/contracts/{contract_id}",
                   "/open-apis/contract/v1/contracts/{contract_id}"));
  });

  // Same shape as contract get: common options only, and both identities routed through
  // routeNotes.
  add(registry, "contract sync-user-groups", [] {
    return leafTopic("contract sync-user-groups", "同步合同用户分组。",
                     {leafUsage("contract sync-user-groups")}, openPlatformCommonFlags(),
                     {"tolvane contract sync-user-groups --profile contract --as user",
                      "tolvane contract sync-user-groups --profile contract --as bot"},
                     routeNotes("/open-apis/contract/v1/mcp/contracts/user-groups/sync",
                                "/open-apis/contract/v1/contracts/user-groups/sync"));
  });

  // The three text options follow the common block and control full text, offset and length.
  add(registry, "contract text", [] {
    return leafTopic(
        "contract text", "获取合同文本。", {leafUsage("contract text")},
        concatHelpFlags({openPlatformCommonFlags(), {fullTextFlag(), offsetFlag(), limitFlag()}}),
        {"tolvane contract text <contract-id> --profile contract --as user --full-text",
         "tolvane contract text <contract-id> --profile contract --as bot --offset 0 "
         "--limit 2000"},
        routeNotes("/open-apis/contract/v1/mcp/contracts/{contract_id}/text",
                   "/open-apis/contract/v1/contracts/{contract_id}/text"));
  });

  // Usage is written out here and names both body options as alternatives, instead of being taken
  // from leafUsage.
  add(registry, "contract create", [] {
    return leafTopic(
        "contract create", "创建合同，请求体必须是 JSON object。",
        {"tolvane contract create --input-file <path>|--data <json> [flags]"},
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
        {"tolvane contract create --profile contract --as user --input-file "
         "./contract.json",
         "tolvane contract create --profile contract --as bot --data "
         "'{\"create_user_id\":\"<user-id>\"}'"},
        routeNotes("/open-apis/contract/v1/mcp/contracts", "/open-apis/contract/v1/contracts",
                   {"bot 创建合同时，请调用方自行在 JSON body 中提供 create_user_id。"}));
  });

  // Usage comes from kContractUploadFileUsage in contract.h. The body options are left out to
  // match the note refusing them, and the notes are written inline rather than through routeNotes
  // because both identities share one route.
  add(registry, "contract upload-file", [] {
    return leafTopic(
        "contract upload-file", "上传合同相关文件，返回后端原始 JSON，重点关注 data.file_id。",
        {kContractUploadFileUsage},
        concatHelpFlags({openPlatformCommonFlags(),
                         {
                             {"--file <path>", "必填，本地待上传文件路径"},
                             {"--file-type <type>", "必填，文件类型，例如 text、attachment、scan"},
                             {"--file-name <name>", "可选，上传给后端的文件名；默认使用本地文件名"},
                         }}),
        {"tolvane contract upload-file --profile contract --as user --file ./合同正文.docx "
         "--file-type text",
         "tolvane contract upload-file --profile contract --as bot --file ./附件.pdf "
         "--file-type attachment --file-name 附件.pdf"},
        {"user/bot 均走 POST /open-apis/contract/v1/files/upload。",
         "请求使用 multipart/form-data，字段为 file_name、file_type、file。",
         "本地文件必须存在、是普通文件，大小 <= 200MB。",
         "不接受 --input-file / --data；这两个参数只用于 JSON 请求体。"});
  });

  // Body::kOptional: the notes say that no request body is sent when neither body option is given.
  add(registry, "contract submit", [] {
    return leafTopic(
        "contract submit", "bot 身份提交合同。", {leafUsage("contract submit")},
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
        {"tolvane contract submit <contract-id> --profile contract --as bot",
         "tolvane contract submit <contract-id> --profile contract --as bot --input-file "
         "./submit.json"},
        botOnlyNotes("POST", "/open-apis/contract/v1/contracts/{contract_id}/submit",
                     Body::kOptional));
  });

  // Same options and body rule as contract submit, on the resubmit route.
  add(registry, "contract resubmit", [] {
    return leafTopic(
        "contract resubmit", "bot 身份重新提交合同。", {leafUsage("contract resubmit")},
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
        {"tolvane contract resubmit <contract-id> --profile contract --as bot",
         "tolvane contract resubmit <contract-id> --profile contract --as bot --input-file "
         "./resubmit.json"},
        botOnlyNotes("POST", "/open-apis/contract/v1/contracts/{contract_id}/resubmit",
                     Body::kOptional));
  });

  // Body::kRequired: the note says the two body options are required and mutually exclusive.
  add(registry, "contract patch", [] {
    return leafTopic(
        "contract patch", "bot 身份更新合同，请求体必须是 JSON。", {leafUsage("contract patch")},
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
        {"tolvane contract patch <contract-id> --profile contract --as bot --input-file "
         "./patch.json",
         "tolvane contract patch <contract-id> --profile contract --as bot --data "
         "'{\"contract_name\":\"采购合同\"}'"},
        botOnlyNotes("PATCH", "/open-apis/contract/v1/contracts/{contract_id}", Body::kRequired));
  });

  // Body::kNone because this command lists no body options; the extra notes cover the default save
  // dialog and --raw writing the file to stdout.
  add(registry, "contract download-file", [] {
    return leafTopic(
        "contract download-file", "bot 身份下载合同相关文件。", {kContractDownloadFileUsage},
        concatHelpFlags({openPlatformCommonFlags(), {outputFileFlag(), forceOutputFlag()}}),
        {"tolvane contract download-file <file-id> --profile contract --as bot",
         "tolvane contract download-file <file-id> --profile contract --as bot "
         "--output-file ./合同.pdf --force",
         "tolvane contract download-file <file-id> --profile contract --as bot --raw"},
        botOnlyNotes(
            "GET", "/open-apis/contract/v1/files/{file_id}", Body::kNone,
            {"默认拉起保存文件弹窗；无 GUI/远程/CI 环境推荐显式传 --output-file。",
             "--raw 会把文件内容写到 stdout，不打印额外提示。", "不实现 dowload-file 拼写别名。"}));
  });

  // Body::kNone plus an extra note that no confirmation flag is required before deleting.
  add(registry, "contract delete", [] {
    return leafTopic("contract delete", "bot 身份删除草稿合同。", {leafUsage("contract delete")},
                     openPlatformCommonFlags(),
                     {"tolvane contract delete <contract-id> --profile contract --as bot"},
                     botOnlyNotes("DELETE", "/open-apis/contract/v1/contracts/{contract_id}",
                                  Body::kNone, {"命令直接删除，不额外要求 --yes。"}));
  });

  // Body::kRequired on a route without a contract placeholder; the contract ID travels inside the
  // JSON body, as the second example shows.
  add(registry, "contract print-file", [] {
    return leafTopic("contract print-file", "bot 身份生成合同打印文件，请求体必须是 JSON。",
                     {leafUsage("contract print-file")},
                     concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
                     {"tolvane contract print-file --profile contract --as bot --input-file "
                      "./print.json",
                      "tolvane contract print-file --profile contract --as bot --data "
                      "'{\"contract_id\":\"<contract-id>\"}'"},
                     botOnlyNotes("POST", "/open-apis/contract/v1/files", Body::kRequired));
  });

  // A group page with a single row; registering "contract share" gives resolveHelpTopic a group to
  // stop at for unknown words after it.
  add(registry, "contract share", [] {
    return groupTopic("contract share", {{"tolvane contract share get <contract-id> [flags]",
                                          "bot 身份查询合同分享记录"}});
  });
  // leafUsage already returns Lines, so it is passed here without braces; the braced form used
  // elsewhere yields the same one-line list.
  add(registry, "contract share get", [] {
    return leafTopic(
        "contract share get", "bot 身份查询合同分享记录。", leafUsage("contract share get"),
        openPlatformCommonFlags(),
        {"tolvane contract share get <contract-id> --profile contract --as bot"},
        botOnlyNotes("GET", "/open-apis/contract/v1/contracts/{contract_id}/share_records",
                     Body::kNone));
  });

  // by_resource is true because each row names a resource (link or record) before its sub-command,
  // which the usage line reflects.
  add(registry, "contract cooperation", [] {
    return groupTopic("contract cooperation",
                      {
                          {"tolvane contract cooperation link get <contract-id> [flags]",
                           "bot 身份查询合同协商邀请链接"},
                          {"tolvane contract cooperation record get <contract-id> [flags]",
                           "bot 身份查询合同协商操作记录"},
                      },
                      /*by_resource=*/true);
  });
  // Its key has four words, so resolveHelpTopic passes through the group "contract cooperation"
  // only when the resource word is unknown.
  add(registry, "contract cooperation link get", [] {
    return leafTopic(
        "contract cooperation link get", "bot 身份查询合同协商邀请链接。",
        leafUsage("contract cooperation link get"), openPlatformCommonFlags(),
        {"tolvane contract cooperation link get <contract-id> --profile contract --as bot"},
        botOnlyNotes("GET", "/open-apis/contract/v1/contracts/{contract_id}/cooperation_link",
                     Body::kNone));
  });
  // Same shape as the link page, on the cooperation record route.
  add(registry, "contract cooperation record get", [] {
    return leafTopic(
        "contract cooperation record get", "bot 身份查询合同协商操作记录信息。",
        leafUsage("contract cooperation record get"), openPlatformCommonFlags(),
        {"tolvane contract cooperation record get <contract-id> --profile contract --as "
         "bot"},
        botOnlyNotes("GET",
                     "/open-apis/contract/v1/contracts/{contract_id}/cooperation_record_info",
                     Body::kNone));
  });

  // Two rows, each taking a process instance ID as its positional value.
  add(registry, "contract approval", [] {
    return groupTopic("contract approval",
                      {
                          {"tolvane contract approval start <process-instance-id> [flags]",
                           "bot 身份发起流程审批"},
                          {"tolvane contract approval get <process-instance-id> [flags]",
                           "bot 身份查询审批实例详情"},
                      });
  });
  // Body::kRequired on the task approval route of the process instance.
  add(registry, "contract approval start", [] {
    return leafTopic(
        "contract approval start", "bot 身份发起流程审批，请求体必须是 JSON。",
        leafUsage("contract approval start"),
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
        {"tolvane contract approval start <process-instance-id> --profile contract --as "
         "bot --input-file ./approval.json",
         "tolvane contract approval start <process-instance-id> --profile contract --as "
         "bot --data '{\"task_id\":\"<task-id>\"}'"},
        botOnlyNotes("POST",
                     "/open-apis/contract/v1/process_instances/{process_instance_id}/task_approval",
                     Body::kRequired));
  });
  // Body::kRefused: no body options are listed, and the note says they are not accepted; the two
  // filter options are query parameters of the details request.
  add(registry, "contract approval get", [] {
    return leafTopic(
        "contract approval get", "bot 身份查询审批实例详情。", leafUsage("contract approval get"),
        concatHelpFlags(
            {openPlatformCommonFlags(), {noticeFilterFlag(), taskInstanceFilterFlag()}}),
        {"tolvane contract approval get <process-instance-id> --profile contract --as bot",
         "tolvane contract approval get <process-instance-id> --profile contract --as bot "
         "--notice-filter <filter> --task-instance-filter <filter>"},
        botOnlyNotes("GET", "/open-apis/contract/v1/process_instances/{process_instance_id}",
                     Body::kRefused));
  });

  // The nested groups are registered from here. helpTopicBuilderTable never calls
  // addContractNestedHelp itself, and a second call would change nothing because add never
  // overwrites.
  addContractNestedHelp(registry);
}

// Registers the category, template and enum groups with their leaves.
void addContractNestedHelp(helpTopicBuilders& registry) {
  add(registry, "contract category", [] {
    return groupTopic("contract category",
                      {{"tolvane contract category list [flags]", "列出合同分类"}});
  });
  // The lang option follows the common block; both examples pass the same language.
  add(registry, "contract category list", [] {
    return leafTopic("contract category list", "列出合同分类。",
                     {leafUsage("contract category list")},
                     concatHelpFlags({openPlatformCommonFlags(), {langFlag()}}),
                     {"tolvane contract category list --profile contract --as user --lang zh-CN",
                      "tolvane contract category list --profile contract --as bot --lang zh-CN"},
                     routeNotes("/open-apis/contract/v1/mcp/contract_categorys",
                                "/open-apis/contract/v1/contract_categorys"));
  });

  // Three rows; only the get row takes a positional ID.
  add(registry, "contract template", [] {
    return groupTopic("contract template",
                      {
                          {"tolvane contract template list [flags]", "列出模板"},
                          {"tolvane contract template get <template-id> [flags]", "获取模板详情"},
                          {"tolvane contract template instantiate [flags]", "创建模板实例"},
                      });
  });
  // Options come in the order common, paging, then category number.
  add(registry, "contract template list", [] {
    return leafTopic(
        "contract template list", "列出模板。", leafUsage("contract template list"),
        concatHelpFlags({openPlatformCommonFlags(), pageFlags(), {categoryNumberFlag()}}),
        {"tolvane contract template list --profile contract --as user --category-number "
         "<number> --page-size 20",
         "tolvane contract template list --profile contract --as bot --page-size 20 "
         "--page-token <token>"},
        routeNotes("/open-apis/contract/v1/mcp/templates", "/open-apis/contract/v1/templates"));
  });
  // Common options only; both identities are routed through routeNotes.
  add(registry, "contract template get", [] {
    return leafTopic("contract template get", "获取模板详情。",
                     {leafUsage("contract template get")}, openPlatformCommonFlags(),
                     {"tolvane contract template get <template-id> --profile contract --as user",
                      "tolvane contract template get <template-id> --profile contract --as bot"},
                     routeNotes("/open-apis/contract/v1/mcp/templates/{template_id}",
                                "/open-apis/contract/v1/templates/{template_id}"));
  });
  // Usage is literal, as for contract create; the extra note asks bot callers to supply
  // create_user_id in the JSON body.
  add(registry, "contract template instantiate", [] {
    return leafTopic(
        "contract template instantiate", "创建模板实例，请求体必须是 JSON object。",
        {"tolvane contract template instantiate --input-file <path>|--data <json> "
         "[flags]"},
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
        {"tolvane contract template instantiate --profile contract --as user --input-file "
         "./template_instance.json",
         "tolvane contract template instantiate --profile contract --as bot --input-file "
         "./template_instance.json"},
        routeNotes("/open-apis/contract/v1/mcp/template_instances",
                   "/open-apis/contract/v1/template_instances",
                   {"bot 创建模板实例时，请调用方自行在 JSON body 中提供 create_user_id。"}));
  });

  // A one-row group whose name cell includes the required --type option.
  add(registry, "contract enum", [] {
    return groupTopic("contract enum",
                      {{"tolvane contract enum list --type <enum-type> [flags]", "查询枚举值"}});
  });
  // Not built with botOnlyNotes, because only the user identity is supported; its single note
  // gives that limit and the one route.
  add(registry, "contract enum list", [] {
    return leafTopic("contract enum list", "查询枚举值。", {leafUsage("contract enum list")},
                     concatHelpFlags({openPlatformCommonFlags(), {enumTypeFlag()}}),
                     {"tolvane contract enum list --type <enum-type> --profile contract --as user"},
                     {"仅支持 --as user；走 /open-apis/contract/v1/mcp/enum_values。"});
  });
}

// Every row is a bot-identity command, and each payment leaf below builds its notes with
// botOnlyNotes.
void addPaymentHelp(helpTopicBuilders& registry) {
  add(registry, "payment", [] {
    return groupTopic("payment",
                      {
                          {"tolvane payment create [flags]", "bot 身份创建付款申请"},
                          {"tolvane payment update <payment-id> [flags]", "bot 身份更新付款信息"},
                          {"tolvane payment get <payment-id> [flags]", "bot 身份查看付款信息"},
                          {"tolvane payment list [flags]", "bot 身份查询付款申请列表"},
                          {"tolvane payment plan <subcommand> [flags]", "bot 身份操作付款计划"},
                          {"tolvane payment record <subcommand> [flags]", "bot 身份操作付款记录"},
                      });
  });
  // The --contract value fills {contract_id} in the route, which is why contractFlag is appended
  // after the body options.
  add(registry, "payment create", [] {
    return leafTopic(
        "payment create", "bot 身份创建付款申请，请求体必须是 JSON。",
        {"tolvane payment create --contract <contract-id> --input-file <path>|--data "
         "<json> [flags]"},
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags(), {contractFlag()}}),
        {"tolvane payment create --contract <contract-id> --profile contract --as bot "
         "--input-file ./payment.json"},
        botOnlyNotes("POST", "/open-apis/contract/v1/contracts/{contract_id}/payments",
                     Body::kRequired));
  });
  // Takes both the payment ID as a positional value and --contract for the parent route segment.
  add(registry, "payment update", [] {
    return leafTopic(
        "payment update", "bot 身份更新付款信息，请求体必须是 JSON。",
        {"tolvane payment update <payment-id> --contract <contract-id> --input-file "
         "<path>|--data <json> [flags]"},
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags(), {contractFlag()}}),
        {"tolvane payment update <payment-id> --contract <contract-id> --profile contract "
         "--as bot --input-file ./payment.json"},
        botOnlyNotes("PATCH",
                     "/open-apis/contract/v1/contracts/{contract_id}/payments/{payment_id}",
                     Body::kRequired));
  });
  // Body::kRefused; the route needs both the contract and payment IDs.
  add(registry, "payment get", [] {
    return leafTopic(
        "payment get", "bot 身份查看付款信息。", leafUsage("payment get"),
        concatHelpFlags({openPlatformCommonFlags(), {contractFlag()}}),
        {"tolvane payment get <payment-id> --contract <contract-id> --profile contract --as "
         "bot"},
        botOnlyNotes("GET", "/open-apis/contract/v1/contracts/{contract_id}/payments/{payment_id}",
                     Body::kRefused));
  });
  // Options come in the order common, paging, then the parent contract.
  add(registry, "payment list", [] {
    return leafTopic("payment list", "bot 身份查询付款申请列表。", leafUsage("payment list"),
                     concatHelpFlags({openPlatformCommonFlags(), pageFlags(), {contractFlag()}}),
                     {"tolvane payment list --contract <contract-id> --profile contract --as bot",
                      "tolvane payment list --contract <contract-id> --profile contract --as bot "
                      "--page-size 20 --page-token <token>"},
                     botOnlyNotes("GET", "/open-apis/contract/v1/contracts/{contract_id}/payments",
                                  Body::kRefused));
  });

  // Two rows; neither takes a positional value.
  add(registry, "payment plan", [] {
    return groupTopic("payment plan",
                      {
                          {"tolvane payment plan notify [flags]", "bot 身份同步付款记录"},
                          {"tolvane payment plan search [flags]", "bot 身份搜索付款计划"},
                      });
  });
  // Body::kRequired on a route with no placeholders, so the options are only the common and body
  // blocks.
  add(registry, "payment plan notify", [] {
    return leafTopic(
        "payment plan notify", "bot 身份同步付款记录，请求体必须是 JSON。",
        leafUsage("payment plan notify"),
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
        {"tolvane payment plan notify --profile contract --as bot --input-file "
         "./payment_notify.json"},
        botOnlyNotes("POST", "/open-apis/contract/v1/payment/notify", Body::kRequired));
  });
  // Same shape as plan notify, on the payment search route.
  add(registry, "payment plan search", [] {
    return leafTopic(
        "payment plan search", "bot 身份搜索付款计划，请求体必须是 JSON。",
        leafUsage("payment plan search"),
        concatHelpFlags({openPlatformCommonFlags(), jsonBodyFlags()}),
        {"tolvane payment plan search --profile contract --as bot --input-file "
         "./payment_plan_search.json"},
        botOnlyNotes("POST", "/open-apis/contract/v1/payments/search", Body::kRequired));
  });

  // Three rows take a payment record ID; list instead takes the plan ID through an option.
  add(registry, "payment record", [] {
    return groupTopic(
        "payment record",
        {
            {"tolvane payment record create [flags]", "bot 身份创建付款记录"},
            {"tolvane payment record update <payment-record-id> [flags]", "bot 身份更新付款记录"},
            {"tolvane payment record get <payment-record-id> [flags]", "bot 身份查询付款记录详情"},
            {"tolvane payment record list [flags]", "bot 身份按付款计划查询付款记录"},
        });
  });
  // contractFlag and paymentFlag fill the two placeholders of kPaymentRecordsPath.
  add(registry, "payment record create", [] {
    return leafTopic(
        "payment record create", "bot 身份创建付款记录，请求体必须是 JSON。",
        {"tolvane payment record create --contract <contract-id> --payment <payment-id> "
         "--input-file <path>|--data <json> [flags]"},
        concatHelpFlags(
            {openPlatformCommonFlags(), jsonBodyFlags(), {contractFlag(), paymentFlag()}}),
        {"tolvane payment record create --contract <contract-id> --payment <payment-id> "
         "--profile contract --as bot --input-file ./payment_record.json"},
        botOnlyNotes("POST", kPaymentRecordsPath, Body::kRequired));
  });
  // The std::string conversion is needed because kPaymentRecordsPath is a const char*, and adding
  // a literal to it would not concatenate.
  add(registry, "payment record update", [] {
    return leafTopic(
        "payment record update", "bot 身份更新付款记录，请求体必须是 JSON。",
        {"tolvane payment record update <payment-record-id> --contract <contract-id> "
         "--payment <payment-id> --input-file <path>|--data <json> [flags]"},
        concatHelpFlags(
            {openPlatformCommonFlags(), jsonBodyFlags(), {contractFlag(), paymentFlag()}}),
        {"tolvane payment record update <payment-record-id> --contract <contract-id> "
         "--payment <payment-id> --profile contract --as bot --input-file "
         "./payment_record.json"},
        botOnlyNotes("PATCH", std::string(kPaymentRecordsPath) + "/{payment_record_id}",
                     Body::kRequired));
  });
  // Body::kRefused on the same route as update, with a literal usage line.
  add(registry, "payment record get", [] {
    return leafTopic("payment record get", "bot 身份查询付款记录详情。",
                     {"tolvane payment record get <payment-record-id> --contract <contract-id> "
                      "--payment <payment-id> [flags]"},
                     concatHelpFlags({openPlatformCommonFlags(), {contractFlag(), paymentFlag()}}),
                     {"tolvane payment record get <payment-record-id> --contract <contract-id> "
                      "--payment <payment-id> --profile contract --as bot"},
                     botOnlyNotes("GET", std::string(kPaymentRecordsPath) + "/{payment_record_id}",
                                  Body::kRefused));
  });
  // The route is written out and does not derive from kPaymentRecordsPath; only the plan option
  // follows the common block.
  add(registry, "payment record list", [] {
    return leafTopic(
        "payment record list", "bot 身份根据付款计划 ID 查询付款记录。",
        leafUsage("payment record list"),
        concatHelpFlags({openPlatformCommonFlags(), {planFlag()}}),
        {"tolvane payment record list --plan <payment-plan-uuid> --profile contract --as "
         "bot"},
        botOnlyNotes("GET",
                     "/open-apis/contract/v1/contracts/payments/{payment_plan_uuid}/"
                     "payment_records",
                     Body::kRefused));
  });
}

// by_resource is true because vendor, legal and fields each sit between mdm and a sub-command.
void addMDMHelp(helpTopicBuilders& registry) {
  add(registry, "mdm", [] {
    return groupTopic("mdm",
                      {
                          {"tolvane mdm vendor <subcommand> [flags]", "交易方主数据"},
                          {"tolvane mdm legal <subcommand> [flags]", "法人主体主数据"},
                          {"tolvane mdm fields list [flags]", "字段配置查询"},
                      },
                      /*by_resource=*/true);
  });

  // Two rows: list, and get with a vendor ID.
  add(registry, "mdm vendor", [] {
    return groupTopic("mdm vendor",
                      {
                          {"tolvane mdm vendor list [flags]", "查询交易方列表"},
                          {"tolvane mdm vendor get <vendor-id> [flags]", "查询交易方详情"},
                      });
  });
  // listQueryFlags follows the common block; the extra note says --name maps to a vendor query
  // parameter.
  add(registry, "mdm vendor list", [] {
    return leafTopic("mdm vendor list", "查询交易方列表。", leafUsage("mdm vendor list"),
                     concatHelpFlags({openPlatformCommonFlags(), listQueryFlags()}),
                     {"tolvane mdm vendor list --profile contract --as user --name 示例供应商",
                      "tolvane mdm vendor list --profile contract --as bot --name 示例供应商 "
                      "--page-size 20"},
                     routeNotes("/open-apis/contract/v1/mcp/vendors", "/open-apis/mdm/v1/vendors",
                                {"--name 会映射到底层 query vendor。"}));
  });
  // The bot route lives under a separate mdm API prefix rather than the contract one.
  add(registry, "mdm vendor get", [] {
    return leafTopic("mdm vendor get", "查询交易方详情。", leafUsage("mdm vendor get"),
                     openPlatformCommonFlags(),
                     {"tolvane mdm vendor get <vendor-id> --profile contract --as user",
                      "tolvane mdm vendor get <vendor-id> --profile contract --as bot"},
                     routeNotes("/open-apis/contract/v1/mcp/vendors/{vendor_id}",
                                "/open-apis/mdm/v1/vendors/{vendor_id}"));
  });

  // Two rows: list, and get with a legal entity ID.
  add(registry, "mdm legal", [] {
    return groupTopic("mdm legal",
                      {
                          {"tolvane mdm legal list [flags]", "查询法人主体列表"},
                          {"tolvane mdm legal get <legal-entity-id> [flags]", "查询法人主体详情"},
                      });
  });
  // The bot list route ends in list_all; --name maps to a legalEntity query parameter.
  add(registry, "mdm legal list", [] {
    return leafTopic("mdm legal list", "查询法人主体列表。", leafUsage("mdm legal list"),
                     concatHelpFlags({openPlatformCommonFlags(), listQueryFlags()}),
                     {"tolvane mdm legal list --profile contract --as user --name 示例法人主体",
                      "tolvane mdm legal list --profile contract --as bot --name 示例法人主体 "
                      "--page-size 20"},
                     routeNotes("/open-apis/contract/v1/mcp/legal_entities",
                                "/open-apis/mdm/v1/legal_entities/list_all",
                                {"--name 会映射到底层 query legalEntity。"}));
  });
  // The extra note says the bot route also sends the ID again as a query parameter of the same
  // name.
  add(registry, "mdm legal get", [] {
    return leafTopic("mdm legal get", "查询法人主体详情。", leafUsage("mdm legal get"),
                     openPlatformCommonFlags(),
                     {"tolvane mdm legal get <legal-entity-id> --profile contract --as user",
                      "tolvane mdm legal get <legal-entity-id> --profile contract --as bot"},
                     routeNotes("/open-apis/contract/v1/mcp/legal_entities/{legal_entity_id}",
                                "/open-apis/mdm/v1/legal_entities/{legal_entity_id}",
                                {"bot 路由会额外透传同名 query legal_entity_id。"}));
  });

  // A one-row group whose name cell includes the required --biz-line option.
  add(registry, "mdm fields", [] {
    return groupTopic("mdm fields",
                      {{"tolvane mdm fields list --biz-line <biz-line> [flags]", "查询字段配置"}});
  });
  // The third example shows table output; the extra note restates the per-identity biz-line values
  // given in bizLineFlag.
  add(registry, "mdm fields list", [] {
    return leafTopic("mdm fields list", "查询字段配置。", leafUsage("mdm fields list"),
                     concatHelpFlags({openPlatformCommonFlags(), {bizLineFlag()}}),
                     {"tolvane mdm fields list --biz-line <biz-line> --profile contract --as user",
                      "tolvane mdm fields list --biz-line <biz-line> --profile contract --as bot",
                      "tolvane mdm fields list --biz-line <biz-line> --profile contract --as user "
                      "--output table"},
                     routeNotes("/open-apis/contract/v1/mcp/config/config_list",
                                "/open-apis/mdm/v1/config/config_list",
                                {"bot 后端当前只接受 vendor 或 legalEntity；CLI 会把 bot 下的 "
                                 "legal_entity 映射为 legalEntity，vendor_risk 不支持 bot。"}));
  });
}

namespace {

// Built once, on the first lookup, by the function-local static; C++ runs that initialisation once
// even with concurrent first calls. The table holds builders only, so no page text exists until a
// lookup builds it.
const helpTopicBuilders& helpTopicBuilderTable() {
  static const helpTopicBuilders table = [] {
    helpTopicBuilders builders;
    // The call order does not affect lookup, since the map sorts by key; it matters only for
    // duplicate keys, where the earliest registration wins.
    add(builders, "tolvane", rootTopic);
    add(builders, "version", versionTopic);
    addConfigHelp(builders);
    addAuthHelp(builders);
    addSkillsHelp(builders);
    addUpdateHelp(builders);
    addContractHelp(builders);
    addPaymentHelp(builders);
    addMDMHelp(builders);
    return builders;
  }();
  return table;
}

}  // namespace

// Each call runs the builder again and returns a new page that the caller may change freely; a
// name with no registered builder gives std::nullopt.
std::optional<helpTopic> lookupHelpTopic(const std::string& name) {
  const helpTopicBuilders& table = helpTopicBuilderTable();
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second();
}

}  // namespace tolvane::cli
