/*
 * Keeps a fixed table of user-route contract tools, each built by Spec under the MCP path prefix
 * with policy user_only. Lookups by exact name return a copy of the spec. ToolSpec::Query merges a
 * caller's extra values after the defaults. IdentityPolicyForPath classifies a raw path by the
 * same prefix as the specs use.
 */
#include "openplatform/toolspecs.h"

#include <vector>

#include "base/text.h"

namespace tolvane::openplatform {
namespace {

constexpr std::string_view kToolPrefix = "/open-apis/contract/v1/mcp/";

ToolSpec Spec(std::string name, std::string method, std::string_view path, bool user_id_type) {
  ToolSpec spec;
  spec.Name = std::move(name);
  spec.Method = std::move(method);
  spec.Path = std::string(kToolPrefix) + std::string(path);
  // Only tools built with true get user_id_type=user_id; "list-templates", for one, starts with an
  // empty query.
  if (user_id_type) spec.DefaultQuery["user_id_type"] = {"user_id"};
  // Every spec gets this policy, the same one that IdentityPolicyForPath gives a path under
  // kToolPrefix.
  spec.IdentityPolicy = kPolicyUserOnly;
  return spec;
}

// The user-route contract tools. The names and paths are the service's own spelling
// ("contract_categorys", "contract_category.list"); never normalise them.
const std::vector<ToolSpec>& ContractMCPToolSpecs() {
  // A function-local static, built on the first call; the language guarantees a single
  // initialization even when the first calls run concurrently.
  static const std::vector<ToolSpec> specs = {
      Spec("search-contracts", "POST", "contracts/search", true),
      Spec("get-contract-detail", "GET", "contracts/{contractId}", true),
      Spec("sync-user-groups", "POST", "contracts/user-groups/sync", true),
      Spec("get-contract-text", "GET", "contracts/{contractId}/text", true),
      Spec("contract_category.list", "GET", "contract_categorys", false),
      Spec("get-vendors", "GET", "vendors", true),
      Spec("get-vendor-detail", "GET", "vendors/{vendor_id}", true),
      Spec("get-legal-entities", "GET", "legal_entities", true),
      Spec("get-legal-entity-detail", "GET", "legal_entities/{legal_entity_id}", true),
      Spec("get-field-config", "GET", "config/config_list", true),
      Spec("create-contracts", "POST", "contracts", true),
      Spec("list-templates", "GET", "templates", false),
      Spec("get-template-detail", "GET", "templates/{template_id}", false),
      Spec("create-template-instance", "POST", "template_instances", false),
      Spec("get-enum-values", "GET", "enum_values", false),
  };
  return specs;
}

}  // namespace

base::Query ToolSpec::Query(const base::Query& extra) const {
  base::Query query = DefaultQuery;
  for (const auto& [name, values] : extra) {
    // Skipping an empty list keeps query[name] from creating an empty entry. Extra {"biz_line":
    // ["vendor"]} on "get-field-config" yields user_id_type=[user_id] and biz_line=[vendor].
    if (values.empty()) continue;
    auto& list = query[name];
    list.insert(list.end(), values.begin(), values.end());
  }
  return query;
}

std::optional<ToolSpec> ContractMCPToolSpec(std::string_view name) {
  // Each caller gets its own copy, so the table never changes.
  for (const ToolSpec& spec : ContractMCPToolSpecs()) {
    // A linear scan, exact and case-sensitive; the first spec with that name wins.
    if (spec.Name == name) return spec;
  }
  return std::nullopt;
}

IdentityPolicy IdentityPolicyForPath(std::string_view path) {
  // The path is trimmed first, so " /open-apis/contract/v1/mcp/x" is user_only; the prefix
  // comparison is case-sensitive.
  if (base::TrimSpace(path).starts_with(kToolPrefix)) return kPolicyUserOnly;
  return kPolicyAny;
}

}  // namespace tolvane::openplatform
