// The `contract` command group: its dispatcher, the single-word commands and the nested groups.

#include <string_view>
#include <utility>

#include "base/text.h"
#include "cli/app.h"
#include "openplatform/contract/service.h"

namespace tolvane::cli {

namespace {

using Handler = base::Status (App::*)(const App::Args&);
using Words = std::initializer_list<std::pair<std::string_view, Handler>>;

// Matches the next word exactly before any option is read. `group` names the path so far and
// `kind` is "subcommand" or "resource".
base::Status dispatch(App& app, const App::Args& args, std::string_view group,
                      std::string_view kind, Words words) {
  if (args.empty()) return base::Fail(fmt::format("missing {} {}", group, kind));
  for (const auto& [word, handler] : words) {
    if (args[0] == word) return (app.*handler)(App::Args(args.begin() + 1, args.end()));
  }
  return base::Fail(fmt::format("unknown {} {} {}", group, kind, base::Quote(args[0])));
}

// An identity path: the literal with the positional appended exactly as typed, then a suffix.
std::function<std::string(const std::string&)> pathWithId(std::string prefix,
                                                          std::string suffix = "") {
  return [prefix = std::move(prefix), suffix = std::move(suffix)](const std::string& id) {
    return prefix + id + suffix;
  };
}

std::function<std::string(const std::string&)> fixedPath(std::string path) {
  return [path = std::move(path)](const std::string&) { return path; };
}

contract::Service serviceOf(const openPlatformTarget& target) {
  return contract::NewService(target.client);
}

constexpr const char* kContracts = "/open-apis/contract/v1/contracts/";
constexpr const char* kProcessInstances = "/open-apis/contract/v1/process_instances/";

// A body read before the request context, for the call after it.
struct bodyHolder {
  std::string bytes;
};

leafPrepare rawBody(bodyHolder& body, bool required) {
  return [&body, required](const parsedArgs&, const commandOptions& options) -> base::Status {
    auto bytes = required ? resolveRequiredRawBody(options) : resolveRawBody(options);
    if (!bytes) return base::Fail(bytes.error());
    body.bytes = std::move(*bytes);
    return {};
  };
}

leafPrepare jsonObjectBody(bodyHolder& body) {
  return [&body](const parsedArgs&, const commandOptions& options) -> base::Status {
    auto object = resolveJSONObjectBody(options, true);
    if (!object) return base::Fail(object.error());
    auto bytes = marshalJSONObject(*object);
    if (!bytes) return base::Fail(bytes.error());
    body.bytes = std::move(*bytes);
    return {};
  };
}

}  // namespace

base::Status App::runContract(const Args& args) {
  return dispatch(*this, args, "contract", "subcommand",
                  {{"get", &App::runContractGet},
                   {"enum", &App::runContractEnum},
                   {"text", &App::runContractText},
                   {"patch", &App::runContractPatch},
                   {"share", &App::runContractShare},
                   {"create", &App::runContractCreate},
                   {"delete", &App::runContractDelete},
                   {"search", &App::runContractSearch},
                   {"submit", &App::runContractSubmit},
                   {"approval", &App::runContractApproval},
                   {"category", &App::runContractCategory},
                   {"resubmit", &App::runContractResubmit},
                   {"template", &App::runContractTemplate},
                   {"print-file", &App::runContractPrintFile},
                   {"cooperation", &App::runContractCooperation},
                   {"upload-file", &App::runContractUploadFile},
                   {"download-file", &App::runContractDownloadFile},
                   {"sync-user-groups", &App::runContractSyncUserGroups}});
}

base::Status App::runContractSearch(const Args& args) {
  bodyHolder body;
  leafSpec spec{{"--contract-number", "--page-size", "--page-token"}, {}, 0,
                "usage: tolvane contract search [flags]", openplatform::kPolicyAny,
                fixedPath("/open-apis/contract/v1/contracts/search")};
  auto prepare = [&body](const parsedArgs& parsed, const commandOptions& options) -> base::Status {
    auto page_size = parsed.Int("--page-size");
    if (!page_size) return base::Fail(page_size.error());
    auto object = resolveJSONObjectBody(options, false);
    if (!object) return base::Fail(object.error());
    if (std::string number = parsed.String("--contract-number"); !number.empty()) {
      object->Set("contract_number", number);
    }
    if (*page_size > 0) object->Set("page_size", base::json::Value(*page_size));
    if (std::string token = parsed.String("--page-token"); !token.empty()) {
      object->Set("page_token", token);
    }
    auto bytes = marshalJSONObject(*object);
    if (!bytes) return base::Fail(bytes.error());
    body.bytes = std::move(*bytes);
    return {};
  };
  return runLeaf(args, spec, prepare, [&body](const openPlatformTarget& t, const parsedArgs&,
                                              const std::string&) {
    return serviceOf(t).Search(t.context, body.bytes);
  });
}

base::Status App::runContractGet(const Args& args) {
  leafSpec spec{{}, {}, 1, "usage: tolvane contract get <contract-id> [flags]",
                openplatform::kPolicyAny, pathWithId(kContracts)};
  return runLeaf(args, spec, nullptr,
                 [](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).Get(t.context, id);
                 });
}

base::Status App::runContractSyncUserGroups(const Args& args) {
  leafSpec spec{{}, {}, 0, "usage: tolvane contract sync-user-groups [flags]",
                openplatform::kPolicyAny,
                fixedPath("/open-apis/contract/v1/mcp/contracts/user-groups/sync")};
  return runLeaf(args, spec, nullptr,
                 [](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                   return serviceOf(t).SyncUserGroups(t.context);
                 });
}

base::Status App::runContractText(const Args& args) {
  contract::TextOptions text;
  leafSpec spec{{"--offset", "--limit"}, {"--full-text"}, 1,
                "usage: tolvane contract text <contract-id> [flags]", openplatform::kPolicyAny,
                pathWithId("/open-apis/contract/v1/mcp/contracts/", "/text")};
  auto prepare = [&text](const parsedArgs& parsed, const commandOptions&) -> base::Status {
    auto offset = parsed.Int("--offset");
    if (!offset) return base::Fail(offset.error());
    auto limit = parsed.Int("--limit");
    if (!limit) return base::Fail(limit.error());
    text.Offset = *offset;
    text.OffsetSet = parsed.HasValue("--offset");
    text.Limit = *limit;
    text.LimitSet = parsed.HasValue("--limit");
    text.FullText = parsed.Bool("--full-text");
    text.FullTextSet = parsed.HasBool("--full-text");
    return {};
  };
  return runLeaf(args, spec, prepare,
                 [&text](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).GetText(t.context, id, text);
                 });
}

base::Status App::runContractCreate(const Args& args) {
  bodyHolder body;
  leafSpec spec{{}, {}, 0, "usage: tolvane contract create [flags]", openplatform::kPolicyAny,
                fixedPath("/open-apis/contract/v1/contracts")};
  return runLeaf(args, spec, jsonObjectBody(body),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                   return serviceOf(t).Create(t.context, body.bytes);
                 });
}

base::Status App::runContractSubmit(const Args& args) {
  bodyHolder body;
  leafSpec spec{{}, {}, 1, "usage: tolvane contract submit <contract-id> [flags]",
                openplatform::kPolicyBotOnly, pathWithId(kContracts, "/submit")};
  return runLeaf(args, spec, rawBody(body, false),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).Submit(t.context, id, body.bytes);
                 });
}

base::Status App::runContractResubmit(const Args& args) {
  bodyHolder body;
  leafSpec spec{{}, {}, 1, "usage: tolvane contract resubmit <contract-id> [flags]",
                openplatform::kPolicyBotOnly, pathWithId(kContracts, "/resubmit")};
  return runLeaf(args, spec, rawBody(body, false),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).Resubmit(t.context, id, body.bytes);
                 });
}

base::Status App::runContractPatch(const Args& args) {
  bodyHolder body;
  leafSpec spec{{}, {}, 1,
                "usage: tolvane contract patch <contract-id> --input-file <path>|--data <json> "
                "[flags]",
                openplatform::kPolicyBotOnly, pathWithId(kContracts)};
  return runLeaf(args, spec, rawBody(body, true),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).Patch(t.context, id, body.bytes);
                 });
}

base::Status App::runContractDelete(const Args& args) {
  leafSpec spec{{}, {}, 1, "usage: tolvane contract delete <contract-id> [flags]",
                openplatform::kPolicyBotOnly, pathWithId(kContracts)};
  return runLeaf(args, spec, nullptr,
                 [](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).Delete(t.context, id);
                 });
}

base::Status App::runContractPrintFile(const Args& args) {
  bodyHolder body;
  leafSpec spec{{}, {}, 0,
                "usage: tolvane contract print-file --input-file <path>|--data <json> [flags]",
                openplatform::kPolicyBotOnly, fixedPath("/open-apis/contract/v1/files")};
  return runLeaf(args, spec, rawBody(body, true),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                   return serviceOf(t).PrintFile(t.context, body.bytes);
                 });
}

// ---- nested groups ----

base::Status App::runContractShare(const Args& args) {
  if (!args.empty() && args[0] == "get") {
    leafSpec spec{{}, {}, 1, "usage: tolvane contract share get <contract-id> [flags]",
                  openplatform::kPolicyBotOnly, pathWithId(kContracts, "/share_records")};
    return runLeaf(Args(args.begin() + 1, args.end()), spec, nullptr,
                   [](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                     return serviceOf(t).GetShareRecords(t.context, id);
                   });
  }
  return dispatch(*this, args, "contract share", "subcommand", {});
}

base::Status App::runContractCooperation(const Args& args) {
  return dispatch(*this, args, "contract cooperation", "resource",
                  {{"link", &App::runContractCooperationLink},
                   {"record", &App::runContractCooperationRecord}});
}

base::Status App::runContractCooperationLink(const Args& args) {
  if (!args.empty() && args[0] == "get") {
    leafSpec spec{{}, {}, 1, "usage: tolvane contract cooperation link get <contract-id> [flags]",
                  openplatform::kPolicyBotOnly, pathWithId(kContracts, "/cooperation_link")};
    return runLeaf(Args(args.begin() + 1, args.end()), spec, nullptr,
                   [](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                     return serviceOf(t).GetCooperationLink(t.context, id);
                   });
  }
  return dispatch(*this, args, "contract cooperation link", "subcommand", {});
}

base::Status App::runContractCooperationRecord(const Args& args) {
  if (!args.empty() && args[0] == "get") {
    leafSpec spec{{}, {}, 1,
                  "usage: tolvane contract cooperation record get <contract-id> [flags]",
                  openplatform::kPolicyBotOnly, pathWithId(kContracts, "/cooperation_record_info")};
    return runLeaf(Args(args.begin() + 1, args.end()), spec, nullptr,
                   [](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                     return serviceOf(t).GetCooperationRecordInfo(t.context, id);
                   });
  }
  return dispatch(*this, args, "contract cooperation record", "subcommand", {});
}

base::Status App::runContractApproval(const Args& args) {
  return dispatch(*this, args, "contract approval", "subcommand",
                  {{"get", &App::runContractApprovalGet},
                   {"start", &App::runContractApprovalStart}});
}

base::Status App::runContractApprovalStart(const Args& args) {
  bodyHolder body;
  leafSpec spec{{}, {}, 1,
                "usage: tolvane contract approval start <process-instance-id> --input-file "
                "<path>|--data <json> [flags]",
                openplatform::kPolicyBotOnly, pathWithId(kProcessInstances, "/task_approval")};
  return runLeaf(args, spec, rawBody(body, true),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).StartApproval(t.context, id, body.bytes);
                 });
}

base::Status App::runContractApprovalGet(const Args& args) {
  leafSpec spec{{"--notice-filter", "--task-instance-filter"}, {}, 1,
                "usage: tolvane contract approval get <process-instance-id> [flags]",
                openplatform::kPolicyBotOnly, pathWithId(kProcessInstances)};
  auto prepare = [](const parsedArgs&, const commandOptions& options) {
    return rejectRawBody("contract approval get", options);
  };
  return runLeaf(args, spec, prepare,
                 [](const openPlatformTarget& t, const parsedArgs& parsed, const std::string& id) {
                   return serviceOf(t).GetProcessInstance(t.context, id,
                                                          parsed.String("--notice-filter"),
                                                          parsed.String("--task-instance-filter"));
                 });
}

base::Status App::runContractCategory(const Args& args) {
  if (!args.empty() && args[0] == "list") {
    leafSpec spec{{"--lang"}, {}, 0, "usage: tolvane contract category list [flags]",
                  openplatform::kPolicyAny, fixedPath("/open-apis/contract/v1/contract_categorys")};
    return runLeaf(Args(args.begin() + 1, args.end()), spec, nullptr,
                   [](const openPlatformTarget& t, const parsedArgs& parsed, const std::string&) {
                     return serviceOf(t).ListCategories(t.context, parsed.String("--lang"));
                   });
  }
  return dispatch(*this, args, "contract category", "subcommand", {});
}

base::Status App::runContractTemplate(const Args& args) {
  Args rest = args.empty() ? Args{} : Args(args.begin() + 1, args.end());
  if (!args.empty() && args[0] == "list") {
    std::int64_t page_size = 0;
    leafSpec spec{{"--category-number", "--page-size", "--page-token"}, {}, 0,
                  "usage: tolvane contract template list [flags]", openplatform::kPolicyAny,
                  fixedPath("/open-apis/contract/v1/templates")};
    auto prepare = [&page_size](const parsedArgs& parsed, const commandOptions&) -> base::Status {
      auto n = parsed.Int("--page-size");
      if (!n) return base::Fail(n.error());
      page_size = *n;
      return {};
    };
    return runLeaf(rest, spec, prepare,
                   [&page_size](const openPlatformTarget& t, const parsedArgs& parsed,
                                const std::string&) {
                     contract::ListTemplatesOptions options{parsed.String("--category-number"),
                                                            page_size,
                                                            parsed.String("--page-token")};
                     return serviceOf(t).ListTemplates(t.context, options);
                   });
  }
  if (!args.empty() && args[0] == "get") {
    leafSpec spec{{}, {}, 1, "usage: tolvane contract template get <template-id> [flags]",
                  openplatform::kPolicyAny, pathWithId("/open-apis/contract/v1/templates/")};
    return runLeaf(rest, spec, nullptr,
                   [](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                     return serviceOf(t).GetTemplate(t.context, id);
                   });
  }
  if (!args.empty() && args[0] == "instantiate") {
    bodyHolder body;
    leafSpec spec{{}, {}, 0, "usage: tolvane contract template instantiate [flags]",
                  openplatform::kPolicyAny, fixedPath("/open-apis/contract/v1/template_instances")};
    return runLeaf(rest, spec, jsonObjectBody(body),
                   [&body](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                     return serviceOf(t).InstantiateTemplate(t.context, body.bytes);
                   });
  }
  return dispatch(*this, args, "contract template", "subcommand", {});
}

base::Status App::runContractEnum(const Args& args) {
  if (!args.empty() && args[0] == "list") {
    leafSpec spec{{"--type"}, {}, 0, "usage: tolvane contract enum list --type <enum-type> [flags]",
                  openplatform::kPolicyUserOnly, fixedPath("/open-apis/contract/v1/mcp/enum_values")};
    return runLeaf(Args(args.begin() + 1, args.end()), spec, nullptr,
                   [](const openPlatformTarget& t, const parsedArgs& parsed, const std::string&) {
                     return serviceOf(t).ListEnums(t.context, parsed.String("--type"));
                   });
  }
  return dispatch(*this, args, "contract enum", "subcommand", {});
}

}  // namespace tolvane::cli
