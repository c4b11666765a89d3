#pragma once

#include <string>
#include <string_view>

namespace tolvane::update {

// Where releases are published: the public npm registry (https, no trailing slash) and the
// package the tool ships as.
inline constexpr std::string_view kRegistryRootURL = "https://registry.npmjs.org";
inline constexpr std::string_view kPackageName = "@varsel/tolvane";

// The package document's URL: the root, "/" and the package name with its "/" written as
// "%2f", as the registry expects for a scoped package.
inline std::string DefaultURL() {
  std::string url(kRegistryRootURL);
  url += '/';
  for (char c : kPackageName) {
    if (c == '/') {
      url += "%2f";
    } else {
      url += c;
    }
  }
  return url;
}

}  // namespace tolvane::update
