// The `contract` command group and its single-word commands.

#include "cli/commands/contract.h"

namespace tolvane::cli {

namespace {

// The body of a leaf that sends its body unchanged.
leafCall sendBody(openplatform::CallResult (contract::Service::*operation)(
    const openplatform::RequestContext&, std::string) const) {
  // The member pointer is captured by value, so the callable stays valid after sendBody returns;
  // each call builds a new service over the target's client.
  return [operation](const openPlatformTarget& t, const leafInput& in) {
    return (contractService(t).*operation)(t.context, in.body);
  };
}

// The body of a leaf that sends its body to the id it names.
leafCall sendBodyToId(openplatform::CallResult (contract::Service::*operation)(
    const openplatform::RequestContext&, std::string_view, std::string) const) {
  return [operation](const openPlatformTarget& t, const leafInput& in) {
    return (contractService(t).*operation)(t.context, in.positional, in.body);
  };
}

// Search takes an optional JSON object body, or an empty object when none is given, and the
// callback below writes the flag values onto it under the keys shown.
const leafSpec kSearch{
    .valueFlags = {"--contract-number", "--page-size", "--page-token"},
    .usage = "tolvane contract search [flags]",
    .checks = {intOption("--page-size"),
               jsonObjectBody(false,
                              [](base::json::Object& object, const leafInput& in) {
                                // An empty --contract-number is treated as not given, so no empty
                                // contract_number is written.
                                if (std::string n = in.parsed.String("--contract-number");
                                    !n.empty()) {
                                  object.Set("contract_number", n);
                                }
                                // Only a positive size is written: with --page-size 0 or no flag
                                // at all, the body's own page_size, if any, is left as it was.
                                if (std::int64_t size = in.Int("--page-size"); size > 0) {
                                  object.Set("page_size", base::json::Value(size));
                                }
                                if (std::string t = in.parsed.String("--page-token"); !t.empty()) {
                                  object.Set("page_token", t);
                                }
                              })},
    .identityPath = fixedPath("/open-apis/contract/v1/contracts/search"),
    .call = sendBody(&contract::Service::Search),
};

// The only leaf here that any identity may call; the write operations below are bot-only.
const leafSpec kGet =
    contractIdLeaf("tolvane contract get <contract-id> [flags]", openplatform::kPolicyAny,
                   pathWithPositional(kContractsPath), &contract::Service::Get);

// It has no positional, flags or checks; any body given is not passed, only the request context.
const leafSpec kSyncUserGroups{
    .usage = "tolvane contract sync-user-groups [flags]",
    .identityPath = fixedPath("/open-apis/contract/v1/mcp/contracts/user-groups/sync"),
    .call = [](const openPlatformTarget& t,
               const leafInput&) { return contractService(t).SyncUserGroups(t.context); },
};

const leafSpec kText{
    .valueFlags = {"--offset", "--limit"},
    .boolFlags = {"--full-text"},
    .positionals = 1,
    .usage = "tolvane contract text <contract-id> [flags]",
    .checks = {intOption("--offset"), intOption("--limit")},
    .identityPath = pathWithPositional("/open-apis/contract/v1/mcp/contracts/", "/text"),
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          // Each value travels with a flag saying whether it was given, so the service can tell an
          // explicit --offset 0 (Offset 0, OffsetSet true) or --full-text=false apart from leaving
          // the option out.
          contract::TextOptions text{
              .FullText = in.parsed.Bool("--full-text"),
              .FullTextSet = in.parsed.HasBool("--full-text"),
              .Offset = in.Int("--offset"),
              .OffsetSet = in.parsed.HasValue("--offset"),
              .Limit = in.Int("--limit"),
              .LimitSet = in.parsed.HasValue("--limit"),
          };
          return contractService(t).GetText(t.context, in.positional, text);
        },
};

// The body is required and must be a JSON object; no callback adds flag values to it.
const leafSpec kCreate{
    .usage = "tolvane contract create [flags]",
    .checks = {jsonObjectBody(true)},
    .identityPath = fixedPath("/open-apis/contract/v1/contracts"),
    .call = sendBody(&contract::Service::Create),
};

// The body is optional and checked only as raw text, not as JSON, and it is sent unchanged to the
// contract named by the positional id.
const leafSpec kSubmit{
    .positionals = 1,
    .usage = "tolvane contract submit <contract-id> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {rawBody(false)},
    .identityPath = pathWithPositional(kContractsPath, "/submit"),
    .call = sendBodyToId(&contract::Service::Submit),
};

const leafSpec kResubmit{
    .positionals = 1,
    .usage = "tolvane contract resubmit <contract-id> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {rawBody(false)},
    .identityPath = pathWithPositional(kContractsPath, "/resubmit"),
    .call = sendBodyToId(&contract::Service::Resubmit),
};

// Patch is like submit except that the raw body is required, so an empty --data or an empty file
// is refused.
const leafSpec kPatch{
    .positionals = 1,
    .usage = "tolvane contract patch <contract-id> --input-file <path>|--data <json> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {rawBody(true)},
    .identityPath = pathWithPositional(kContractsPath),
    .call = sendBodyToId(&contract::Service::Patch),
};

const leafSpec kDelete =
    contractIdLeaf("tolvane contract delete <contract-id> [flags]", openplatform::kPolicyBotOnly,
                   pathWithPositional(kContractsPath), &contract::Service::Delete);

// It takes no positional: the required raw body alone is sent to the fixed files path.
const leafSpec kPrintFile{
    .usage = "tolvane contract print-file --input-file <path>|--data <json> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {rawBody(true)},
    .identityPath = fixedPath("/open-apis/contract/v1/files"),
    .call = sendBody(&contract::Service::PrintFile),
};

}  // namespace

leafSpec contractIdLeaf(std::string usage, openplatform::IdentityPolicy policy,
                        identityPathFunc path, contractIdOperation operation) {
  // The spec has one positional and sets no flags and no checks, so the id is the call's only
  // input.
  return leafSpec{
      .positionals = 1,
      .usage = std::move(usage),
      .policy = policy,
      .identityPath = std::move(path),
      .call =
          [operation](const openPlatformTarget& t, const leafInput& in) {
            // The positional becomes the id argument of the chosen service method; in.body is
            // never read.
            return (contractService(t).*operation)(t.context, in.positional);
          },
  };
}

const commandGroup& contractCommands() {
  // The static is built once, on the first call; its entries point at this file's leaf constants
  // and at the nested groups, whose functions run during this initialisation. Entries are ordered
  // by word length, then alphabetically.
  static const commandGroup group{
      .path = "contract",
      .kind = "subcommand",
      .entries =
          {
              {.word = "get", .leaf = &kGet},
              {.word = "enum", .group = &contractEnumCommands()},
              {.word = "text", .leaf = &kText},
              {.word = "patch", .leaf = &kPatch},
              {.word = "share", .group = &contractShareCommands()},
              {.word = "create", .leaf = &kCreate},
              {.word = "delete", .leaf = &kDelete},
              {.word = "search", .leaf = &kSearch},
              {.word = "submit", .leaf = &kSubmit},
              {.word = "approval", .group = &contractApprovalCommands()},
              {.word = "category", .group = &contractCategoryCommands()},
              {.word = "resubmit", .leaf = &kResubmit},
              {.word = "template", .group = &contractTemplateCommands()},
              {.word = "print-file", .leaf = &kPrintFile},
              {.word = "cooperation", .group = &contractCooperationCommands()},
              {.word = "upload-file", .run = runContractUploadFile},
              {.word = "download-file", .run = runContractDownloadFile},
              {.word = "sync-user-groups", .leaf = &kSyncUserGroups},
          },
  };
  // The reference stays valid for the rest of the program.
  return group;
}

}  // namespace tolvane::cli
