// Serves the fake open platform on 127.0.0.1 until SIGTERM/SIGINT or until standard input
// closes, for benchmarks and manual runs.
//
//   fake_platform [--port N] [--default-status N] [--default-body TEXT] [--download-bytes N]
//                 [--answer-bytes N [--answer-keys K]]
//
// --answer-bytes makes the default answer a generated JSON body of about N bytes (an envelope of
// varied records; with --answer-keys, a list of flat records with about K keys each), which
// jq reads too, for rendering benchmarks.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/big_answer.h"
#include "fakes/fake_platform.h"

namespace {

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "fake_platform: %s\nusage: fake_platform [--port N] [--default-status N] "
               "[--default-body TEXT] [--download-bytes N] [--answer-bytes N [--answer-keys K]]\n",
               why);
  return 2;
}

// Standard input counts as a lifeline only when something can close it: a pipe, a socket or a
// terminal. /dev/null (a background job's usual stdin) would end the server at once.
bool WatchStdin() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(STDIN_FILENO);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  tolvane::fakes::ScriptedResponse fallback;
  std::size_t download_bytes = 0;
  std::size_t answer_bytes = 0;
  std::size_t answer_keys = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--port" && name != "--default-status" && name != "--default-body" &&
        name != "--download-bytes" && name != "--answer-bytes" && name != "--answer-keys") {
      return Usage(("unknown option " + std::string(arg)).c_str());
    }
    if (!value) {
      if (i + 1 >= argc) return Usage(("missing value for " + std::string(name)).c_str());
      value = argv[++i];
    }
    bool ok = true;
    if (name == "--port") {
      ok = ParseNumber(*value, port) && port >= 0 && port <= 65535;
    } else if (name == "--default-status") {
      ok = ParseNumber(*value, fallback.status) && fallback.status >= 100 && fallback.status <= 999;
    } else if (name == "--default-body") {
      fallback.body = std::string(*value);
    } else if (name == "--download-bytes") {
      ok = ParseNumber(*value, download_bytes);
    } else if (name == "--answer-bytes") {
      ok = ParseNumber(*value, answer_bytes);
    } else {
      ok = ParseNumber(*value, answer_keys);
    }
    if (!ok) return Usage(("invalid value for " + std::string(name)).c_str());
  }

  // Blocked before any thread starts, so only the signalfd below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  int sig_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (sig_fd < 0) {
    std::perror("fake_platform: signalfd");
    return 1;
  }

  try {
    tolvane::fakes::FakePlatform fake(port);
    // Benchmarks push hundreds of MiB through; keep only the size of such bodies.
    fake.SetMaxRecordedBody(1 << 20);
    if (answer_bytes > 0) {
      fallback.body = tolvane::fakes::GenerateAnswer(
          {.bytes = answer_bytes, .keys_per_record = answer_keys, .lone_high_surrogates = false});
    }
    fake.SetDefault(fallback);
    if (download_bytes > 0) {
      tolvane::fakes::ScriptedResponse download;
      download.content_type = "application/octet-stream";
      download.body.clear();
      download.stream_bytes = download_bytes;
      fake.RoutePrefix("GET", "/open-apis/contract/v1/files/", download);
    }
    std::printf("listening on %s\n", fake.BaseURL().c_str());
    std::fflush(stdout);

    bool watch_stdin = WatchStdin();
    for (;;) {
      pollfd fds[2] = {{sig_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      int rc = ::poll(fds, watch_stdin ? 2 : 1, -1);
      if (rc < 0) continue;
      if (fds[0].revents != 0) break;
      if (watch_stdin && fds[1].revents != 0) {
        char buf[4096];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_platform: %s\n", e.what());
    return 1;
  }
  return 0;
}
