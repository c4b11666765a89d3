#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvane::base {

// Fills buf from the kernel's cryptographically secure random source.
Status RandomBytes(void* buf, std::size_t len);

// The SHA-256 digest of data.
std::array<unsigned char, 32> Sha256(std::string_view data);

// The URL-safe base64 alphabet, without padding.
std::string Base64URL(std::string_view bytes);

}  // namespace tolvane::base
