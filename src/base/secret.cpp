#include "base/secret.h"

namespace tolvane::base {

std::string MaskSecret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(secret); at != std::string_view::npos;
       at = text.find(secret, from)) {
    out.append(text.substr(from, at - from));
    out.append(kRedacted);
    from = at + secret.size();
  }
  out.append(text.substr(from));
  return out;
}

Error MaskSecret(const Error& error, std::string_view secret) {
  if (secret.empty() || error.text().find(secret) == std::string::npos) return error;
  return Error(MaskSecret(error.text(), secret));
}

}  // namespace tolvane::base
