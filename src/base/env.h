#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace tolvane::base {

// The process environment's value of name, or nothing when it is not set.
std::optional<std::string> LookupEnv(const std::string& name);
// The value of name, or the empty text when it is not set.
std::string Getenv(const std::string& name);
// The user's home directory: $HOME; "HOME is not set" when it is unset or empty.
Result<std::string> UserHomeDir();

}  // namespace tolvane::base
