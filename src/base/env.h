#pragma once

#include <optional>
#include <string>

namespace tolvane::base {

// The process environment's value of name, or nothing when it is not set.
std::optional<std::string> LookupEnv(const std::string& name);
// The value of name, or the empty text when it is not set.
std::string Getenv(const std::string& name);

}  // namespace tolvane::base
