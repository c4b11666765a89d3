// The `contract` command group: its dispatcher, the single-word commands and the nested groups.

#include <string_view>
#include <utility>

#include "base/text.h"
#include "cli/app.h"
#include "openplatform/contract/service.h"

namespace tolvane::cli {

namespace {

using Handler = std::function<base::Status(const App::Args&)>;
using Words = std::initializer_list<std::pair<std::string_view, Handler>>;

// Matches the next word exactly before any option is read and hands the words after it to the
// word's handler. `group` names the path so far and `kind` is "subcommand" or "resource".
base::Status dispatch(const App::Args& args, std::string_view group, std::string_view kind,
                      Words words) {
  // Builds the same "missing <group> <kind>" and "unknown <group> <kind> <quoted word>" messages
  // that runGroup produces for the table-driven groups.
  if (args.empty()) return base::Fail(fmt::format("missing {} {}", group, kind));
  for (const auto& [word, handler] : words) {
    // The handler gets a copy of the words after the matched one, so nested groups and leaves
    // never see their own word.
    if (args[0] == word) return handler(App::Args(args.begin() + 1, args.end()));
  }
  return base::Fail(fmt::format("unknown {} {} {}", group, kind, base::Quote(args[0])));
}

// Wraps a member function of App as a Handler bound to app. The App must outlive the returned
// function, which holds only the raw pointer.
Handler bind(App* app, base::Status (App::*handler)(const App::Args&)) {
  return [app, handler](const App::Args& rest) { return (app->*handler)(rest); };
}

// An identity path: the literal with the positional appended exactly as typed, then a suffix.
std::function<std::string(const std::string&)> pathWithId(std::string prefix,
                                                          std::string suffix = "") {
  // With pathWithId(kContracts, "/submit") and the id "abc", the result is
  // "/open-apis/contract/v1/contracts/abc/submit". The id is inserted without any escaping.
  return [prefix = std::move(prefix), suffix = std::move(suffix)](const std::string& id) {
    return prefix + id + suffix;
  };
}

// The id argument is ignored, which suits leaves that declare no positional.
std::function<std::string(const std::string&)> fixedPath(std::string path) {
  return [path = std::move(path)](const std::string&) { return path; };
}

// A new contract service is built on each call from the target's client, so no service state
// carries over between calls.
contract::Service serviceOf(const openPlatformTarget& target) {
  return contract::NewService(target.client);
}

using textOperation = openplatform::CallResult (contract::Service::*)(
    const openplatform::RequestContext&, std::string_view) const;

// A leaf whose only input is its one id: no options of its own and the body ignored.
base::Status idLeaf(App& app, const App::Args& args, std::string usage,
                    openplatform::IdentityPolicy policy,
                    std::function<std::string(const std::string&)> path, textOperation operation) {
  // The fields are: no value options, no boolean options, one positional (the id), then usage,
  // identity policy and path builder. The operation receives only that id.
  leafSpec spec{{}, {}, 1, std::move(usage), std::move(policy), std::move(path)};
  return app.runLeaf(
      args, spec, nullptr,
      [operation](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
        // Calls the given member function of Service through a pointer. This is how one helper
        // serves get, delete, share, cooperation and template lookups.
        return (serviceOf(t).*operation)(t.context, id);
      });
}

// A leaf whose only input is one text option of its own: no positional and the body ignored.
base::Status optionLeaf(App& app, const App::Args& args, std::string option, std::string usage,
                        openplatform::IdentityPolicy policy, std::string path,
                        textOperation operation) {
  // The single option is declared as a value option and there is no positional, so the id the call
  // receives is not used.
  leafSpec spec{{option}, {}, 0, std::move(usage), std::move(policy), fixedPath(std::move(path))};
  return app.runLeaf(args, spec, nullptr,
                     [operation, option](const openPlatformTarget& t, const parsedArgs& parsed,
                                         const std::string&) {
                       // The option's text is forwarded as parsed, even when it is empty because
                       // the flag was not given.
                       return (serviceOf(t).*operation)(t.context, parsed.String(option));
                     });
}

// The trailing slash lets pathWithId append the id directly after it.
constexpr const char* kContracts = "/open-apis/contract/v1/contracts/";
constexpr const char* kProcessInstances = "/open-apis/contract/v1/process_instances/";

// A body read before the request context, for the call after it.
struct bodyHolder {
  // The prepare step writes this and the call lambda reads it. Both capture it by reference, so it
  // must stay in scope until runLeaf returns.
  std::string bytes;
};

// The required flag chooses resolveRequiredRawBody over resolveRawBody. Patch, print-file and
// approval start need a body; submit and resubmit take one optionally.
leafPrepare rawBody(bodyHolder& body, bool required) {
  return [&body, required](const parsedArgs&, const commandOptions& options) -> base::Status {
    auto bytes = required ? resolveRequiredRawBody(options) : resolveRawBody(options);
    if (!bytes) return base::Fail(bytes.error());
    body.bytes = std::move(*bytes);
    return {};
  };
}

leafPrepare jsonObjectBody(bodyHolder& body) {
  // The body is parsed as a JSON object and marshalled again, so only a body that is a valid
  // object reaches the call.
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

// Every word is matched exactly, so the order of these pairs does not affect which handler runs.
base::Status App::runContract(const Args& args) {
  return dispatch(args, "contract", "subcommand",
                  {{"get", bind(this, &App::runContractGet)},
                   {"enum", bind(this, &App::runContractEnum)},
                   {"text", bind(this, &App::runContractText)},
                   {"patch", bind(this, &App::runContractPatch)},
                   {"share", bind(this, &App::runContractShare)},
                   {"create", bind(this, &App::runContractCreate)},
                   {"delete", bind(this, &App::runContractDelete)},
                   {"search", bind(this, &App::runContractSearch)},
                   {"submit", bind(this, &App::runContractSubmit)},
                   {"approval", bind(this, &App::runContractApproval)},
                   {"category", bind(this, &App::runContractCategory)},
                   {"resubmit", bind(this, &App::runContractResubmit)},
                   {"template", bind(this, &App::runContractTemplate)},
                   {"print-file", bind(this, &App::runContractPrintFile)},
                   {"cooperation", bind(this, &App::runContractCooperation)},
                   {"upload-file", bind(this, &App::runContractUploadFile)},
                   {"download-file", bind(this, &App::runContractDownloadFile)},
                   {"sync-user-groups", bind(this, &App::runContractSyncUserGroups)}});
}

base::Status App::runContractSearch(const Args& args) {
  bodyHolder body;
  // Three value options, no boolean options and no positional. The body is built from an optional
  // JSON object plus these options.
  leafSpec spec{{"--contract-number", "--page-size", "--page-token"},
                {},
                0,
                "usage: tolvane contract search [flags]",
                openplatform::kPolicyAny,
                fixedPath("/open-apis/contract/v1/contracts/search")};
  auto prepare = [&body](const parsedArgs& parsed, const commandOptions& options) -> base::Status {
    // A bad --page-size fails before any body is read, so nothing is sent.
    auto page_size = parsed.Int("--page-size");
    if (!page_size) return base::Fail(page_size.error());
    auto object = resolveJSONObjectBody(options, false);
    if (!object) return base::Fail(object.error());
    // A key is set only when its option is non-empty, so an option left empty leaves any value of
    // the same key from the body untouched.
    if (std::string number = parsed.String("--contract-number"); !number.empty()) {
      object->Set("contract_number", number);
    }
    // Only a positive size is added: "--page-size 0" or a negative value sends no page_size from
    // the option.
    if (*page_size > 0) object->Set("page_size", base::json::Value(*page_size));
    if (std::string token = parsed.String("--page-token"); !token.empty()) {
      object->Set("page_token", token);
    }
    auto bytes = marshalJSONObject(*object);
    if (!bytes) return base::Fail(bytes.error());
    body.bytes = std::move(*bytes);
    return {};
  };
  return runLeaf(args, spec, prepare,
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                   // Sends the bytes that prepare assembled; if prepare fails, this call does not
                   // run.
                   return serviceOf(t).Search(t.context, body.bytes);
                 });
}

base::Status App::runContractGet(const Args& args) {
  return idLeaf(*this, args, "usage: tolvane contract get <contract-id> [flags]",
                openplatform::kPolicyAny, pathWithId(kContracts), &contract::Service::Get);
}

// No options and no positional. The call receives only the request context.
base::Status App::runContractSyncUserGroups(const Args& args) {
  leafSpec spec{{},
                {},
                0,
                "usage: tolvane contract sync-user-groups [flags]",
                openplatform::kPolicyAny,
                fixedPath("/open-apis/contract/v1/mcp/contracts/user-groups/sync")};
  return runLeaf(args, spec, nullptr,
                 [](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                   return serviceOf(t).SyncUserGroups(t.context);
                 });
}

base::Status App::runContractText(const Args& args) {
  contract::TextOptions text;
  // --offset and --limit take values; --full-text is the only boolean option. One positional holds
  // the contract id.
  leafSpec spec{{"--offset", "--limit"},
                {"--full-text"},
                1,
                "usage: tolvane contract text <contract-id> [flags]",
                openplatform::kPolicyAny,
                pathWithId("/open-apis/contract/v1/mcp/contracts/", "/text")};
  auto prepare = [&text](const parsedArgs& parsed, const commandOptions&) -> base::Status {
    auto offset = parsed.Int("--offset");
    if (!offset) return base::Fail(offset.error());
    auto limit = parsed.Int("--limit");
    if (!limit) return base::Fail(limit.error());
    // Each value is paired with a flag that records whether it was given, so an explicit "--offset
    // 0" can be told apart from no --offset, which also reads as 0.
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
  leafSpec spec{{},
                {},
                0,
                "usage: tolvane contract create [flags]",
                openplatform::kPolicyAny,
                fixedPath("/open-apis/contract/v1/contracts")};
  // The body must be a JSON object. There is no positional, and the path is fixed.
  return runLeaf(args, spec, jsonObjectBody(body),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                   return serviceOf(t).Create(t.context, body.bytes);
                 });
}

base::Status App::runContractSubmit(const Args& args) {
  bodyHolder body;
  leafSpec spec{{},
                {},
                1,
                "usage: tolvane contract submit <contract-id> [flags]",
                openplatform::kPolicyBotOnly,
                pathWithId(kContracts, "/submit")};
  // The body is optional here, and the endpoint is limited to the bot-only identity policy.
  return runLeaf(args, spec, rawBody(body, false),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).Submit(t.context, id, body.bytes);
                 });
}

base::Status App::runContractResubmit(const Args& args) {
  bodyHolder body;
  leafSpec spec{{},
                {},
                1,
                "usage: tolvane contract resubmit <contract-id> [flags]",
                openplatform::kPolicyBotOnly,
                pathWithId(kContracts, "/resubmit")};
  return runLeaf(args, spec, rawBody(body, false),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).Resubmit(t.context, id, body.bytes);
                 });
}

base::Status App::runContractPatch(const Args& args) {
  bodyHolder body;
  leafSpec spec{{},
                {},
                1,
                "usage: tolvane contract patch <contract-id> --input-file <path>|--data <json> "
                "[flags]",
                openplatform::kPolicyBotOnly,
                pathWithId(kContracts)};
  // The body is required, and the id is appended to the contracts prefix with no suffix.
  return runLeaf(args, spec, rawBody(body, true),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).Patch(t.context, id, body.bytes);
                 });
}

base::Status App::runContractDelete(const Args& args) {
  // The same path as get, under the bot-only policy. There is no body and there are no options.
  return idLeaf(*this, args, "usage: tolvane contract delete <contract-id> [flags]",
                openplatform::kPolicyBotOnly, pathWithId(kContracts), &contract::Service::Delete);
}

base::Status App::runContractPrintFile(const Args& args) {
  bodyHolder body;
  leafSpec spec{{},
                {},
                0,
                "usage: tolvane contract print-file --input-file <path>|--data <json> [flags]",
                openplatform::kPolicyBotOnly,
                fixedPath("/open-apis/contract/v1/files")};
  // The body is required and there is no positional, so the request goes to the fixed files path.
  return runLeaf(args, spec, rawBody(body, true),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                   return serviceOf(t).PrintFile(t.context, body.bytes);
                 });
}

// ---- nested groups ----

base::Status App::runContractShare(const Args& args) {
  // A nested group with the single word "get". The error messages name "contract share".
  return dispatch(args, "contract share", "subcommand",
                  {{"get", [this](const Args& rest) {
                      return idLeaf(
                          *this, rest, "usage: tolvane contract share get <contract-id> [flags]",
                          openplatform::kPolicyBotOnly, pathWithId(kContracts, "/share_records"),
                          &contract::Service::GetShareRecords);
                    }}});
}

base::Status App::runContractCooperation(const Args& args) {
  // Its kind is "resource", so a missing or unknown word reads "missing contract cooperation
  // resource".
  return dispatch(args, "contract cooperation", "resource",
                  {{"link", bind(this, &App::runContractCooperationLink)},
                   {"record", bind(this, &App::runContractCooperationRecord)}});
}

base::Status App::runContractCooperationLink(const Args& args) {
  return dispatch(args, "contract cooperation link", "subcommand",
                  {{"get", [this](const Args& rest) {
                      return idLeaf(
                          *this, rest,
                          "usage: tolvane contract cooperation link get <contract-id> [flags]",
                          openplatform::kPolicyBotOnly, pathWithId(kContracts, "/cooperation_link"),
                          &contract::Service::GetCooperationLink);
                    }}});
}

base::Status App::runContractCooperationRecord(const Args& args) {
  // A single "get" word whose path suffix is "/cooperation_record_info".
  return dispatch(
      args, "contract cooperation record", "subcommand",
      {{"get", [this](const Args& rest) {
          return idLeaf(
              *this, rest, "usage: tolvane contract cooperation record get <contract-id> [flags]",
              openplatform::kPolicyBotOnly, pathWithId(kContracts, "/cooperation_record_info"),
              &contract::Service::GetCooperationRecordInfo);
        }}});
}

base::Status App::runContractApproval(const Args& args) {
  // The approval leaves use the process-instances prefix rather than contracts.
  return dispatch(args, "contract approval", "subcommand",
                  {{"get", bind(this, &App::runContractApprovalGet)},
                   {"start", bind(this, &App::runContractApprovalStart)}});
}

base::Status App::runContractApprovalStart(const Args& args) {
  bodyHolder body;
  leafSpec spec{{},
                {},
                1,
                "usage: tolvane contract approval start <process-instance-id> --input-file "
                "<path>|--data <json> [flags]",
                openplatform::kPolicyBotOnly,
                pathWithId(kProcessInstances, "/task_approval")};
  return runLeaf(args, spec, rawBody(body, true),
                 [&body](const openPlatformTarget& t, const parsedArgs&, const std::string& id) {
                   return serviceOf(t).StartApproval(t.context, id, body.bytes);
                 });
}

base::Status App::runContractApprovalGet(const Args& args) {
  leafSpec spec{{"--notice-filter", "--task-instance-filter"},
                {},
                1,
                "usage: tolvane contract approval get <process-instance-id> [flags]",
                openplatform::kPolicyBotOnly,
                pathWithId(kProcessInstances)};
  // Rejects any body options, since this leaf sends only its two filter options.
  auto prepare = [](const parsedArgs&, const commandOptions& options) {
    return rejectRawBody("contract approval get", options);
  };
  return runLeaf(args, spec, prepare,
                 [](const openPlatformTarget& t, const parsedArgs& parsed, const std::string& id) {
                   // Both filters are forwarded as strings, empty when not given.
                   return serviceOf(t).GetProcessInstance(t.context, id,
                                                          parsed.String("--notice-filter"),
                                                          parsed.String("--task-instance-filter"));
                 });
}

base::Status App::runContractCategory(const Args& args) {
  return dispatch(args, "contract category", "subcommand",
                  {{"list", [this](const Args& rest) {
                      // The --lang option is forwarded as given. This leaf accepts any identity
                      // policy.
                      return optionLeaf(
                          *this, rest, "--lang", "usage: tolvane contract category list [flags]",
                          openplatform::kPolicyAny, "/open-apis/contract/v1/contract_categorys",
                          &contract::Service::ListCategories);
                    }}});
}

base::Status App::runContractTemplate(const Args& args) {
  auto list = [this](const Args& rest) {
    // Shared by prepare, which fills it, and the call, which reads it. It stays 0 when --page-size
    // is absent.
    std::int64_t page_size = 0;
    leafSpec spec{{"--category-number", "--page-size", "--page-token"},
                  {},
                  0,
                  "usage: tolvane contract template list [flags]",
                  openplatform::kPolicyAny,
                  fixedPath("/open-apis/contract/v1/templates")};
    auto prepare = [&page_size](const parsedArgs& parsed, const commandOptions&) -> base::Status {
      auto n = parsed.Int("--page-size");
      if (!n) return base::Fail(n.error());
      page_size = *n;
      return {};
    };
    return runLeaf(
        rest, spec, prepare,
        [&page_size](const openPlatformTarget& t, const parsedArgs& parsed, const std::string&) {
          // The category number and page token are read straight from the parsed options when the
          // call runs.
          contract::ListTemplatesOptions options{parsed.String("--category-number"), page_size,
                                                 parsed.String("--page-token")};
          return serviceOf(t).ListTemplates(t.context, options);
        });
  };
  auto get = [this](const Args& rest) {
    return idLeaf(*this, rest, "usage: tolvane contract template get <template-id> [flags]",
                  openplatform::kPolicyAny, pathWithId("/open-apis/contract/v1/templates/"),
                  &contract::Service::GetTemplate);
  };
  auto instantiate = [this](const Args& rest) {
    bodyHolder body;
    leafSpec spec{{},
                  {},
                  0,
                  "usage: tolvane contract template instantiate [flags]",
                  openplatform::kPolicyAny,
                  fixedPath("/open-apis/contract/v1/template_instances")};
    // The same JSON object body handling as contract create, sent to the template instances path.
    return runLeaf(rest, spec, jsonObjectBody(body),
                   [&body](const openPlatformTarget& t, const parsedArgs&, const std::string&) {
                     return serviceOf(t).InstantiateTemplate(t.context, body.bytes);
                   });
  };
  // Handlers are local lambdas that capture this. They live only for the duration of the dispatch
  // call.
  return dispatch(args, "contract template", "subcommand",
                  {{"get", get}, {"list", list}, {"instantiate", instantiate}});
}

base::Status App::runContractEnum(const Args& args) {
  return dispatch(args, "contract enum", "subcommand",
                  {{"list", [this](const Args& rest) {
                      // The only leaf in this group limited to the user-only identity policy. The
                      // value of --type is forwarded even when it is empty.
                      return optionLeaf(
                          *this, rest, "--type",
                          "usage: tolvane contract enum list --type <enum-type> [flags]",
                          openplatform::kPolicyUserOnly, "/open-apis/contract/v1/mcp/enum_values",
                          &contract::Service::ListEnums);
                    }}});
}

}  // namespace tolvane::cli
