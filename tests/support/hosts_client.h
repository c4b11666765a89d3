#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/http.h"

namespace tolvane::support {

// An HTTP client that reaches the https hosts it is given on a fake server on 127.0.0.1, as an
// entry in the hosts file would: a test runs what the program does with the URLs built into it
// (the environment presets) with nothing leaving the machine. The program sees and checks the
// URL it asked for; every other URL goes to the next client unchanged.
class HostsClient : public base::http::Client {
 public:
  explicit HostsClient(base::http::Client& next = base::http::DefaultClient()) : next_(next) {}

  // Requests to "https://<host>" followed by a path, a query or nothing go to base
  // ("http://127.0.0.1:PORT") followed by the same.
  void Map(const std::string& host, const std::string& base);

  std::expected<void, base::http::SendError> Send(const base::http::Request& request,
                                                  base::http::ResponseSink& sink) override;

 private:
  base::http::Client& next_;
  std::mutex mu_;
  std::map<std::string, std::string> hosts_;
};

}  // namespace tolvane::support
