#pragma once

// The built-in environment presets of `config add`. The four host names are deployment settings:
// a build sets them through the CMake cache variables of the same names. The defaults lie under
// the reserved .example domain, so an unconfigured build never reaches a real third party.

#include <string>
#include <vector>

#include "base/error.h"

#ifndef TOLVANE_PROD_OPEN_PLATFORM_HOST
#define TOLVANE_PROD_OPEN_PLATFORM_HOST "open.tolvane.example"
#endif
#ifndef TOLVANE_PROD_AUTH_HOST
#define TOLVANE_PROD_AUTH_HOST "auth.tolvane.example"
#endif
#ifndef TOLVANE_DEV_OPEN_PLATFORM_HOST
#define TOLVANE_DEV_OPEN_PLATFORM_HOST "open-dev.tolvane.example"
#endif
#ifndef TOLVANE_DEV_AUTH_HOST
#define TOLVANE_DEV_AUTH_HOST "auth-dev.tolvane.example"
#endif

namespace tolvane::cli {

inline constexpr const char* kProdOpenPlatformHost = TOLVANE_PROD_OPEN_PLATFORM_HOST;
inline constexpr const char* kProdAuthHost = TOLVANE_PROD_AUTH_HOST;
inline constexpr const char* kDevOpenPlatformHost = TOLVANE_DEV_OPEN_PLATFORM_HOST;
inline constexpr const char* kDevAuthHost = TOLVANE_DEV_AUTH_HOST;

// The settings one environment gives a new profile.
struct environmentPreset {
  std::string OpenPlatformBaseURL;
  std::string BotTokenEndpoint;
  std::string ProtectedResourceMetadataURL;
  std::string AuthorizationServerMetadataURL;
  std::string Resource;
  std::string RedirectURL;
  std::vector<std::string> Scopes;
  std::string BusinessType;
  std::string ClientName;
};

// The preset of an open platform host and an authorization server host.
environmentPreset presetForHosts(const std::string& open_platform_host,
                                 const std::string& auth_host);

// A copy of the preset of "prod" or "dev" (exact, case-sensitive); anything else fails with
// "unsupported environment %q; supported environments: prod, dev".
base::Result<environmentPreset> resolveEnvironment(const std::string& name);

// Where `config add` starts discovery: a protected resource's metadata document (its URL from
// the command line, else the preset's), else the preset's authorization server's.
struct discoveryStart {
  bool from_protected_resource = false;
  std::string url;
};
// The start for env's preset and the chosen protected-resource metadata URL (may be empty).
// Fails with "environment %q is missing oauth discovery defaults" when there is neither URL.
base::Result<discoveryStart> chooseDiscoveryStart(const std::string& env,
                                                  const environmentPreset& preset,
                                                  const std::string& protected_resource_url);

}  // namespace tolvane::cli
