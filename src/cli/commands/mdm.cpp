// The `mdm` command group: field configuration, vendors and legal entities, as either identity.

#include <fmt/format.h>

#include "cli/commands/table.h"
#include "openplatform/entity/service.h"
#include "openplatform/mdmvendor/service.h"
#include "openplatform/schema/service.h"

namespace tolvane::cli {

namespace {

// Defines the mdm command tree: a fields list leaf, plus list and get leaves for vendors and legal
// entities, generated from one template. masterDataResource pairs a resource's command words and
// paths with the function that makes its service. List and Get each return a leafSpec whose call
// makes a fresh service from the target's client. All leaves and groups are namespace-scope
// constants, initialized in order of definition, and the groups point at them.
const leafSpec kFieldsList{
    .valueFlags = {"--biz-line"},
    .usage = "tolvane mdm fields list --biz-line <biz-line> [flags]",
    .identityPath = fixedPath("/open-apis/mdm/v1/config/config_list"),
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return schema::NewService(t.client).Fields(t.context, in.parsed.String("--biz-line"));
        },
};

// The vendor and legal-entity resources differ only in their words, paths and service.
template <typename ServiceT, typename ListOptionsT>
struct masterDataResource {
  // The command words ("mdm vendor", its operation) and the bot paths.
  const openplatform::MasterDataResource& resource;
  std::string id_name;  // "vendor-id"
  ServiceT (*service)(std::shared_ptr<const openplatform::Client>);

  leafSpec List() const {
    // The function pointer is copied so that the lambda captures it by value rather than this; the
    // returned leafSpec does not depend on the resource object afterwards.
    auto make = service;
    return leafSpec{
        .valueFlags = {"--name", "--page-size", "--page-token"},
        .usage = fmt::format("tolvane {} list [flags]", resource.operation),
        .checks = {intOption("--page-size")},
        .identityPath = fixedPath(std::string(resource.list_path)),
        .call =
            [make](const openPlatformTarget& t, const leafInput& in) {
              // The designated initializers compile only if both ListOptions types have Name,
              // PageSize and PageToken members, in this order.
              ListOptionsT options{.Name = in.parsed.String("--name"),
                                   .PageSize = in.Int("--page-size"),
                                   .PageToken = in.parsed.String("--page-token")};
              return make(t.client).List(t.context, options);
            },
    };
  }

  leafSpec Get() const {
    auto make = service;
    // A slash is added after item_path so the positional follows as its own path segment. The
    // usage shows id_name in angle brackets, e.g. get <vendor-id> for the vendor.
    return leafSpec{
        .positionals = 1,
        .usage = fmt::format("tolvane {} get <{}> [flags]", resource.operation, id_name),
        .identityPath = pathWithPositional(fmt::format("{}/", resource.item_path)),
        .call = [make](
                    const openPlatformTarget& t,
                    const leafInput& in) { return make(t.client).Get(t.context, in.positional); },
    };
  }
};

const masterDataResource<mdmvendor::Service, mdmvendor::ListOptions> kVendor{
    mdmvendor::kResource, "vendor-id", mdmvendor::NewService};
const masterDataResource<entity::Service, entity::ListOptions> kLegal{
    entity::kResource, "legal-entity-id", entity::NewService};

// These must come after kVendor and kLegal, because within one file namespace-scope objects are
// initialized in order of definition.
const leafSpec kVendorList = kVendor.List();
const leafSpec kVendorGet = kVendor.Get();
const leafSpec kLegalList = kLegal.List();
const leafSpec kLegalGet = kLegal.Get();

const commandGroup kFields{"mdm fields", "subcommand", {{.word = "list", .leaf = &kFieldsList}}};
const commandGroup kVendorGroup{
    "mdm vendor",
    "subcommand",
    {{.word = "get", .leaf = &kVendorGet}, {.word = "list", .leaf = &kVendorList}}};
const commandGroup kLegalGroup{
    "mdm legal",
    "subcommand",
    {{.word = "get", .leaf = &kLegalGet}, {.word = "list", .leaf = &kLegalList}}};

}  // namespace

const commandGroup& mdmCommands() {
  static const commandGroup group{"mdm",
                                  "resource",
                                  {{.word = "legal", .group = &kLegalGroup},
                                   {.word = "fields", .group = &kFields},
                                   {.word = "vendor", .group = &kVendorGroup}}};
  return group;
}

}  // namespace tolvane::cli
