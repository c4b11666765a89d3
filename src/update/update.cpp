/*
 * Checks the npm registry for a newer release of the running version and keeps the last answer in
 * a small JSON cache file. Check trims the running version and picks the channel, either as given
 * or inferred from a pre-release part. It skips the request for dev, unknown or non-semantic
 * versions. Otherwise it fetches the package document, reads its dist-tags map and compares that
 * tag's version with the running one by semantic-version precedence. CacheFromResult turns a
 * finished Result into a Cache, which SaveCache and LoadCache store and read through EncodeCache
 * and DecodeCache. CacheFresh decides whether a loaded cache can stand in for a new check of the
 * same version and channel.
 */
#include "update/update.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/numbers.h"
#include "base/text.h"
#include "update/registry.h"

namespace tolvane::update {

namespace json = base::json;

namespace {

// The registry's package document can be large; only its head is read.
constexpr std::size_t kMaxBodyBytes = 1 << 20;
// How much of an error reply goes into the error text.
constexpr std::size_t kStatusSnippetBytes = 512;

// A parsed version holds the three numeric fields and the dot-separated pre-release identifiers,
// kept as text; build metadata is not kept.
struct semver {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  std::vector<std::string> prerelease;
};

// Splits at every separator and keeps empty pieces: "1..2" gives "1", "", "2", and an empty input
// gives one empty piece, so callers see a blank field rather than a missing one.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Only ASCII letters, digits and the three separators pass; any other byte, a space inside the
// text included, fails the whole version.
bool IsVersionChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '+' || c == '-';
}

base::Error invalidSemver(std::string_view text) {
  return base::Errorf("invalid semantic version {}", base::Quote(text));
}

// Trace for "v1.2.3-rc.1+b7": the character pass checks "1.2.3-rc.1+b7"; s drops the "v" and then
// "+b7"; the dash at index 5 gives core "1.2.3" and pre-release {"rc", "1"}; the core splits into
// three parts read as 1, 2 and 3.
base::Result<semver> parseSemver(std::string_view text) {
  // A version comes from the registry and is printed as it is: only an optional "v" and then
  // letters, digits and the separators count, so no control character or forged line gets
  // through as a version.
  std::string_view plain = base::TrimSpace(text);
  if (plain.starts_with('v')) plain.remove_prefix(1);
  for (char c : plain) {
    if (!IsVersionChar(c)) return base::Fail(invalidSemver(text));
  }

  std::string_view s = text;
  if (s.starts_with('v')) s.remove_prefix(1);
  s = base::TrimSpace(s);
  // Text that is empty or just "v" passes the character check with nothing left, so this is where
  // it fails.
  if (s.empty()) return base::Fail("empty semantic version");
  s = s.substr(0, s.find('+'));  // build metadata plays no part in precedence

  semver v;
  std::string_view core = s;
  // Only the first "-" splits, and later dashes stay inside identifiers, so "1.0.0-a-b" has the
  // single pre-release identifier "a-b".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    for (std::string_view id : Split(s.substr(dash + 1), '.')) v.prerelease.emplace_back(id);
  }
  std::vector<std::string_view> parts = Split(core, '.');
  if (parts.size() != 3) return base::Fail(invalidSemver(text));
  std::int64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) return base::Fail(invalidSemver(text));
    // A part that does not read as a number fails with that parse error wrapped under the same
    // message, so the cause stays visible.
    auto n = base::ParseInt(parts[i]);
    if (!n) {
      return base::Fail(base::Error::Wrap(
          fmt::format("invalid semantic version {}", base::Quote(text)), n.error()));
    }
    *fields[i] = *n;
  }
  return v;
}

// When both identifiers read as integers they compare by value, so "10" ranks above "9". A numeric
// one ranks below a non-numeric one. Two non-numeric ones compare byte by byte, so "alpha" <
// "beta" and "Z" < "a".
int comparePrereleaseIdentifier(const std::string& a, const std::string& b) {
  auto na = base::ParseInt(a);
  auto nb = base::ParseInt(b);
  if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
  if (na) return -1;
  if (nb) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int comparePrerelease(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 0;
  // A release ranks above its own pre-releases.
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  // The first differing identifier decides. When one list is a prefix of the other, the longer
  // ranks higher, so "1.0.0-alpha" < "1.0.0-alpha.1".
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = comparePrereleaseIdentifier(a[i], b[i]); c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The version is trimmed and lowered before the test, so " Dev " also skips, and an empty version
// skips too.
bool shouldSkipVersion(std::string_view version) {
  std::string v = base::AsciiLower(base::TrimSpace(version));
  return v.empty() || v == "dev" || v == "unknown";
}

// A set Now fixes the check time, and that same value is stamped on the Result and from there on
// the cache.
base::Time optionNow(const Options& opts) { return opts.Now ? opts.Now() : base::Time::Now(); }

// Only the blank test trims; a non-blank value comes back untrimmed, surrounding spaces and all.
std::string OrDefault(const std::string& value, std::string_view fallback) {
  return base::TrimSpace(value).empty() ? std::string(fallback) : value;
}

// The transport counts in milliseconds: a bound below one is rounded up, not dropped.
std::chrono::milliseconds TimeoutMillis(base::Duration d) {
  // Zero or negative becomes 0 ms, which Options treats as no limit; otherwise 1.2 ms becomes 2 ms
  // and 0.3 ms becomes 1 ms.
  if (d <= base::Duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(d);
}

// The "dist-tags" map of a package document; every other key is ignored, null reads as empty.
base::Result<std::map<std::string, std::string>> DecodeDistTags(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return base::Fail(doc.error());
  auto fail = [](base::Error cause) {
    return base::Fail(base::Error::Wrap("npm package document", std::move(cause)));
  };
  std::map<std::string, std::string> tags;
  auto record = json::RecordObject(*doc);
  if (!record) return fail(record.error());
  // A null document counts as having no dist-tags, so the empty map leads Check to its missing-tag
  // error rather than a decode error.
  if (*record == nullptr) return tags;
  if (auto st = json::ReadField(**record, "dist-tags", tags); !st) return fail(st.error());
  return tags;
}

}  // namespace

std::string InferChannel(std::string_view version) {
  std::string_view v = base::TrimSpace(version);
  if (v.starts_with('v')) v.remove_prefix(1);
  // Build metadata may hold a "-" ("1.0.0+build-7") without making a pre-release.
  v = v.substr(0, v.find('+'));
  // For example, "v2.0.0-rc.1" gives "beta" and "2.0.0" gives "latest".
  return v.find('-') != std::string_view::npos ? "beta" : "latest";
}

// Both sides are parsed before any comparison, so an invalid b fails even when the majors differ.
// Major, minor and patch decide before the pre-release parts: 1.10.0 > 1.9.5, and 1.0.0 >
// 1.0.0-rc.1.
base::Result<int> CompareSemver(std::string_view a, std::string_view b) {
  auto va = parseSemver(a);
  if (!va) return base::Fail(va.error());
  auto vb = parseSemver(b);
  if (!vb) return base::Fail(vb.error());
  for (auto [x, y] : {std::pair{va->major, vb->major}, std::pair{va->minor, vb->minor},
                      std::pair{va->patch, vb->patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  return comparePrerelease(va->prerelease, vb->prerelease);
}

// Skips return a Result with Skipped set and no error, with the time, package, version and channel
// fields already filled. Every failure after the skips is logged and also returned as the error.
base::Result<update::Result> Check(const Options& opts) {
  base::LoggerOrQuiet logger(opts.Logger);
  base::Logger& log = *logger;
  const base::Time checked_at = optionNow(opts);
  const std::string package = OrDefault(opts.PackageName, kPackageName);
  const std::string current(base::TrimSpace(opts.CurrentVersion));
  // The channel is inferred from the trimmed version only when opts.Channel is blank.
  const std::string inferred = InferChannel(current);
  const std::string channel = OrDefault(opts.Channel, inferred);

  update::Result result;
  result.CheckedAt = checked_at;
  result.PackageName = package;
  result.CurrentVersion = current;
  result.Channel = channel;

  log.Info("update check started", {{"package", package},
                                    {"current_version", current.empty() ? "<empty>" : current},
                                    {"channel", channel}});

  // Dev and unknown versions are caught before parsing, so they skip with their own reason instead
  // of the non-semantic one.
  if (shouldSkipVersion(current)) {
    result.Skipped = true;
    result.SkipReason = "current version is dev/unknown; skip remote update check";
    log.Info("update check skipped", {{"reason", result.SkipReason}});
    return result;
  }
  if (!parseSemver(current)) {
    result.Skipped = true;
    result.SkipReason = "current version is not semantic version; skip remote update check";
    log.Info("update check skipped", {{"reason", result.SkipReason}, {"current_version", current}});
    return result;
  }

  base::http::Request request;
  request.method = "GET";
  // A non-blank URL is sent exactly as given, without trimming.
  request.url = base::TrimSpace(opts.URL).empty() ? DefaultURL() : opts.URL;
  request.headers.Set("Accept", "application/json");
  request.timeout = TimeoutMillis(opts.Timeout);
  base::http::Client& client =
      opts.HTTPClient != nullptr ? *opts.HTTPClient : base::http::DefaultClient();

  auto fetched = base::http::Fetch(client, request, kMaxBodyBytes);
  if (!fetched) {
    base::http::SendError& failure = fetched.error();
    // Each fetch stage gets its own log message, and the two body stages log the status code
    // rather than the URL. Whatever the stage, the caller receives the underlying error.
    switch (failure.stage) {
      case base::http::FailureStage::kBuild:
        log.Error("build update check request failed",
                  {{"registry_url", request.url}, {"error", failure.error.text()}});
        break;
      case base::http::FailureStage::kSink:
      case base::http::FailureStage::kBody:
        log.Error("read update check response failed",
                  {{"status_code", failure.status}, {"error", failure.error.text()}});
        break;
      case base::http::FailureStage::kRequest:
      case base::http::FailureStage::kTransport:
        log.Error("send update check request failed",
                  {{"registry_url", request.url}, {"error", failure.error.text()}});
        break;
    }
    return base::Fail(std::move(failure.error));
  }

  const base::http::BufferedResponse& response = *fetched;
  // The error text carries at most kStatusSnippetBytes of the reply, passed through the logger's
  // secret mask, with "..." as the cut marker.
  if (!base::http::IsSuccess(response.status)) {
    base::Error error(
        base::http::StatusErrorText("npm registry returned status", response.status,
                                    base::http::ErrorBodyText(response.body, kStatusSnippetBytes,
                                                              *log.secrets().Mask(), "...")));
    log.Error("update check registry status failed",
              {{"status_code", response.status}, {"error", error.text()}});
    return base::Fail(std::move(error));
  }

  auto tags = DecodeDistTags(response.body);
  if (!tags) {
    log.Error("decode update check response failed", {{"error", tags.error().text()}});
    return base::Fail(tags.error());
  }

  std::string latest;
  // A missing tag and a tag whose value is blank both leave latest empty and end in the same
  // error.
  if (auto it = tags->find(channel); it != tags->end()) latest = base::TrimSpace(it->second);
  if (latest.empty()) {
    base::Error error =
        base::Errorf("npm dist-tag {} not found for {}", base::Quote(channel), package);
    log.Error("update check dist-tag missing",
              {{"package", package}, {"channel", channel}, {"error", error.text()}});
    return base::Fail(std::move(error));
  }

  // current already parsed above, so a failure here comes from the registry's version, for example
  // one holding characters outside the allowed set.
  auto order = CompareSemver(current, latest);
  if (!order) {
    log.Error("compare update versions failed", {{"current_version", current},
                                                 {"latest_version", latest},
                                                 {"error", order.error().text()}});
    return base::Fail(order.error());
  }

  result.LatestVersion = latest;
  // Only a strictly newer registry version counts: an equal version, or a running version ahead of
  // the tag, gives false.
  result.UpdateAvailable = *order < 0;
  // The command names the dist-tag, so it installs whatever the channel points at by then.
  result.InstallCommand =
      fmt::format("npm install -g {}@{} --registry {}", package, channel, kRegistryRootURL);
  log.Info("update check completed", {{"package", package},
                                      {"current_version", current},
                                      {"latest_version", latest},
                                      {"channel", channel},
                                      {"update_available", result.UpdateAvailable}});
  return result;
}

// Every field except install_command is always written, even when empty; a zero CheckedAt is still
// written as text.
std::string EncodeCache(const Cache& cache) {
  json::Object o;
  o.Set("checked_at", cache.CheckedAt.FormatRFC3339Nano());
  o.Set("channel", cache.Channel);
  o.Set("current_version", cache.CurrentVersion);
  o.Set("latest_version", cache.LatestVersion);
  o.Set("update_available", cache.UpdateAvailable);
  if (!cache.InstallCommand.empty()) o.Set("install_command", cache.InstallCommand);
  return json::Write(json::Value(std::move(o)), {.indent = true}) + "\n";
}

base::Result<Cache> DecodeCache(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return base::Fail(doc.error());
  auto fail = [](base::Error cause) {
    return base::Fail(base::Error::Wrap("update cache", std::move(cause)));
  };
  Cache cache;
  auto record = json::RecordObject(*doc);
  if (!record) return fail(record.error());
  if (*record == nullptr) return cache;
  const json::Object& o = **record;

  // An empty check time means never checked, as the zero time does.
  std::string checked_at;
  if (auto st = json::ReadField(o, "checked_at", checked_at); !st) return fail(st.error());
  // The field is first read as text so a blank value can be told apart; only non-blank text is
  // then read again as a time.
  if (!checked_at.empty()) {
    if (auto st = json::ReadField(o, "checked_at", cache.CheckedAt); !st) return fail(st.error());
  }
  for (auto [key, field] :
       {std::pair{"channel", &cache.Channel}, std::pair{"current_version", &cache.CurrentVersion},
        std::pair{"latest_version", &cache.LatestVersion},
        std::pair{"install_command", &cache.InstallCommand}}) {
    if (auto st = json::ReadField(o, key, *field); !st) return fail(st.error());
  }
  if (auto st = json::ReadField(o, "update_available", cache.UpdateAvailable); !st) {
    return fail(st.error());
  }
  return cache;
}

bool CacheFresh(const Cache& cache, const base::Time& now, base::Duration interval,
                std::string_view current_version, std::string_view channel) {
  // Any one rule below can return false on its own. For example, with a 1h interval and a check at
  // 10:00, now 10:59 is fresh but 11:00 is not, because the age must be strictly below the
  // interval.
  if (interval <= base::Duration::zero()) return false;
  // A cache written for another running version or channel never answers, so a new version or a
  // changed channel forces a new check.
  if (cache.CurrentVersion != current_version) return false;
  if (cache.Channel != channel) return false;
  if (cache.CheckedAt.IsZero()) return false;
  base::Duration age = now.Sub(cache.CheckedAt);
  // A check time in the future (a clock set back) cannot vouch for anything.
  if (age < base::Duration::zero()) return false;
  return age < interval;
}

// Only a not-exist read error means "not found". Any other read error, or a file that fails to
// decode, is returned as an error rather than treated as missing.
base::Result<std::pair<Cache, bool>> LoadCache(const std::string& path) {
  auto data = base::ReadRegularFile(path);
  if (!data) {
    if (data.error().IsNotExist()) return std::pair<Cache, bool>(Cache{}, false);
    return base::Fail(data.error());
  }
  auto cache = DecodeCache(*data);
  if (!cache) return base::Fail(cache.error());
  return std::pair<Cache, bool>(std::move(*cache), true);
}

base::Status SaveCache(const std::string& path, const Cache& cache) {
  // The directory is created first, so saving to a path whose directory does not yet exist
  // succeeds.
  if (auto st = base::MkdirAll(base::DirName(path), 0700); !st) return st;
  return base::WriteFileAtomic(path, EncodeCache(cache), 0600);
}

// PackageName, Skipped and SkipReason are not carried over, so a skipped Result makes a cache with
// an empty LatestVersion and UpdateAvailable false.
Cache CacheFromResult(const update::Result& result) {
  return Cache{.CheckedAt = result.CheckedAt,
               .Channel = result.Channel,
               .CurrentVersion = result.CurrentVersion,
               .LatestVersion = result.LatestVersion,
               .UpdateAvailable = result.UpdateAvailable,
               .InstallCommand = result.InstallCommand};
}

}  // namespace tolvane::update
