/*
 * Builds the vendor master-data service around the shared open platform client.
 */
#include "openplatform/mdmvendor/service.h"

#include <utility>

namespace tolvane::mdmvendor {

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

}  // namespace tolvane::mdmvendor
