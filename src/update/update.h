#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/http.h"
#include "base/log.h"
#include "base/time.h"

namespace tolvane::update {

// The parameters of one check. Blank texts take the defaults noted.
struct Options {
  // Bounds the whole request, the body read included; zero (or less): no limit.
  base::Duration Timeout{0};
  base::http::Client* HTTPClient = nullptr;  // null: the shared default client
  base::Logger* Logger = nullptr;            // null: no records
  std::string URL;                           // blank: DefaultURL(); else used as given
  std::string PackageName;                   // blank: kPackageName; else used as given
  std::string CurrentVersion;                // trimmed before use
  std::string Channel;                       // blank: InferChannel(CurrentVersion)
  std::function<base::Time()> Now;           // empty: the system clock
};

struct Result {
  base::Time CheckedAt;
  std::string PackageName;
  std::string CurrentVersion;
  std::string LatestVersion;
  std::string Channel;
  bool UpdateAvailable = false;
  std::string InstallCommand;
  bool Skipped = false;
  std::string SkipReason;
};

// The record of the last check (update-check.json).
struct Cache {
  base::Time CheckedAt;
  std::string Channel;
  std::string CurrentVersion;
  std::string LatestVersion;
  bool UpdateAvailable = false;
  std::string InstallCommand;
};

// Asks the registry for the channel's dist-tag and compares it with the running version. A
// development or non-semantic running version skips the request: a result with Skipped set.
base::Result<update::Result> Check(const Options& opts);

// "beta" when the version (trimmed, one leading "v" and build metadata dropped) has a
// pre-release part, else "latest".
std::string InferChannel(std::string_view version);

// -1, 0 or 1 as a ranks below, equal to or above b by semantic-version precedence; the first
// parse error otherwise. Only an optional "v" and then letters, digits, ".", "+" and "-" make a
// version; anything else is "invalid semantic version %q".
base::Result<int> CompareSemver(std::string_view a, std::string_view b);

// Whether a cache still answers for this version and channel at now: a positive interval, the
// same version and channel, a set check time no later than now and younger than the interval.
bool CacheFresh(const Cache& cache, const base::Time& now, base::Duration interval,
                std::string_view current_version, std::string_view channel);

// Reads the cache file. A missing file is the zero cache with found false and no error.
base::Result<std::pair<Cache, bool>> LoadCache(const std::string& path);
// Writes the cache file whole (mode 0600), creating its directory with mode 0700.
base::Status SaveCache(const std::string& path, const Cache& cache);
Cache CacheFromResult(const update::Result& result);

// The file's JSON form: two-space indent, final newline; install_command only when set.
std::string EncodeCache(const Cache& cache);
base::Result<Cache> DecodeCache(std::string_view text);

}  // namespace tolvane::update
