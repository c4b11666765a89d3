#include "cli/presets.h"

#include <utility>

#include "base/text.h"

namespace tolvane::cli {

namespace {

std::optional<std::map<std::string, environmentPreset>>& presetOverride() {
  static std::optional<std::map<std::string, environmentPreset>> presets;
  return presets;
}

}  // namespace

environmentPreset presetForHosts(const std::string& open_platform_host,
                                 const std::string& auth_host) {
  const std::string base_url = "https://" + open_platform_host;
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
  if (name != "prod" && name != "dev") {
    return base::Fail(base::Errorf("unsupported environment {}; supported environments: prod, dev",
                                   base::Quote(name)));
  }
  if (const auto& presets = presetOverride(); presets) {
    if (auto it = presets->find(name); it != presets->end()) return it->second;
  }
  if (name == "prod") return presetForHosts(kProdOpenPlatformHost, kProdAuthHost);
  return presetForHosts(kDevOpenPlatformHost, kDevAuthHost);
}

presetOverrideForTesting::presetOverrideForTesting(std::map<std::string, environmentPreset> presets)
    : previous_(std::exchange(presetOverride(), std::move(presets))) {}

presetOverrideForTesting::~presetOverrideForTesting() { presetOverride() = std::move(previous_); }

}  // namespace tolvane::cli
