#include "openplatform/entity/service.h"

#include <utility>

#include "base/text.h"
#include "openplatform/route.h"

namespace tolvane::entity {
namespace {

using openplatform::CallResult;
using openplatform::FailedCall;
using openplatform::RequestContext;

constexpr std::string_view kBotPath = "/open-apis/mdm/v1/legal_entities";

}  // namespace

Service::Service(std::shared_ptr<const openplatform::Client> client) : client_(std::move(client)) {}

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

CallResult Service::List(const RequestContext& rc, const ListOptions& options) const {
  base::Query query = openplatform::ListQuery("legalEntity", options);
  return openplatform::RouteByIdentity(
      rc, "mdm legal list",
      [&] {
        return openplatform::CallRest(*client_, rc,
                                      {"GET", std::string(kBotPath) + "/list_all", query});
      },
      [&] {
        return openplatform::CallTool(*client_, rc, {"get-legal-entities", {}, query},
                                      "legal entity list spec is not configured");
      });
}

CallResult Service::Get(const RequestContext& rc, std::string_view legal_entity_id) const {
  auto segment = openplatform::PathSegment("legal entity id", legal_entity_id);
  if (!segment) return FailedCall(segment.error());
  return openplatform::RouteByIdentity(
      rc, "mdm legal get",
      [&] {
        // The master-data path wants the id in the query as well, unescaped there.
        base::Query query{{"legal_entity_id", {std::string(base::TrimSpace(legal_entity_id))}}};
        return openplatform::CallRest(
            *client_, rc, {"GET", std::string(kBotPath) + "/" + *segment, std::move(query)});
      },
      [&] {
        return openplatform::CallTool(
            *client_, rc, {"get-legal-entity-detail", {{"{legal_entity_id}", *segment}}},
            "legal entity detail spec is not configured");
      });
}

}  // namespace tolvane::entity
