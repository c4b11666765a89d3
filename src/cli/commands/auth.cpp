// The `auth` group: log an identity of a profile in or out, show its state, choose the
// profile's default identity. The identity-specific work is the login providers' (cli/login/).

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/flags.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/app.h"
#include "cli/commands/table.h"
#include "cli/login/provider.h"

namespace tolvane::cli {

namespace {

// One `auth` command: its flag set with the options every one of them has (--profile, --as),
// and what the shared steps found.
struct authCommand {
  authCommand(App& app, const std::string& name) : flags(name, &app.flag_err()) {}

  // Defines the shared options; the command defines its own in between.
  void DefineProfile() { profile = flags.String("profile", "", "profile name"); }
  void DefineAs(const std::string& usage) { as = flags.String("as", "user", usage); }

  // Parses the options (an argument that is not an option ends them; it and the rest are
  // ignored), then the identity, then loads the profile. None of these failures is logged.
  base::Status Prepare(App& app, const Args& args) {
    if (auto st = flags.Parse(args); !st) return st;
    auto kind = config::ParseIdentityKind(*as);
    if (!kind) return base::Fail(kind.error());
    identity = *kind;
    auto loaded = app.store().GetProfile(*profile);
    if (!loaded) return base::Fail(loaded.error());
    loaded_profile = std::move(*loaded);
    return {};
  }

  authCommandOptions Options() const {
    return authCommandOptions{.Identity = identity, .ProfileName = loaded_profile.Name};
  }

  base::FlagSet flags;
  std::string* profile = nullptr;
  std::string* as = nullptr;
  config::IdentityKind identity;
  config::Profile loaded_profile;
};

authProvider& providerFor(App& app, const config::IdentityKind& identity) {
  return identity == config::kIdentityBot ? app.bot_provider() : app.user_provider();
}

void println(App& app, const std::string& line) { (void)app.out().Write(line + "\n"); }

// Saves what an auth command changed: `apply` copies it from the command's own copy of the profile
// onto the profile as the file holds it at the save, so that what another command saved since
// this one read the profile (a login of the other identity) stays.
base::Status saveChange(App& app, const std::string& name,
                        const std::function<void(config::Profile&)>& apply) {
  return app.store().UpdateProfile(
      name, /*make_current=*/false, [&](config::Profile& stored, bool found) -> base::Status {
        if (!found) return base::Fail(base::Errorf("profile {} not found", base::Quote(name)));
        apply(stored);
        return {};
      });
}

// One identity as a whole, copied from the command's copy of the profile onto the stored one.
void copyIdentity(const config::Profile& from, const config::IdentityKind& identity,
                  config::Profile& to) {
  if (identity == config::kIdentityBot) {
    to.Identities.Bot = from.Identities.Bot;
  } else {
    to.Identities.User = from.Identities.User;
  }
}

// Whether the profile as the file holds it is still the one a login started from: the same open
// platform and the same endpoints of the identity. What one server granted is never stored for
// another.
bool sameLoginTarget(const config::Profile& started, const config::Profile& stored,
                     const config::IdentityKind& identity) {
  if (stored.OpenPlatformBaseURL != started.OpenPlatformBaseURL) return false;
  if (identity == config::kIdentityBot) return stored.BotTokenEndpoint == started.BotTokenEndpoint;
  const config::UserIdentity& a = started.Identities.User;
  const config::UserIdentity& b = stored.Identities.User;
  return a.AuthorizationEndpoint == b.AuthorizationEndpoint && a.TokenEndpoint == b.TokenEndpoint &&
         a.RegistrationEndpoint == b.RegistrationEndpoint && a.RedirectURL == b.RedirectURL;
}

// Saves what a login changed: its identity as the login left it (a user login may have
// registered a client id too), what it keeps outside the profile, and, once it succeeded, its
// identity as the profile's default; nothing else of the profile. The profile must still be there
// as the login started from it (`started`); else nothing at all is stored, and `stale` is set: the
// error is then the login's own failure. What it kept outside the profile is put back when the
// profile cannot be written.
base::Status saveLogin(App& app, const config::Profile& started, const config::Profile& logged_in,
                       const config::IdentityKind& identity, const authLoginOutcome& outcome,
                       bool succeeded, bool& stale) {
  const std::string& name = logged_in.Name;
  // From the secret's save until the profile is written or the secret put back, a stop waits:
  // cut in between, it would leave the new secret beside the old app id.
  std::optional<base::StopsDeferred> pairing;
  bool put_back_failed = false;
  auto restore_secrets = [&]() -> base::Status {
    if (!outcome.RestoreSecrets) return {};
    if (auto st = outcome.RestoreSecrets(); !st) {
      put_back_failed = true;
      return base::Fail(base::Error::Wrap("the app secret could not be put back", st.error()));
    }
    return {};
  };
  auto saved = app.store().UpdateProfile(
      name, /*make_current=*/false,
      [&](config::Profile& stored, bool found) -> base::Status {
        if (!found) {
          stale = true;
          return base::Fail(
              base::Errorf("profile {} was removed while logging in", base::Quote(name)));
        }
        if (!sameLoginTarget(started, stored, identity)) {
          stale = true;
          return base::Fail(base::Errorf(
              "profile {} changed while logging in; run `tolvane auth login --profile {} --as {}` "
              "again",
              base::Quote(name), name, identity));
        }
        if (outcome.SaveSecrets) {
          pairing.emplace();
          if (auto st = outcome.SaveSecrets(); !st) return st;
        }
        copyIdentity(logged_in, identity, stored);
        if (succeeded) stored.DefaultIdentity = identity;
        return {};
      },
      restore_secrets);
  // The new secret then stays beside the app id the profile still holds: only a login that
  // gives both makes them a pair again.
  if (!saved && put_back_failed) {
    return base::Fail(base::Errorf(
        "{}; run `tolvane auth login --profile {} --as {} --app-id <app-id> --app-secret "
        "<app-secret>` again",
        saved.error().text(), name, identity));
  }
  return saved;
}

std::optional<config::Token>& tokenOf(config::Profile& profile,
                                      const config::IdentityKind& identity) {
  return identity == config::kIdentityBot ? profile.Identities.Bot.Token
                                          : profile.Identities.User.Token;
}

base::Status runAuthLogin(App& app, const Args& args) {
  authCommand cmd(app, "auth login");
  cmd.DefineProfile();
  base::Duration* timeout =
      cmd.flags.DurationFlag("timeout", std::chrono::minutes(3), "authorization timeout");
  bool* no_open_browser = cmd.flags.Bool(
      "no-open-browser", false, "print authorization URL without auto-opening the browser");
  cmd.DefineAs("identity to use: user|bot");
  std::string* app_id = cmd.flags.String("app-id", "", "bot app id");
  std::string* app_secret = cmd.flags.String("app-secret", "", "bot app secret");
  if (auto st = cmd.Prepare(app, args); !st) return st;

  config::Profile& profile = cmd.loaded_profile;
  app.logger().Info("auth login started", {{"profile", profile.Name}, {"identity", cmd.identity}});
  authCommandOptions options = cmd.Options();
  options.Timeout = *timeout;
  options.NoOpenBrowser = *no_open_browser;
  options.AppID = *app_id;
  options.AppSecret = *app_secret;

  auto failed = [&](const base::Error& error) -> base::Status {
    app.logger().Error(
        "auth login failed",
        {{"profile", profile.Name}, {"identity", cmd.identity}, {"error", error.text()}});
    return base::Fail(error);
  };
  const config::Profile started = profile;
  authLoginOutcome outcome;
  auto message = providerFor(app, cmd.identity).Login(profile, options, outcome);
  bool stale = false;
  if (!message) {
    // New bot credentials are kept although no token was obtained; a failed user login saves
    // nothing, and neither does a bot login that failed before it recorded credentials: writing
    // back what it read could undo a login that another command finished meanwhile.
    if (outcome.RecordedCredentials) {
      auto st = saveLogin(app, started, profile, cmd.identity, outcome, /*succeeded=*/false, stale);
      // For a profile changed meanwhile, logging in again is what helps, whatever failed.
      if (!st && stale) return failed(st.error());
      if (!st) {
        app.logger().Error(
            "auth login failed while saving bot profile",
            {{"profile", profile.Name}, {"identity", cmd.identity}, {"error", st.error().text()}});
        return st;
      }
    }
    return failed(message.error());
  }
  auto saved = saveLogin(app, started, profile, cmd.identity, outcome, /*succeeded=*/true, stale);
  if (!saved && stale) return failed(saved.error());
  if (!saved) return saved;
  println(app, *message);
  return {};
}

base::Status runAuthStatus(App& app, const Args& args) {
  authCommand cmd(app, "auth status");
  cmd.DefineProfile();
  cmd.DefineAs("identity to inspect: user|bot");
  if (auto st = cmd.Prepare(app, args); !st) return st;

  const config::Profile& profile = cmd.loaded_profile;
  auto view = providerFor(app, cmd.identity).Status(profile, cmd.Options());
  if (!view) return base::Fail(view.error());
  // A stored token that every request refuses is not an authorization, whatever its expiry;
  // the reason tells its length, never the token.
  if (auto usable = config::CheckStoredTokens(profile, cmd.identity); !usable) {
    view->Authorization = "unusable: " + usable.error().text();
  }
  std::string text = fmt::format("Profile: {}\n", profile.Name);
  text += fmt::format("Environment: {}\n", profile.Environment);
  text +=
      fmt::format("Open Platform URL: {}\n", profile.OpenPlatformBaseURL.empty()
                                                 ? "<not-configured>"
                                                 : base::RedactedURL(profile.OpenPlatformBaseURL));
  text += fmt::format("Default Identity: {}\n", profile.DefaultIdentityOrUser());
  text += fmt::format("Identity: {}\n", cmd.identity);
  for (const authStatusField& field : view->Fields) {
    text += fmt::format("{}: {}\n", field.Label, field.Value);
  }
  text += fmt::format("Authorization: {}\n", view->Authorization);
  (void)app.out().Write(text);
  return {};
}

base::Status runAuthLogout(App& app, const Args& args) {
  authCommand cmd(app, "auth logout");
  cmd.DefineProfile();
  cmd.DefineAs("identity to logout: user|bot");
  if (auto st = cmd.Prepare(app, args); !st) return st;

  config::Profile& profile = cmd.loaded_profile;
  auto message = providerFor(app, cmd.identity).Logout(profile, cmd.Options());
  if (!message) return base::Fail(message.error());
  // A logout changes the identity's token alone; its credentials stay as the file holds them.
  auto saved = saveChange(app, profile.Name, [&](config::Profile& stored) {
    tokenOf(stored, cmd.identity) = tokenOf(profile, cmd.identity);
  });
  if (!saved) return saved;
  app.logger().Info("auth logout completed",
                    {{"profile", profile.Name}, {"identity", cmd.identity}});
  println(app, *message);
  return {};
}

base::Status runAuthUse(App& app, const Args& args) {
  authCommand cmd(app, "auth use");
  cmd.DefineProfile();
  cmd.DefineAs("default business identity: user|bot");
  if (auto st = cmd.Prepare(app, args); !st) return st;

  // Nothing checks that the identity is configured: choosing it first is allowed.
  config::Profile& profile = cmd.loaded_profile;
  auto saved = saveChange(app, profile.Name,
                          [&](config::Profile& stored) { stored.DefaultIdentity = cmd.identity; });
  if (!saved) return saved;
  app.logger().Info("default identity switched",
                    {{"profile", profile.Name}, {"identity", cmd.identity}});
  println(app, fmt::format("Default identity for profile {} set to {}.", base::Quote(profile.Name),
                           cmd.identity));
  return {};
}

}  // namespace

const commandGroup& authCommands() {
  static const commandGroup group{
      .path = "auth",
      .kind = "subcommand",
      .entries = {{.word = "use", .run = runAuthUse},
                  {.word = "login", .run = runAuthLogin},
                  {.word = "logout", .run = runAuthLogout},
                  {.word = "status", .run = runAuthStatus}},
  };
  return group;
}

}  // namespace tolvane::cli
