/*
 * Turns an operation's arguments into one client Request and hands it to Client::Do. The request
 * comes either from an explicit REST call or from a contract tool spec, whose method, path
 * template, default query and identity policy fill it in. RouteByIdentity picks the bot or the
 * user closure from the context's identity. The query helpers add optional parameters only when
 * they carry a value. A failed argument check returns through FailedCall, and no request is made.
 */
#include "openplatform/route.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "openplatform/toolspecs.h"

namespace tolvane::openplatform {

CallResult CallRest(const Client& client, const RequestContext& rc, RestCall call) {
  Request req;
  req.Method = std::move(call.Method);
  req.Path = std::move(call.Path);
  req.Query = std::move(call.Query);
  req.Body = std::move(call.Body);
  req.IdentityPolicy = call.Policy;
  return client.Do(rc, req);
}

CallResult CallBotOnly(const Client& client, const RequestContext& rc, std::string method,
                       std::string path, base::Query query, std::string body) {
  return CallRest(
      client, rc,
      {std::move(method), std::move(path), std::move(query), std::move(body), kPolicyBotOnly});
}

std::string ContractPath(std::string_view rest) {
  return std::string(kContractPrefix).append(rest);
}

CallResult CallTool(const Client& client, const RequestContext& rc, ToolCall call,
                    std::string_view not_configured) {
  auto spec = ContractMCPToolSpec(call.Tool);
  if (!spec) {
    if (!not_configured.empty()) return FailedCall(base::Error(std::string(not_configured)));
    return FailedCall(
        base::Errorf("contract tool spec {} is not configured", base::Quote(call.Tool)));
  }
  std::string path = spec->Path;
  for (const auto& [placeholder, value] : call.PathParams) {
    // An empty placeholder is skipped: find("") matches at every position, so the loop would keep
    // inserting the value and never end.
    if (placeholder.empty()) continue;
    // The next search starts just past the inserted value, so a value that contains the
    // placeholder text is not replaced again; "contracts/{contractId}/text" with "{contractId}" ->
    // "42" becomes "contracts/42/text".
    for (std::size_t pos = path.find(placeholder); pos != std::string::npos;
         pos = path.find(placeholder, pos + value.size())) {
      path.replace(pos, placeholder.size(), value);
    }
  }
  Request req;
  req.Method = spec->Method;
  req.Path = std::move(path);
  // The spec's default query comes first, and each non-empty Extra list is appended after it under
  // the same name.
  req.Query = spec->Query(call.Extra);
  req.Body = std::move(call.Body);
  req.IdentityPolicy = spec->IdentityPolicy;
  return client.Do(rc, req);
}

CallResult RouteByIdentity(const RequestContext& rc, std::string_view operation,
                           const std::function<CallResult()>& as_bot,
                           const std::function<CallResult()>& as_user) {
  if (rc.Identity == config::kIdentityBot) return as_bot();
  if (rc.Identity == config::kIdentityUser) return as_user();
  return FailedCall(
      base::Errorf("unsupported identity {} for {}", base::Quote(rc.Identity), operation));
}

void SetIfNotBlank(base::Query& query, const std::string& name, std::string_view value) {
  std::string_view trimmed = base::TrimSpace(value);
  // Assigning replaces any earlier values under name, so the key ends up with exactly one value: "
  // abc " is sent as "abc", while "   " leaves the key absent.
  if (!trimmed.empty()) query[name] = {std::string(trimmed)};
}

void SetIfPositive(base::Query& query, const std::string& name, std::int64_t value) {
  // Zero and negative counts leave the key absent; 25 is sent as "25".
  if (value > 0) query[name] = {std::to_string(value)};
}

base::Query ListQuery(const std::string& name_key, const ListOptions& options) {
  base::Query query;
  SetIfNotBlank(query, name_key, options.Name);
  SetIfPositive(query, "page_size", options.PageSize);
  SetIfNotBlank(query, "page_token", options.PageToken);
  return query;
}

}  // namespace tolvane::openplatform
