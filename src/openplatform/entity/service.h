#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "openplatform/client.h"
#include "openplatform/route.h"

namespace tolvane::entity {

// A page of legal entities: Name is sent as "legalEntity".
using ListOptions = openplatform::ListOptions;

// Legal entities. As bot the master-data paths under /open-apis/mdm/v1/, as user the contract
// tools "get-legal-entities" and "get-legal-entity-detail"; any other identity is refused before
// a request. A failed argument check sends nothing; otherwise the client's response and error
// come back unchanged.
class Service {
 public:
  explicit Service(std::shared_ptr<const openplatform::Client> client);

  openplatform::CallResult List(const openplatform::RequestContext& rc,
                                const ListOptions& options) const;
  openplatform::CallResult Get(const openplatform::RequestContext& rc,
                               std::string_view legal_entity_id) const;

 private:
  std::shared_ptr<const openplatform::Client> client_;
};

Service NewService(std::shared_ptr<const openplatform::Client> client);

}  // namespace tolvane::entity
