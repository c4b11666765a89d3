#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "openplatform/client.h"

namespace tolvane::openplatform {

// One contract tool endpoint of the user route.
struct ToolSpec {
  std::string Name;
  std::string Method;
  std::string Path;  // "{placeholder}" segments are filled by the caller
  base::Query DefaultQuery;
  openplatform::IdentityPolicy IdentityPolicy;

  // A copy of the default query with every value of extra appended after the defaults.
  base::Query Query(const base::Query& extra) const;
};

// A copy of the tool spec named exactly name, or nothing.
std::optional<ToolSpec> ContractMCPToolSpec(std::string_view name);

// "user_only" for a path (trimmed) under /open-apis/contract/v1/mcp/, else "any".
openplatform::IdentityPolicy IdentityPolicyForPath(std::string_view path);

}  // namespace tolvane::openplatform
