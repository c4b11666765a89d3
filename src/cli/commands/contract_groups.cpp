// The nested groups of `contract`: share, cooperation, approval, category, template, enum.

#include "cli/commands/contract.h"

namespace tolvane::cli {

namespace {

// Declares the leaf commands under contract share, cooperation, approval, category, template and
// enum, and builds the command groups that route words to them. A leafSpec holds a usage line and,
// where set, the identity policy, the checks on the parsed input, a function giving the identity
// path, and the call into the contract service. Each group function keeps its group in a
// function-local static, which is built on the first call and then returned by reference. The leaf
// pointers it holds refer to namespace-scope constants, so they stay valid for the program's life.
// The cooperation group nests two more groups, link and record.
constexpr const char* kProcessInstancesPath = "/open-apis/contract/v1/process_instances/";

// contractIdLeaf builds a leaf from a usage line, a policy, an identity path and the service
// member to call; the share and cooperation gets and the template get use it.
const leafSpec kShareGet = contractIdLeaf(
    "tolvane contract share get <contract-id> [flags]", openplatform::kPolicyBotOnly,
    pathWithPositional(kContractsPath, "/share_records"), &contract::Service::GetShareRecords);

const leafSpec kCooperationLinkGet = contractIdLeaf(
    "tolvane contract cooperation link get <contract-id> [flags]", openplatform::kPolicyBotOnly,
    pathWithPositional(kContractsPath, "/cooperation_link"),
    &contract::Service::GetCooperationLink);

const leafSpec kCooperationRecordGet = contractIdLeaf(
    "tolvane contract cooperation record get <contract-id> [flags]", openplatform::kPolicyBotOnly,
    pathWithPositional(kContractsPath, "/cooperation_record_info"),
    &contract::Service::GetCooperationRecordInfo);

// Start and get share the process-instance prefix, which ends in a slash so the positional id
// follows it directly. Start puts /task_approval after the id, and requires a body from
// --input-file or --data, as rawBody(true) and its usage show.
const leafSpec kApprovalStart{
    .positionals = 1,
    .usage =
        "tolvane contract approval start <process-instance-id> --input-file "
        "<path>|--data <json> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {rawBody(true)},
    .identityPath = pathWithPositional(kProcessInstancesPath, "/task_approval"),
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          // The one positional is the process instance id, passed on unchanged together with the
          // request body.
          return contractService(t).StartApproval(t.context, in.positional, in.body);
        },
};

// Get refuses a body, so only the id and the two optional filters reach the service.
const leafSpec kApprovalGet{
    .valueFlags = {"--notice-filter", "--task-instance-filter"},
    .positionals = 1,
    .usage = "tolvane contract approval get <process-instance-id> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {refuseBody("contract approval get")},
    .identityPath = pathWithPositional(kProcessInstancesPath),
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return contractService(t).GetProcessInstance(t.context, in.positional,
                                                       in.parsed.String("--notice-filter"),
                                                       in.parsed.String("--task-instance-filter"));
        },
};

// No policy is set here, so category list runs with whatever default leafSpec gives; --lang is its
// only option.
const leafSpec kCategoryList{
    .valueFlags = {"--lang"},
    .usage = "tolvane contract category list [flags]",
    .identityPath = fixedPath("/open-apis/contract/v1/contract_categorys"),
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return contractService(t).ListCategories(t.context, in.parsed.String("--lang"));
        },
};

// intOption is listed among the checks for --page-size, the flag that in.Int reads in the call.
// The category number and page token pass on as strings.
const leafSpec kTemplateList{
    .valueFlags = {"--category-number", "--page-size", "--page-token"},
    .usage = "tolvane contract template list [flags]",
    .checks = {intOption("--page-size")},
    .identityPath = fixedPath("/open-apis/contract/v1/templates"),
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return contractService(t).ListTemplates(
              t.context, {in.parsed.String("--category-number"), in.Int("--page-size"),
                          in.parsed.String("--page-token")});
        },
};

// Template get accepts either identity (kPolicyAny), unlike the bot-only share and cooperation
// gets above.
const leafSpec kTemplateGet = contractIdLeaf(
    "tolvane contract template get <template-id> [flags]", openplatform::kPolicyAny,
    pathWithPositional("/open-apis/contract/v1/templates/"), &contract::Service::GetTemplate);

// Instantiate takes no positional. Its body must be a JSON object, per jsonObjectBody(true), and
// goes straight to the service.
const leafSpec kTemplateInstantiate{
    .usage = "tolvane contract template instantiate [flags]",
    .checks = {jsonObjectBody(true)},
    .identityPath = fixedPath("/open-apis/contract/v1/template_instances"),
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return contractService(t).InstantiateTemplate(t.context, in.body);
        },
};

// Enum list is the only leaf in this file limited to the user identity.
const leafSpec kEnumList{
    .valueFlags = {"--type"},
    .usage = "tolvane contract enum list --type <enum-type> [flags]",
    .policy = openplatform::kPolicyUserOnly,
    .identityPath = fixedPath("/open-apis/contract/v1/mcp/enum_values"),
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return contractService(t).ListEnums(t.context, in.parsed.String("--type"));
        },
};

}  // namespace

const commandGroup& contractShareCommands() {
  static const commandGroup group{
      "contract share", "subcommand", {{.word = "get", .leaf = &kShareGet}}};
  return group;
}

const commandGroup& contractCooperationCommands() {
  static const commandGroup link{
      "contract cooperation link", "subcommand", {{.word = "get", .leaf = &kCooperationLinkGet}}};
  static const commandGroup record{"contract cooperation record",
                                   "subcommand",
                                   {{.word = "get", .leaf = &kCooperationRecordGet}}};
  // The outer cooperation group is of kind resource and routes link and record to the two nested
  // groups, so a full command reads contract cooperation link get <contract-id>.
  static const commandGroup group{
      "contract cooperation",
      "resource",
      {{.word = "link", .group = &link}, {.word = "record", .group = &record}}};
  return group;
}

const commandGroup& contractApprovalCommands() {
  static const commandGroup group{
      "contract approval",
      "subcommand",
      {{.word = "get", .leaf = &kApprovalGet}, {.word = "start", .leaf = &kApprovalStart}}};
  return group;
}

const commandGroup& contractCategoryCommands() {
  static const commandGroup group{
      "contract category", "subcommand", {{.word = "list", .leaf = &kCategoryList}}};
  return group;
}

const commandGroup& contractTemplateCommands() {
  static const commandGroup group{"contract template",
                                  "subcommand",
                                  {{.word = "get", .leaf = &kTemplateGet},
                                   {.word = "list", .leaf = &kTemplateList},
                                   {.word = "instantiate", .leaf = &kTemplateInstantiate}}};
  return group;
}

const commandGroup& contractEnumCommands() {
  static const commandGroup group{
      "contract enum", "subcommand", {{.word = "list", .leaf = &kEnumList}}};
  return group;
}

}  // namespace tolvane::cli
