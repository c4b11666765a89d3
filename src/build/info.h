#pragma once

#include <string>
#include <string_view>

namespace tolvane::build {

// Fixed when the program is built; empty in a build that sets none.
extern const char* const Version;
extern const char* const Commit;
extern const char* const Date;

// The running program and the build it came from.
struct Info {
  std::string Name;
  std::string Version;
  std::string Commit;
  std::string Date;

  // "%s version %s (commit %s, built %s)", empty fields shown as "dev", "unknown", "unknown".
  std::string String() const;
};

// The value unless it is empty (blanks count as set), else the fallback.
std::string defaultString(std::string_view value, std::string_view fallback);

// Name "tolvane" and the build-time texts with their fallbacks.
Info Current();

}  // namespace tolvane::build
