#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "openplatform/client.h"
#include "openplatform/route.h"

namespace tolvane::mdmvendor {

// A page of vendors: Name is sent as "vendor".
using ListOptions = openplatform::ListOptions;

// Vendors. As bot the master-data paths under /open-apis/mdm/v1/, as user the contract tools
// "get-vendors" and "get-vendor-detail"; any other identity is refused before a request. A failed
// argument check sends nothing; otherwise the client's response and error come back unchanged.
class Service {
 public:
  explicit Service(std::shared_ptr<const openplatform::Client> client);

  openplatform::CallResult List(const openplatform::RequestContext& rc,
                                const ListOptions& options) const;
  openplatform::CallResult Get(const openplatform::RequestContext& rc,
                               std::string_view vendor_id) const;

 private:
  std::shared_ptr<const openplatform::Client> client_;
};

Service NewService(std::shared_ptr<const openplatform::Client> client);

}  // namespace tolvane::mdmvendor
