/*
 * Runs one API leaf command from start to finish. runLeaf parses the arguments against the leaf's
 * own flags and checks the positional count. It then fills a leafInput and runs the leaf's checks,
 * each of which may store a body, trimmed values or integers in it. Once the output format passes,
 * openPlatformClientAndContextForOptions loads the profile, resolves the identity against the
 * leaf's policy, builds a client and request context, and attaches the common user_id query. The
 * leaf's call receives that target with the input, and renderOpenPlatformResponse prints the body;
 * every step returns its failure at once, so a failed check sends no request.
 */
#include "cli/road.h"

#include "base/text.h"
#include "cli/app.h"
#include "output/renderer.h"

namespace tolvane::cli {

// With --raw the body is printed unchanged, so the --output value is never consulted and any text
// passes.
base::Status checkOutputFormat(const commandOptions& options) {
  if (options.Raw) return {};
  return output::CheckFormat(options.Output);
}

base::Result<config::IdentityKind> resolveIdentity(const std::string& identity,
                                                   const std::string& path,
                                                   openplatform::IdentityPolicy policy,
                                                   const config::Profile& profile) {
  config::IdentityKind kind;
  // A blank or whitespace-only identity falls back on the policy or the profile; e.g. "  " with a
  // user-only policy yields user without looking at the profile's default.
  if (base::TrimSpace(identity).empty()) {
    // Unchecked here: a stored default that names no identity fails with the request context.
    if (policy == openplatform::kPolicyUserOnly) return config::IdentityKind(config::kIdentityUser);
    kind = profile.DefaultIdentityOrUser();
  } else {
    // Explicit text goes through ParseIdentityKind, which trims and lowercases, so " BOT " becomes
    // bot; unknown text fails here with its error returned unchanged.
    auto parsed = config::ParseIdentityKind(identity);
    if (!parsed) return parsed;
    kind = std::move(*parsed);
  }
  // Both an explicit and a defaulted identity are checked here against the policy, with path
  // passed along for the error's context.
  if (auto st = openplatform::validateIdentityPolicy(policy, kind, path); !st) {
    return base::Fail(st.error());
  }
  return kind;
}

std::string shownProfile(const std::string& profile) {
  return profile.empty() ? "<current>" : profile;
}

std::string shownIdentity(const std::string& identity) {
  return identity.empty() ? "<default>" : identity;
}

base::Query commandCommonQuery(const commandOptions& options) {
  base::Query q;
  std::string type(base::TrimSpace(options.UserIDType));
  // user_id_type is always present in the query, so every call that uses this query sends it even
  // when no user was named.
  q["user_id_type"] = {type.empty() ? std::string("user_id") : type};
  std::string id(base::TrimSpace(options.UserID));
  // A blank user_id is left out entirely rather than sent empty.
  if (!id.empty()) q["user_id"] = {id};
  return q;
}

base::Result<openPlatformTarget> openPlatformClientAndContext(App& app,
                                                              const std::string& profile_name,
                                                              const std::string& identity,
                                                              const std::string& path,
                                                              openplatform::IdentityPolicy policy) {
  std::string shown_profile = shownProfile(profile_name);
  std::string shown_identity = shownIdentity(identity);
  // Logged before any work, so each attempt leaves this INFO record even when it fails at the
  // profile.
  app.logger().Info("resolve open platform request context",
                    {{"profile", shown_profile},
                     {"path", path},
                     {"identity", shown_identity},
                     {"policy", openplatform::PolicyName(policy)}});
  // An empty profile_name makes the store use its current profile; a name it does not hold fails
  // with "profile ... not found".
  auto profile = app.store().GetProfile(profile_name);
  if (!profile) {
    app.logger().Error(
        "load open platform profile failed",
        {{"profile", shown_profile}, {"path", path}, {"error", profile.error().text()}});
    return base::Fail(profile.error());
  }
  auto kind = resolveIdentity(identity, path, policy, *profile);
  if (!kind) {
    // From here on the loaded profile's Name is logged instead of the placeholder text.
    app.logger().Error("resolve open platform identity failed", {{"profile", profile->Name},
                                                                 {"path", path},
                                                                 {"identity", shown_identity},
                                                                 {"error", kind.error().text()}});
    return base::Fail(kind.error());
  }
  openPlatformTarget target;
  // A new client per command, given pointers to the App's HTTP client and logger.
  target.client = openplatform::New(&app.http_client(), &app.logger());
  // The context is built from the loaded profile and the resolved kind; on failure the resolved
  // kind, not the raw --as text, goes into the log.
  auto rc = target.client->RequestContext(*profile, *kind);
  if (!rc) {
    app.logger().Error("build open platform request context failed",
                       {{"profile", profile->Name},
                        {"path", path},
                        {"identity", *kind},
                        {"error", rc.error().text()}});
    return base::Fail(rc.error());
  }
  target.context = std::move(*rc);
  return target;
}

base::Result<openPlatformTarget> openPlatformClientAndContextForOptions(
    App& app, const commandOptions& options, const std::string& path,
    openplatform::IdentityPolicy policy) {
  auto target = openPlatformClientAndContext(app, options.Profile, options.Identity, path, policy);
  // The common query overwrites the context's CommonQuery only on success; a failed result passes
  // through untouched.
  if (target) target->context.CommonQuery = commandCommonQuery(options);
  return target;
}

base::Status renderOpenPlatformResponse(App& app, const commandOptions& options,
                                        const openplatform::Response& response) {
  output::Renderer renderer(app.out());
  // --raw sends even an empty body through RenderRaw, unlike the formatted path below.
  if (options.Raw) return renderer.RenderRaw(response.Body);
  // An empty body with a format set prints nothing and succeeds, so a call with no content reports
  // no error.
  if (response.Body.empty()) return {};
  return renderer.Render(options.Output, std::string_view(response.Body));
}

const std::string& leafInput::Value(const std::string& name) const {
  // A static empty string lets a missing name return a reference that stays valid after the call.
  static const std::string kNone;
  auto it = values.find(name);
  return it == values.end() ? kNone : it->second;
}

std::int64_t leafInput::Int(const std::string& name) const {
  auto it = ints.find(name);
  // A name no intOption stored reads as 0, the same as an explicit 0.
  return it == ints.end() ? 0 : it->second;
}

leafCheck refuseBody(std::string command) {
  return
      [command = std::move(command)](leafInput& in) { return rejectRawBody(command, in.options); };
}

leafCheck rawBody(bool required) {
  return [required](leafInput& in) -> base::Status {
    // The required flag picks the resolver once per run; both hand back bytes that become the
    // leaf's body.
    auto bytes = required ? resolveRequiredRawBody(in.options) : resolveRawBody(in.options);
    if (!bytes) return base::Fail(bytes.error());
    in.body = std::move(*bytes);
    return {};
  };
}

leafCheck jsonObjectBody(bool required,
                         std::function<void(base::json::Object&, const leafInput&)> merge) {
  return [required, merge = std::move(merge)](leafInput& in) -> base::Status {
    auto object = resolveJSONObjectBody(in.options, required);
    if (!object) return base::Fail(object.error());
    // merge runs after parsing and before encoding, so keys it adds end up in the body; it sees
    // only what earlier checks stored in the input.
    if (merge) merge(*object, in);
    auto bytes = marshalJSONObject(*object);
    if (!bytes) return base::Fail(bytes.error());
    in.body = std::move(*bytes);
    return {};
  };
}

leafCheck requiredOption(std::string name) {
  return [name = std::move(name)](leafInput& in) -> base::Status {
    // A second requiredOption for the same name overwrites the first value.
    auto value = requiredParsedValue(in.parsed, name);
    if (!value) return base::Fail(value.error());
    in.values[name] = std::move(*value);
    return {};
  };
}

leafCheck intOption(std::string name) {
  return [name = std::move(name)](leafInput& in) -> base::Status {
    // Text that is not an integer fails here with parsed.Int's error, before any profile is read.
    auto n = in.parsed.Int(name);
    if (!n) return base::Fail(n.error());
    in.ints[name] = *n;
    return {};
  };
}

identityPathFunc fixedPath(std::string path) {
  // The path ignores the input entirely.
  return [path = std::move(path)](const leafInput&) { return path; };
}

identityPathFunc pathWithPositional(std::string prefix, std::string suffix) {
  return [prefix = std::move(prefix), suffix = std::move(suffix)](const leafInput& in) {
    // No separator is added; e.g. prefix "/contracts/", positional "c1" and suffix "/file" give
    // "/contracts/c1/file", and with no positional the prefix and suffix join directly.
    return prefix + in.positional + suffix;
  };
}

base::Status runLeaf(App& app, const std::vector<std::string>& args, const leafSpec& spec) {
  // The leaf's own value and boolean flags are joined with the shared ones before parsing, so any
  // flag outside both sets fails here.
  auto parsed =
      parseArgs(args, structuredValueFlags(spec.valueFlags), commonBoolFlags(spec.boolFlags));
  if (!parsed) return base::Fail(parsed.error());
  // The count must match exactly; with positionals 1, both zero and two positionals fail with the
  // usage line.
  if (static_cast<int>(parsed->positionals.size()) != spec.positionals) {
    return base::Fail("usage: " + spec.usage);
  }
  leafInput in;
  // Options are read from parsed before it is moved into the input just below.
  in.options = parseCommandOptions(*parsed);
  if (spec.positionals > 0) in.positional = parsed->positionals[0];
  in.parsed = std::move(*parsed);
  // Checks run in declared order and stop at the first failure; later checks, the identity path
  // and the call can rely on what earlier ones stored.
  for (const leafCheck& check : spec.checks) {
    if (auto st = check(in); !st) return st;
  }
  // Runs after the leaf's own checks but still before the profile is read or any request is sent.
  if (auto st = checkOutputFormat(in.options); !st) return st;
  auto target =
      openPlatformClientAndContextForOptions(app, in.options, spec.identityPath(in), spec.policy);
  if (!target) return base::Fail(target.error());
  openplatform::CallResult result = spec.call(*target, in);
  // A call error ends the command before rendering, so nothing from a failed call is printed.
  if (!result.ok()) return base::Fail(*result.error);
  return renderOpenPlatformResponse(app, in.options, result.response);
}

}  // namespace tolvane::cli
