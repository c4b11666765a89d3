/*
 * Tests the contract tool table. Each tool name is looked up by exact match to an independent copy
 * of its spec, with method, path, default query and a user-only identity policy. The test also
 * covers how a spec's Query merges extra values after its defaults, and how IdentityPolicyForPath
 * classifies a path by the tool prefix.
 */
#include "openplatform/toolspecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::openplatform {
namespace {

// The default query most tools carry; the template, enum-value and category tools carry none.
const base::Query kUserIdType = {{"user_id_type", {"user_id"}}};

struct SpecRow {
  std::string name;
  std::string method;
  std::string path;
  base::Query default_query;
};

TEST(ContractToolSpecsTest, EveryToolIsDescribedExactly) {
  const std::string mcp = "/open-apis/contract/v1/mcp/";
  const std::vector<SpecRow> rows = {
      {"search-contracts", "POST", mcp + "contracts/search", kUserIdType},
      {"get-contract-detail", "GET", mcp + "contracts/{contractId}", kUserIdType},
      {"sync-user-groups", "POST", mcp + "contracts/user-groups/sync", kUserIdType},
      {"get-contract-text", "GET", mcp + "contracts/{contractId}/text", kUserIdType},
      {"contract_category.list", "GET", mcp + "contract_categorys", {}},
      {"get-vendors", "GET", mcp + "vendors", kUserIdType},
      {"get-vendor-detail", "GET", mcp + "vendors/{vendor_id}", kUserIdType},
      {"get-legal-entities", "GET", mcp + "legal_entities", kUserIdType},
      {"get-legal-entity-detail", "GET", mcp + "legal_entities/{legal_entity_id}", kUserIdType},
      {"get-field-config", "GET", mcp + "config/config_list", kUserIdType},
      {"create-contracts", "POST", mcp + "contracts", kUserIdType},
      {"list-templates", "GET", mcp + "templates", {}},
      {"get-template-detail", "GET", mcp + "templates/{template_id}", {}},
      {"create-template-instance", "POST", mcp + "template_instances", {}},
      {"get-enum-values", "GET", mcp + "enum_values", {}},
  };
  for (const SpecRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto spec = ContractMCPToolSpec(row.name);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->Name, row.name);
    EXPECT_EQ(spec->Method, row.method);
    EXPECT_EQ(spec->Path, row.path);
    EXPECT_EQ(spec->DefaultQuery, row.default_query);
    // Every tool is user-only by its own spec.
    EXPECT_EQ(spec->IdentityPolicy, kPolicyUserOnly);
    // Every tool path is one the client restricts to the user identity by itself too.
    EXPECT_EQ(IdentityPolicyForPath(spec->Path), kPolicyUserOnly);
  }
}

// Differences in case, surrounding whitespace or separators, and the empty name, all find no tool.
TEST(ContractToolSpecsTest, LookupIsExact) {
  for (const char* name : {"Get-Contract-Detail", " get-contract-detail", "get-contract-detail ",
                           "contract-category.list", "contract_category_list", "", "get"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ContractMCPToolSpec(name).has_value());
  }
}

// Changing one looked-up spec's query or path must not show in an earlier or a later lookup.
TEST(ContractToolSpecsTest, LookupHandsOutIndependentCopies) {
  auto first = ContractMCPToolSpec("get-contract-detail");
  auto second = ContractMCPToolSpec("get-contract-detail");
  ASSERT_TRUE(first && second);
  first->DefaultQuery["user_id_type"].push_back("open_id");
  first->DefaultQuery["extra"] = {"1"};
  first->Path = "/changed";
  EXPECT_EQ(second->DefaultQuery, kUserIdType);
  auto third = ContractMCPToolSpec("get-contract-detail");
  EXPECT_EQ(third->DefaultQuery, kUserIdType);
  EXPECT_EQ(third->Path, "/open-apis/contract/v1/mcp/contracts/{contractId}");

  // A tool with no default query hands out an empty one that may be filled freely too.
  auto templates = ContractMCPToolSpec("list-templates");
  templates->DefaultQuery["page_size"] = {"5"};
  EXPECT_TRUE(ContractMCPToolSpec("list-templates")->DefaultQuery.empty());
}

// Extra keys are added. For a key both sides share, the extra values follow the defaults, e.g.
// user_id_type becomes {user_id, open_id}. Neither the extra query nor the spec's DefaultQuery is
// changed.
TEST(ContractToolSpecsTest, QueryAppendsExtraValuesAfterDefaults) {
  struct Case {
    std::string tool;
    base::Query extra;
    base::Query want;
  };
  const std::vector<Case> cases = {
      {"get-vendors", {}, kUserIdType},
      {"get-vendors",
       {{"page_size", {"20"}}},
       {{"page_size", {"20"}}, {"user_id_type", {"user_id"}}}},
      {"get-vendors", {{"user_id_type", {"open_id"}}}, {{"user_id_type", {"user_id", "open_id"}}}},
      {"list-templates", {{"a", {"1", "2"}}, {"b", {"3"}}}, {{"a", {"1", "2"}}, {"b", {"3"}}}},
      {"list-templates", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    auto spec = ContractMCPToolSpec(c.tool);
    ASSERT_TRUE(spec.has_value());
    const base::Query extra_before = c.extra;
    EXPECT_EQ(spec->Query(c.extra), c.want);
    EXPECT_EQ(c.extra, extra_before);
    EXPECT_EQ(spec->DefaultQuery, ContractMCPToolSpec(c.tool)->DefaultQuery);
  }
}

// Surrounding whitespace is ignored. A path is user-only only if it starts with the tool prefix,
// including its trailing slash and leading slash, in the same case; anything else, including the
// empty path, is "any".
TEST(ContractToolSpecsTest, IdentityPolicyForPath) {
  struct Case {
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/open-apis/contract/v1/mcp/contracts/search", "user_only"},
      {"  /open-apis/contract/v1/mcp/contracts/search\t\n", "user_only"},
      {"/open-apis/contract/v1/mcp/", "user_only"},
      {"/open-apis/contract/v1/mcp", "any"},
      {"/open-apis/contract/v1/contracts/search", "any"},
      {"/open-apis/contract/v1/MCP/contracts", "any"},
      {"open-apis/contract/v1/mcp/contracts", "any"},
      {"", "any"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PolicyName(IdentityPolicyForPath(c.path)), c.want);
  }
}

}  // namespace
}  // namespace tolvane::openplatform
