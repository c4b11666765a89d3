/*
 * Builds the legal-entity master-data service around the shared client.
 */
#include "openplatform/entity/service.h"

#include <utility>

namespace tolvane::entity {

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

}  // namespace tolvane::entity
