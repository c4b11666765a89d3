/*
 * Fetches the field configuration of a business line and rejects a blank name before either route
 * is chosen. The bot route maps the name to the master-data spelling and reads the config_list
 * REST path. The user route passes the trimmed name unchanged to the "get-field-config" tool.
 */
#include "openplatform/schema/service.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "openplatform/route.h"

namespace tolvane::schema {
namespace {

using openplatform::CallResult;
using openplatform::FailedCall;
using openplatform::RequestContext;

// The master-data path knows two business lines, in its own spelling; "legal_entity" is taken
// for the second.
base::Result<std::string> normalizeBotBizLine(std::string_view biz_line) {
  if (biz_line == "vendor") return std::string("vendor");
  // Both spellings become "legalEntity". Any other value, for example "customer", fails here on
  // the bot route only, before a request is made.
  if (biz_line == "legalEntity" || biz_line == "legal_entity") return std::string("legalEntity");
  return base::Fail(
      base::Errorf("biz line {} is not supported for bot identity; supported values: vendor, "
                   "legalEntity",
                   base::Quote(biz_line)));
}

}  // namespace

Service::Service(std::shared_ptr<const openplatform::Client> client) : client_(std::move(client)) {}

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

CallResult Service::Fields(const RequestContext& rc, std::string_view biz_line) const {
  // Trimmed once so that both routes see the same value: "  vendor " goes on as "vendor".
  std::string trimmed(base::TrimSpace(biz_line));
  if (trimmed.empty()) return FailedCall(base::Error("biz line is required"));
  return openplatform::RouteByIdentity(
      rc, "mdm fields list",
      [&]() -> CallResult {
        // The closures capture trimmed and rc by reference, and RouteByIdentity calls at most one
        // of them before it returns.
        auto normalized = normalizeBotBizLine(trimmed);
        if (!normalized) return FailedCall(normalized.error());
        // RestCall's Policy is left at its default, kPolicyAny.
        return openplatform::CallRest(
            *client_, rc,
            {"GET", "/open-apis/mdm/v1/config/config_list", {{"biz_line", {*normalized}}}});
      },
      [&] {
        // The third argument replaces the generic message when the tool is missing from the table.
        return openplatform::CallTool(*client_, rc,
                                      {"get-field-config", {}, {{"biz_line", {trimmed}}}},
                                      "schema fields spec is not configured");
      });
}

}  // namespace tolvane::schema
