/*
 * Reads environment variables through getenv, copying each value; Getenv turns unset into empty,
 * so UserHomeDir fails alike for an empty or unset HOME.
 */
#include "base/env.h"

#include <cstdlib>

namespace tolvane::base {

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string Getenv(const std::string& name) { return LookupEnv(name).value_or(""); }

Result<std::string> UserHomeDir() {
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail("HOME is not set");
  return home;
}

}  // namespace tolvane::base
