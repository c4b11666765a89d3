#pragma once

#include <memory>
#include <string_view>

#include "openplatform/client.h"

namespace tolvane::schema {

// The field configuration of a business line. As bot it reads the master-data path, which
// knows only "vendor" and "legalEntity"; as user the "get-field-config" tool, which takes any
// business line unchanged.
class Service {
 public:
  explicit Service(std::shared_ptr<const openplatform::Client> client);

  openplatform::CallResult Fields(const openplatform::RequestContext& rc,
                                  std::string_view biz_line) const;

 private:
  std::shared_ptr<const openplatform::Client> client_;
};

Service NewService(std::shared_ptr<const openplatform::Client> client);

}  // namespace tolvane::schema
