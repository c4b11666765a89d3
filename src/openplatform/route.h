#pragma once

// The shapes every API service's operations take: a request on a plain REST path, a call of one
// contract tool of the user route, and the choice between the two by identity.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/url.h"
#include "openplatform/client.h"

namespace tolvane::openplatform {

// One request on a REST path.
struct RestCall {
  std::string Method;
  std::string Path;
  base::Query Query;
  std::string Body;
  IdentityPolicy Policy = kPolicyAny;
};

// One call of a contract tool: the tool named Tool, its "{placeholder}" path segments replaced
// by PathParams (placeholder text, braces included -> its value, already escaped), its default
// query followed by Extra, the body, and the tool's own method and policy.
struct ToolCall {
  std::string Tool;
  std::map<std::string, std::string> PathParams;
  base::Query Extra;
  std::string Body;
};

CallResult CallRest(const Client& client, const RequestContext& rc, RestCall call);
// One request on a REST path with the policy "bot_only": the client refuses any identity but
// bot before sending.
CallResult CallBotOnly(const Client& client, const RequestContext& rc, std::string method,
                       std::string path, base::Query query = {}, std::string body = {});

// Where the contract service's REST paths (contracts, files, templates, payments) begin.
inline constexpr std::string_view kContractPrefix = "/open-apis/contract/v1";
// kContractPrefix followed by rest, which begins with "/".
std::string ContractPath(std::string_view rest);

// A tool missing from the table fails with not_configured, or with "contract tool spec %q is not
// configured" when that is empty; nothing is sent then.
CallResult CallTool(const Client& client, const RequestContext& rc, ToolCall call,
                    std::string_view not_configured = {});

// A routed operation: as "bot" the REST route, as "user" the tool route (the identity compared
// exactly); any other identity fails with "unsupported identity %q for <operation>" before a
// request is made.
CallResult RouteByIdentity(const RequestContext& rc, std::string_view operation,
                           const std::function<CallResult()>& as_bot,
                           const std::function<CallResult()>& as_user);

// The optional query values of an operation, each one value or absent: the trimmed value when
// it is not blank; a count in decimal when it is above 0.
void SetIfNotBlank(base::Query& query, const std::string& name, std::string_view value);
void SetIfPositive(base::Query& query, const std::string& name, std::int64_t value);

// A page of a master-data list: a name filter, sent under the resource's own key, and the page.
struct ListOptions {
  std::string Name;
  std::int64_t PageSize = 0;
  std::string PageToken;
};
// The list's query: the trimmed name under name_key and the trimmed token when not blank, the
// page size when above 0.
base::Query ListQuery(const std::string& name_key, const ListOptions& options);

// A failed argument check: the error with an empty response.
inline CallResult FailedCall(base::Error error) { return CallResult{{}, std::move(error)}; }

}  // namespace tolvane::openplatform
