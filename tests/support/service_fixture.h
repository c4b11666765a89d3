#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/http.h"
#include "fakes/fake_platform.h"
#include "openplatform/client.h"

namespace tolvane::support {

// An API service's world: a fake open platform on 127.0.0.1 and a real client over the default
// transport; As gives the request context of an identity with the token "tok".
class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture() : client_(openplatform::New(&base::http::DefaultClient(), nullptr)) {}

  openplatform::RequestContext As(const std::string& identity) const {
    openplatform::RequestContext rc;
    rc.Identity = identity;
    rc.BaseURL = fake_.BaseURL();
    rc.AccessToken = "tok";
    return rc;
  }

  fakes::FakePlatform fake_;
  std::shared_ptr<openplatform::Client> client_;
};

}  // namespace tolvane::support
