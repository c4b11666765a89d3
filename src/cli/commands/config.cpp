// The `config` group: `config add` makes or refreshes a profile from an environment preset and
// OAuth discovery, and makes it the current profile.

#include <fmt/format.h>

#include "base/flags.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/app.h"
#include "cli/commands/table.h"
#include "cli/presets.h"
#include "oauth/callback.h"
#include "oauth/discovery.h"

namespace tolvane::cli {

namespace {

// What a profile keeps of its identities when it is made anew. The user's client id was
// registered for one registration endpoint and one redirect URL: with either changed it can never
// log in again, so it goes with the user token. A token goes to no host it was not issued for, so
// both tokens go when the open platform changes. The bot's app id and secret reference stay.
config::Identities keptIdentities(const config::Profile& old_profile,
                                  const std::string& registration_endpoint,
                                  const std::string& redirect_url,
                                  const std::string& open_platform_base_url) {
  config::Identities kept = old_profile.Identities;
  if (kept.User.RegistrationEndpoint != registration_endpoint ||
      kept.User.RedirectURL != redirect_url) {
    kept.User.ClientID.clear();
    kept.User.Token.reset();
  }
  if (old_profile.OpenPlatformBaseURL != open_platform_base_url) {
    kept.User.Token.reset();
    kept.Bot.Token.reset();
  }
  return kept;
}

base::Status runConfigAdd(App& app, const Args& args) {
  app.logger().Info("config add started");
  base::FlagSet flags("config add", &app.flag_err());
  std::string* env = flags.String("env", "prod", "environment preset");
  std::string* name = flags.String("name", "contract", "profile name");
  std::string* resource_metadata_url =
      flags.String("resource-metadata-url", "", "override protected resource metadata URL");
  std::string* redirect_url_flag = flags.String("redirect-url", "", "OAuth redirect URL");
  std::string* scope = flags.String("scope", "", "space-separated OAuth scopes");
  // Arguments after the options are ignored: the command takes none.
  if (auto st = flags.Parse(args); !st) return st;
  // A nameless profile can be neither chosen nor told apart from "the current profile".
  if (base::TrimSpace(*name).empty()) return base::Fail("profile name is required");

  auto preset = resolveEnvironment(*env);
  if (!preset) {
    app.logger().Error("resolve environment failed",
                       {{"environment", *env}, {"error", preset.error().text()}});
    return base::Fail(preset.error());
  }
  const std::string protected_resource_url = resource_metadata_url->empty()
                                                 ? preset->ProtectedResourceMetadataURL
                                                 : *resource_metadata_url;
  const std::string redirect_url =
      redirect_url_flag->empty() ? preset->RedirectURL : *redirect_url_flag;
  const std::vector<std::string> scopes = scope->empty() ? preset->Scopes : base::Fields(*scope);
  // Refused before anything is sent or stored, as a login would refuse it.
  if (auto st = oauth::CheckRedirectURL(redirect_url); !st) return st;

  auto start = chooseDiscoveryStart(*env, *preset, protected_resource_url);
  if (!start) return base::Fail(start.error());
  base::Result<oauth::DiscoveryResult> discovered;
  if (start->from_protected_resource) {
    discovered = oauth::Discover(&app.http_client(), &app.logger(), start->url);
    if (!discovered) {
      app.logger().Error("config add discover failed",
                         {{"profile", *name},
                          {"protected_resource_url", base::RedactedURL(start->url)},
                          {"error", discovered.error().text()}});
      return base::Fail(discovered.error());
    }
  } else {
    discovered = oauth::DiscoverFromAuthorizationServer(&app.http_client(), &app.logger(),
                                                        start->url, preset->Resource);
    if (!discovered) {
      app.logger().Error("config add discover from authorization server failed",
                         {{"profile", *name},
                          {"authorization_server_metadata_url", base::RedactedURL(start->url)},
                          {"error", discovered.error().text()}});
      return base::Fail(discovered.error());
    }
  }
  const oauth::AuthorizationServerMetadata& server = discovered->AuthorizationServer;

  config::Profile profile{
      .Name = *name,
      .Environment = *env,
      .OpenPlatformBaseURL = preset->OpenPlatformBaseURL,
      .BotTokenEndpoint = preset->BotTokenEndpoint,
      .ProtectedResourceMetadataURL = protected_resource_url,
      .AuthorizationServerMetadataURL = discovered->AuthorizationServerMetadataURL,
      .Resource = discovered->ProtectedResource.Resource,
      .Scopes = scopes,
      .BusinessType = preset->BusinessType,
      .ClientName = preset->ClientName,
      .DefaultIdentity = config::kIdentityUser,
      .Identities = {},
  };
  // What is kept of an existing profile is decided at the save, from the profile as the file
  // holds it then: a login that finished during the discovery above keeps its token where it
  // may.
  auto remake = [&](config::Profile& stored, bool found) -> base::Status {
    config::Profile made = profile;
    if (found) {
      made.DefaultIdentity = stored.DefaultIdentityOrUser();
      made.Identities = keptIdentities(stored, server.RegistrationEndpoint, redirect_url,
                                       made.OpenPlatformBaseURL);
    }
    config::UserIdentity& user = made.Identities.User;
    user.AuthorizationEndpoint = server.AuthorizationEndpoint;
    user.TokenEndpoint = server.TokenEndpoint;
    user.RegistrationEndpoint = server.RegistrationEndpoint;
    user.RedirectURL = redirect_url;
    stored = std::move(made);
    return {};
  };

  app.logger().Info("save profile", {{"profile", *name}, {"environment", *env}});
  if (auto st = app.store().UpdateProfile(*name, /*make_current=*/true, remake); !st) {
    app.logger().Error("save profile failed", {{"profile", *name}, {"error", st.error().text()}});
    return st;
  }
  (void)app.out().Write(fmt::format("Profile {} saved for {}.\n", base::Quote(*name), *env));
  (void)app.out().Write(fmt::format("Open Platform URL: {}\n", profile.OpenPlatformBaseURL));
  (void)app.out().Write(fmt::format("Authorization endpoint: {}\n", server.AuthorizationEndpoint));
  return {};
}

}  // namespace

const commandGroup& configCommands() {
  static const commandGroup group{
      .path = "config",
      .kind = "subcommand",
      .entries = {{.word = "add", .run = runConfigAdd}},
  };
  return group;
}

}  // namespace tolvane::cli
