#include "openplatform/mdmvendor/service.h"

#include <utility>

#include "openplatform/route.h"

namespace tolvane::mdmvendor {
namespace {

using openplatform::CallResult;
using openplatform::FailedCall;
using openplatform::RequestContext;

constexpr std::string_view kBotPath = "/open-apis/mdm/v1/vendors";

}  // namespace

Service::Service(std::shared_ptr<const openplatform::Client> client) : client_(std::move(client)) {}

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

CallResult Service::List(const RequestContext& rc, const ListOptions& options) const {
  base::Query query = openplatform::ListQuery("vendor", options);
  return openplatform::RouteByIdentity(
      rc, "mdm vendor list",
      [&] {
        return openplatform::CallRest(*client_, rc, {"GET", std::string(kBotPath), query});
      },
      [&] {
        return openplatform::CallTool(*client_, rc, {"get-vendors", {}, query},
                                      "vendor list spec is not configured");
      });
}

CallResult Service::Get(const RequestContext& rc, std::string_view vendor_id) const {
  auto segment = openplatform::PathSegment("vendor id", vendor_id);
  if (!segment) return FailedCall(segment.error());
  return openplatform::RouteByIdentity(
      rc, "mdm vendor get",
      [&] {
        return openplatform::CallRest(*client_, rc,
                                      {"GET", std::string(kBotPath) + "/" + *segment});
      },
      [&] {
        return openplatform::CallTool(*client_, rc,
                                      {"get-vendor-detail", {{"{vendor_id}", *segment}}},
                                      "vendor detail spec is not configured");
      });
}

}  // namespace tolvane::mdmvendor
