/*
 * Implements List and Get for any master-data resource, reading paths, tool names and words from
 * the MasterDataResource it points to. Each method builds both a REST call and a tool call and
 * lets RouteByIdentity choose one by the request's identity. Operation names and error texts come
 * from the resource through fmt. For vendors these are "mdm vendor list" and "vendor list spec is
 * not configured". Get checks the id once, before routing, and both routes use the same escaped
 * segment.
 */
#include "openplatform/masterdata.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/text.h"

namespace tolvane::openplatform {

// Only the resource's address is kept, which is why the resource must outlive the service.
MasterDataService::MasterDataService(const MasterDataResource& resource,
                                     std::shared_ptr<const Client> client)
    : resource_(&resource), client_(std::move(client)) {}

CallResult MasterDataService::List(const RequestContext& rc, const ListOptions& options) const {
  const MasterDataResource& r = *resource_;
  // The list's name filter is sent under the resource's own key, for example "vendor" or
  // "legalEntity".
  base::Query query = ListQuery(std::string(r.name_key), options);
  return RouteByIdentity(
      rc, fmt::format("{} list", r.operation),
      [&] {
        return CallRest(*client_, rc, {"GET", std::string(r.list_path), query});
      },
      [&] {
        // The last argument is the error text for when the tool's spec is not configured. It names
        // the resource's noun.
        return CallTool(*client_, rc, {std::string(r.list_tool), {}, query},
                        fmt::format("{} list spec is not configured", r.noun));
      });
}

CallResult MasterDataService::Get(const RequestContext& rc, std::string_view id) const {
  const MasterDataResource& r = *resource_;
  // The label becomes, for example, "legal entity id" in the error for a blank id.
  auto segment = PathSegment(fmt::format("{} id", r.noun), id);
  if (!segment) return FailedCall(segment.error());
  return RouteByIdentity(
      rc, fmt::format("{} get", r.operation),
      [&] {
        base::Query query;
        // The query holds the trimmed id as given, not the escaped segment used in the path. For
        // legal entities, an id " le 1 " becomes path segment "le%201" (escaped) and
        // legal_entity_id="le 1".
        if (r.id_in_query) query[std::string(r.id_key)] = {std::string(base::TrimSpace(id))};
        return CallRest(*client_, rc,
                        {"GET", fmt::format("{}/{}", r.item_path, *segment), std::move(query)});
      },
      [&] {
        // "{{{}}}" formats to the id key in braces, such as "{vendor_id}", which is the
        // placeholder the get tool substitutes.
        return CallTool(*client_, rc,
                        {std::string(r.get_tool), {{fmt::format("{{{}}}", r.id_key), *segment}}},
                        fmt::format("{} detail spec is not configured", r.noun));
      });
}

}  // namespace tolvane::openplatform
