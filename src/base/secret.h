#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvane::base {

// What a secret is shown as wherever a text would otherwise carry it.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// text with every occurrence of secret replaced by kRedacted; an empty secret changes nothing.
std::string MaskSecret(std::string_view text, std::string_view secret);
// The error unchanged when its text does not carry the secret; otherwise an error of the masked
// text alone (its causes, which carry the secret too, are dropped).
Error MaskSecret(const Error& error, std::string_view secret);

}  // namespace tolvane::base
