/*
 * Builds the built-in environment presets from host names and picks where OAuth discovery starts.
 * resolveEnvironment maps "prod" or "dev" to its host pair, and presetForHosts derives every URL
 * from those two hosts. chooseDiscoveryStart then prefers a given protected-resource URL over the
 * preset's authorization server metadata URL.
 */
#include "cli/presets.h"

#include "base/text.h"

namespace tolvane::cli {

environmentPreset presetForHosts(const std::string& open_platform_host,
                                 const std::string& auth_host) {
  const std::string base_url = "https://" + open_platform_host;
  // ProtectedResourceMetadataURL and Resource stay empty, so discovery starts at the authorization
  // server unless a protected-resource URL is given.
  return environmentPreset{
      .OpenPlatformBaseURL = base_url,
      .BotTokenEndpoint = base_url + "/open-apis/auth/v3/tenant_access_token/internal",
      .ProtectedResourceMetadataURL = "",
      .AuthorizationServerMetadataURL =
          "https://" + auth_host + "/.well-known/oauth-authorization-server/contract",
      .Resource = "",
      .RedirectURL = "http://127.0.0.1:8000/callback",
      .Scopes = {"cli:tools", "cli:resources"},
      .BusinessType = "contract",
      .ClientName = "tolvane",
  };
}

base::Result<environmentPreset> resolveEnvironment(const std::string& name) {
  // The name is checked first, so the final branch can treat anything that is not "prod" as "dev".
  if (name != "prod" && name != "dev") {
    return base::Fail(base::Errorf("unsupported environment {}; supported environments: prod, dev",
                                   base::Quote(name)));
  }
  if (name == "prod") return presetForHosts(kProdOpenPlatformHost, kProdAuthHost);
  return presetForHosts(kDevOpenPlatformHost, kDevAuthHost);
}

base::Result<discoveryStart> chooseDiscoveryStart(const std::string& env,
                                                  const environmentPreset& preset,
                                                  const std::string& protected_resource_url) {
  // A non-empty URL wins whatever the preset holds.
  if (!protected_resource_url.empty()) {
    return discoveryStart{.from_protected_resource = true, .url = protected_resource_url};
  }
  if (!preset.AuthorizationServerMetadataURL.empty()) {
    return discoveryStart{.from_protected_resource = false,
                          .url = preset.AuthorizationServerMetadataURL};
  }
  // Reached only for a preset whose authorization server URL is empty, which presetForHosts never
  // builds.
  return base::Fail(
      base::Errorf("environment {} is missing oauth discovery defaults", base::Quote(env)));
}

}  // namespace tolvane::cli
