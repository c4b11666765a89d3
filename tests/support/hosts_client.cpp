/*
 * Rewrites requests for mapped https hosts to their local base URLs. It checks the URL the program
 * asked for against the request's own admit rule, then hands the request to the next client.
 */
#include "support/hosts_client.h"

#include <string_view>

namespace tolvane::support {

void HostsClient::Map(const std::string& host, const std::string& base) {
  std::lock_guard lock(mu_);
  hosts_[host] = base;
}

std::expected<void, base::http::SendError> HostsClient::Send(const base::http::Request& request,
                                                             base::http::ResponseSink& sink) {
  base::http::Request mapped = request;
  {
    std::lock_guard lock(mu_);
    for (const auto& [host, base] : hosts_) {
      const std::string origin = "https://" + host;
      if (!request.url.starts_with(origin)) continue;
      const std::string_view rest = std::string_view(request.url).substr(origin.size());
      if (!rest.empty() && rest.front() != '/' && rest.front() != '?') continue;
      mapped.url = base + std::string(rest);
      break;
    }
  }
  // The program's own rule judges the URL it asked for before anything is sent.
  if (mapped.url != request.url && request.admit) {
    auto url = base::Url::Parse(request.url);
    if (!url)
      return std::unexpected(base::http::SendError{base::http::FailureStage::kBuild, url.error()});
    if (auto st = request.admit(*url); !st) {
      return std::unexpected(base::http::SendError{base::http::FailureStage::kBuild, st.error()});
    }
  }
  // Sent after the lock is released, so a slow request does not hold up Map or other Sends.
  return next_.Send(mapped, sink);
}

}  // namespace tolvane::support
