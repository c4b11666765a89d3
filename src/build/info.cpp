/*
 * Turns the build-time macro texts into the program's version line; a macro left undefined becomes
 * an empty string, which defaultString later replaces with "dev" or "unknown".
 */
#include "build/info.h"

#include <fmt/format.h>

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION ""
#endif
#ifndef TOLVANE_COMMIT
#define TOLVANE_COMMIT ""
#endif
#ifndef TOLVANE_BUILD_DATE
#define TOLVANE_BUILD_DATE ""
#endif

namespace tolvane::build {

const char* const Version = TOLVANE_VERSION;
const char* const Commit = TOLVANE_COMMIT;
const char* const Date = TOLVANE_BUILD_DATE;

std::string defaultString(std::string_view value, std::string_view fallback) {
  return std::string(value.empty() ? fallback : value);
}

// Unqualified Version, Commit and Date name this Info's own fields, not the namespace constants;
// Current has already applied the fallbacks, so here they matter only for an Info built with empty
// fields.
std::string Info::String() const {
  return fmt::format("{} version {} (commit {}, built {})", Name, defaultString(Version, "dev"),
                     defaultString(Commit, "unknown"), defaultString(Date, "unknown"));
}

Info Current() {
  return Info{"tolvane", defaultString(build::Version, "dev"),
              defaultString(build::Commit, "unknown"), defaultString(build::Date, "unknown")};
}

}  // namespace tolvane::build
