/*
 * Resolves the bot identity's app id and app secret from an option, the environment or the saved
 * profile and secrets store, and exchanges them for a tenant access token. resolveCredentials
 * joins the two lookups and, when a login needs the pair, checks the secret; Login and Status
 * build on it, while Logout touches only the profile. Login records the new identity in the
 * profile before the exchange and hands the command two closures that share one slot. SaveSecrets
 * fills that slot with what the store's key held, and RestoreSecrets writes it back, so
 * RestoreSecrets is meant to run only after SaveSecrets succeeded.
 */
#include "cli/login/bot.h"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "base/secret.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "oauth/tokens.h"

namespace tolvane::cli {

namespace {

constexpr const char* kFlag = "flag";
constexpr const char* kEnv = "env";
constexpr const char* kSaved = "secrets";
constexpr const char* kMissing = "missing";
constexpr const char* kNotConfigured = "<not-configured>";

// Gives one source for the pair: equal sources stay as they are, a missing half yields the
// other's, and two different found sources give "mixed". Example: id "flag" and secret "env" give
// "mixed"; id "missing" and secret "secrets" give "secrets"; both "missing" give "missing" by the
// first test.
std::string combineSources(const std::string& id, const std::string& secret) {
  if (id == secret) return id;
  if (id == kMissing) return secret;
  if (secret == kMissing) return id;
  return "mixed";
}

// U+FFFD in UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

base::Status checkAppSecret(std::string_view origin, std::string_view secret) {
  // The length check runs first, so an over-long secret reports its length error rather than a
  // UTF-8 one.
  if (auto st = base::CheckSecretLength(origin, secret); !st) return st;
  if (!base::IsValidUTF8(secret)) {
    return base::Fail(base::Errorf("{} is not valid UTF-8", origin));
  }
  return {};
}

std::optional<std::string> botAuthProvider::lookupFirst(std::initializer_list<const char*> names,
                                                        const char** found) const {
  // Without a lookup function every variable counts as unset, so resolution falls through to the
  // profile or the store.
  if (!lookup_env_) return std::nullopt;
  // Names are tried in list order, so the TOLVANE_ name wins when both are set.
  for (const char* name : names) {
    // A variable that is set but empty counts as not set.
    if (auto value = lookup_env_(name); value && !value->empty()) {
      // found is left untouched when nothing matches, so a caller must initialise it, as
      // resolveBotAppSecret does with nullptr.
      if (found != nullptr) *found = name;
      return value;
    }
  }
  return std::nullopt;
}

botAuthProvider::resolvedCredential botAuthProvider::resolveBotAppID(
    const config::Profile& profile, const authCommandOptions& options) const {
  // Nothing is trimmed: a value of blanks counts as given.
  if (!options.AppID.empty()) return {options.AppID, kFlag};
  if (auto env = lookupFirst({"TOLVANE_BOT_APP_ID", "MOVRIK_BOT_APP_ID"})) return {*env, kEnv};
  const config::BotIdentity& bot = profile.Identities.Bot;
  if (!bot.AppID.empty()) return {bot.AppID, kSaved};
  // The app id carries no Origin, since only the secret is ever checked and named in an error.
  return {"", kMissing};
}

base::Result<botAuthProvider::resolvedCredential> botAuthProvider::resolveBotAppSecret(
    const config::Profile& profile, const authCommandOptions& options) const {
  if (!options.AppSecret.empty()) {
    return resolvedCredential{options.AppSecret, kFlag, "--app-secret"};
  }
  const char* variable = nullptr;
  if (auto env = lookupFirst({"TOLVANE_BOT_APP_SECRET", "MOVRIK_BOT_APP_SECRET"}, &variable)) {
    return resolvedCredential{*env, kEnv, variable};
  }
  const config::BotIdentity& bot = profile.Identities.Bot;
  if (!bot.SecretRef.empty()) {
    // A store error stops resolution rather than reading as missing; only a result whose second
    // member is true and whose value is non-empty counts as a saved secret.
    auto saved = secrets_->Get(bot.SecretRef);
    if (!saved) return base::Fail(saved.error());
    if (saved->second && !saved->first.empty()) {
      // The Origin names the profile, so a later check error tells the user which stored secret is
      // bad.
      return resolvedCredential{saved->first, kSaved,
                                fmt::format("bot app secret stored in secrets.json for profile {}",
                                            base::Quote(profile.Name))};
    }
  }
  return resolvedCredential{"", kMissing};
}

base::Result<botCredentials> botAuthProvider::resolveCredentials(const config::Profile& profile,
                                                                 const authCommandOptions& options,
                                                                 bool require) const {
  // Resolving the id cannot fail; only the secret can, through the secrets store.
  resolvedCredential id = resolveBotAppID(profile, options);
  auto secret = resolveBotAppSecret(profile, options);
  if (!secret) return base::Fail(secret.error());
  botCredentials c{
      .AppID = std::move(id.Value),
      .AppSecret = std::move(secret->Value),
      .Source = combineSources(id.Source, secret->Source),
  };
  if (require && (c.AppID.empty() || c.AppSecret.empty())) {
    return base::Fail(
        "bot app credentials are incomplete; provide --app-id/--app-secret or set "
        "TOLVANE_BOT_APP_ID/TOLVANE_BOT_APP_SECRET");
  }
  // Only a secret about to be used is held to the limits, before anything learns it: a status
  // still tells where one was found.
  if (require) {
    base::Status st = checkAppSecret(secret->Origin, c.AppSecret);
    // Only stored secrets are tested for U+FFFD: a given secret that holds it is valid UTF-8 and
    // passes checkAppSecret.
    if (st && secret->Source == kSaved &&
        c.AppSecret.find(kReplacementCharacter) != std::string::npos) {
      st = base::Fail(base::Errorf(
          "{} holds U+FFFD, which stands for bytes that were not valid UTF-8", secret->Origin));
    }
    if (!st) {
      // Errors for option or environment secrets pass through unchanged; a stored one's gains the
      // replacing login, e.g. for profile dev "...; run `tolvane auth login --profile dev --as bot
      // --app-secret <app-secret>` again".
      if (secret->Source != kSaved) return base::Fail(st.error());
      return base::Fail(base::Errorf(
          "{}; run `tolvane auth login --profile {} --as bot --app-secret <app-secret>` again",
          st.error().text(), profile.Name));
    }
  }
  return c;
}

base::Result<std::string> botAuthProvider::Login(config::Profile& profile,
                                                 const authCommandOptions& options,
                                                 authLoginOutcome& outcome) {
  logger_->Info("bot auth login started", {{"profile", profile.Name}});
  auto credentials = resolveCredentials(profile, options, /*require=*/true);
  if (!credentials) {
    logger_->Error("bot auth resolve credentials failed",
                   {{"profile", profile.Name}, {"error", credentials.error().text()}});
    return base::Fail(credentials.error());
  }
  // A secret from the environment or the store is kept out of the records like one given as an
  // option (which the application hands the logger itself).
  logger_->AddSecret(credentials->AppSecret);
  // Checked before the profile or outcome is touched, so a failure here leaves both as they were.
  if (profile.BotTokenEndpoint.empty()) {
    base::Error error = base::Errorf(
        "bot identity is not configured; run `tolvane config add --env {} --name {}` first",
        profile.Environment, profile.Name);
    logger_->Error(
        "bot auth token endpoint missing",
        {{"profile", profile.Name}, {"environment", profile.Environment}, {"error", error.text()}});
    return base::Fail(std::move(error));
  }

  // The secret is kept in the secrets store whatever its source, never in the profile. It is
  // stored with the profile, by the command's save: a login whose profile changed meanwhile
  // leaves no new secret beside another app id.
  const std::string secret_ref = config::BotSecretKey(profile.Name);
  // What the key held before the save, for putting it back.
  auto replaced = std::make_shared<std::optional<std::string>>();
  // Captures copies of the name, key and secret, since the command calls it after Login returns.
  outcome.SaveSecrets = [secrets = secrets_, logger = logger_, name = profile.Name, secret_ref,
                         secret = credentials->AppSecret, replaced]() -> base::Status {
    auto before = secrets->Replace(secret_ref, secret);
    if (!before) {
      logger->Error("bot auth save secret failed",
                    {{"profile", name}, {"error", before.error().text()}});
      return base::Fail(before.error());
    }
    *replaced = std::move(*before);
    return {};
  };
  outcome.RestoreSecrets = [secrets = secrets_, secret_ref, replaced]() -> base::Status {
    // An empty slot, meaning the key held nothing before, is passed on as it is.
    auto restored = secrets->Replace(secret_ref, *replaced);
    if (!restored) return base::Fail(restored.error());
    return {};
  };
  // Set before the token exchange, so a failed exchange still has the command save the new app id
  // and secret reference.
  outcome.RecordedCredentials = true;
  config::BotIdentity& bot = profile.Identities.Bot;
  // The whole identity is replaced: any earlier token and field are dropped, so a failed exchange
  // leaves no stale token beside the new app id.
  bot = config::BotIdentity{
      .AuthMode = "app_credentials",
      .AppID = credentials->AppID,
      .SecretRef = secret_ref,
      .ConfiguredAt = base::Time::NowUtc(),
      .Token = std::nullopt,
  };
  logger_->Info("bot credentials saved",
                {{"profile", profile.Name}, {"source", credentials->Source}});

  logger_->Info(
      "bot token exchange started",
      {{"profile", profile.Name}, {"token_endpoint", base::RedactedURL(profile.BotTokenEndpoint)}});
  auto token = oauth::ExchangeTenantAccessToken(http_client_, logger_, profile.BotTokenEndpoint,
                                                credentials->AppID, credentials->AppSecret);
  if (!token) {
    logger_->Error("bot token exchange failed",
                   {{"profile", profile.Name},
                    {"token_endpoint", base::RedactedURL(profile.BotTokenEndpoint)},
                    {"error", token.error().text()}});
    return base::Fail(token.error());
  }
  bot.Token = std::move(*token);
  const base::Time expiry = bot.Token->Expiry;
  logger_->Info("bot auth login completed",
                {{"profile", profile.Name},
                 {"token_endpoint", base::RedactedURL(profile.BotTokenEndpoint)},
                 {"expires_at", expiry.FormatRFC3339()}});

  std::string message =
      fmt::format("Bot authorization succeeded for profile {}.", base::Quote(profile.Name));
  // A zero expiry means none is known, so the line is left out, though the log above still formats
  // it.
  if (!expiry.IsZero()) message += "\nAccess token expires at: " + expiry.FormatRFC3339();
  return message;
}

base::Result<std::string> botAuthProvider::Logout(config::Profile& profile,
                                                  const authCommandOptions&) {
  logger_->Info("bot auth logout", {{"profile", profile.Name}, {"preserve_credentials", true}});
  // The credentials stay, so that the next login needs none given.
  profile.Identities.Bot.Token.reset();
  logger_->Info("bot auth logout completed",
                {{"profile", profile.Name}, {"preserve_credentials", true}});
  return fmt::format("Logged out bot token for profile {} while keeping app credentials.",
                     base::Quote(profile.Name));
}

base::Result<authStatusView> botAuthProvider::Status(config::Profile profile,
                                                     const authCommandOptions& options) {
  // With require off, incomplete credentials yield a status instead of an error; a secrets store
  // that cannot be read still fails.
  auto credentials = resolveCredentials(profile, options, /*require=*/false);
  if (!credentials) return base::Fail(credentials.error());
  const config::BotIdentity& bot = profile.Identities.Bot;

  authStatusView view;
  // A stored access token decides between expired and authorized; otherwise the resolved pair from
  // any source counts, e.g. a saved app id with an environment secret gives "configured" with
  // source "mixed".
  if (bot.Token && !bot.Token->AccessToken.empty()) {
    view.Authorization = bot.Token->Expired(base::Time::Now()) ? "expired" : "authorized";
  } else {
    view.Authorization = !credentials->AppID.empty() && !credentials->AppSecret.empty()
                             ? "configured"
                             : "unconfigured";
  }
  // App Secret shows only whether one was found, never its value.
  view.Fields = {
      {"Auth Mode", bot.AuthMode.empty() ? "app_credentials" : bot.AuthMode},
      {"App ID", credentials->AppID.empty() ? kNotConfigured : credentials->AppID},
      {"App Secret", credentials->AppSecret.empty() ? "missing" : "configured"},
      {"Credential Source", credentials->Source},
      {"Token Endpoint", profile.BotTokenEndpoint.empty()
                             ? kNotConfigured
                             : base::RedactedURL(profile.BotTokenEndpoint)},
      {"Token Protocol", "tenant_access_token/internal"},
  };
  // Shown whenever a stored token has a non-zero expiry, even one whose access token is empty.
  if (bot.Token && !bot.Token->Expiry.IsZero()) {
    view.Fields.push_back({"Expires At", bot.Token->Expiry.FormatRFC3339()});
  }
  return view;
}

}  // namespace tolvane::cli
