#include "cli/road.h"

#include "base/files.h"
#include "base/numbers.h"
#include "base/text.h"
#include "cli/app.h"
#include "output/renderer.h"

namespace tolvane::cli {

namespace json = base::json;

// ---- parser ----

std::string parsedArgs::String(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return "";
  return it->second.back();
}

std::vector<std::string> parsedArgs::Strings(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

bool parsedArgs::Bool(const std::string& name) const {
  auto it = bools.find(name);
  return it != bools.end() && it->second;
}

bool parsedArgs::HasBool(const std::string& name) const { return bools.contains(name); }

bool parsedArgs::HasValue(const std::string& name) const { return values.contains(name); }

base::Result<std::int64_t> parsedArgs::Int(const std::string& name) const {
  std::string value = String(name);
  if (base::TrimSpace(value).empty()) return 0;
  auto n = base::ParseInt(value);
  if (!n) return base::Fail(base::Error::Wrap("invalid value for " + name, n.error()));
  return *n;
}

base::Result<parsedArgs> parseArgs(const std::vector<std::string>& args,
                                   const optionSet& valueFlags, const optionSet& boolFlags) {
  parsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || !arg.starts_with("--")) {
      parsed.positionals.push_back(arg);
      continue;
    }
    std::size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    bool has_inline = eq != std::string::npos;
    std::string inline_value = has_inline ? arg.substr(eq + 1) : "";
    if (boolFlags.contains(name)) {
      bool value = true;
      if (has_inline) {
        auto b = base::ParseBool(inline_value);
        if (!b)
          return base::Fail(base::Error::Wrap("invalid boolean value for " + name, b.error()));
        value = *b;
      }
      parsed.bools[name] = value;
      continue;
    }
    if (valueFlags.contains(name)) {
      if (has_inline) {
        parsed.values[name].push_back(inline_value);
        continue;
      }
      if (i + 1 >= args.size()) return base::Fail("missing value for " + arg);
      parsed.values[name].push_back(args[++i]);
      continue;
    }
    return base::Fail(base::Errorf("unknown flag {}", base::Quote(name)));
  }
  return parsed;
}

optionSet commonValueFlags(const std::vector<std::string>& extra) {
  optionSet set{"--profile", "--as", "--output", "--input-file", "--data"};
  set.insert(extra.begin(), extra.end());
  return set;
}

optionSet structuredValueFlags(const std::vector<std::string>& extra) {
  optionSet set = commonValueFlags(extra);
  set.insert({"--user-id-type", "--user-id"});
  return set;
}

optionSet commonBoolFlags(const std::vector<std::string>& extra) {
  optionSet set{"--raw"};
  set.insert(extra.begin(), extra.end());
  return set;
}

commandOptions parseCommandOptions(const parsedArgs& parsed) {
  return commandOptions{
      .Profile = parsed.String("--profile"),
      .Identity = parsed.String("--as"),
      .Output = parsed.String("--output"),
      .Raw = parsed.Bool("--raw"),
      .InputFile = parsed.String("--input-file"),
      .Data = parsed.String("--data"),
      .UserIDType = parsed.String("--user-id-type"),
      .UserID = parsed.String("--user-id"),
  };
}

base::Status checkOutputFormat(const commandOptions& options) {
  if (options.Raw) return {};
  return output::CheckFormat(options.Output);
}

// ---- body rules ----

base::Result<std::string> resolveRawBody(const commandOptions& options) {
  bool has_file = !options.InputFile.empty();
  bool has_data = !options.Data.empty();
  if (has_file && has_data) return base::Fail("only one of --input-file or --data may be provided");
  if (has_file) {
    auto data = base::ReadFileLimited(options.InputFile, std::size_t{256} << 20);
    if (!data) return base::Fail(base::Error::Wrap("read command input file", data.error()));
    return std::move(*data);
  }
  if (has_data) return options.Data;
  return std::string();
}

base::Result<std::string> resolveRequiredRawBody(const commandOptions& options) {
  auto body = resolveRawBody(options);
  if (!body) return body;
  if (body->empty()) return base::Fail("--input-file or --data is required");
  return body;
}

base::Result<json::Object> resolveJSONObjectBody(const commandOptions& options, bool required) {
  auto body = resolveRawBody(options);
  if (!body) return base::Fail(body.error());
  if (body->empty()) {
    if (required) return base::Fail("one of --input-file or --data is required");
    return json::Object();
  }
  auto value = json::Parse(*body);
  if (!value) return base::Fail(base::Error::Wrap("decode command input json", value.error()));
  if (!value->is_object()) return base::Fail("command input must be a JSON object");
  return std::move(value->as_object());
}

base::Result<std::string> marshalJSONObject(const json::Object& object) {
  // A value JSON cannot hold (NaN, an infinity) is refused, never sent as something else.
  auto body =
      json::Marshal(json::Value(object), json::WriteOptions{.indent = false, .sort_keys = true});
  if (!body) return base::Fail(base::Error::Wrap("marshal command json body", body.error()));
  return body;
}

base::Status rejectRawBody(const std::string& command, const commandOptions& options) {
  if (options.InputFile.empty() && options.Data.empty()) return {};
  return base::Fail(command + " does not accept --input-file or --data");
}

// ---- identity and context ----

base::Result<config::IdentityKind> resolveIdentity(const std::string& identity,
                                                   const std::string& path,
                                                   openplatform::IdentityPolicy policy,
                                                   const config::Profile& profile) {
  config::IdentityKind kind;
  if (base::TrimSpace(identity).empty()) {
    // Unchecked here: a stored default that names no identity fails with the request context.
    if (policy == openplatform::kPolicyUserOnly) return config::IdentityKind(config::kIdentityUser);
    kind = profile.DefaultIdentityOrUser();
  } else {
    auto parsed = config::ParseIdentityKind(identity);
    if (!parsed) return parsed;
    kind = std::move(*parsed);
  }
  if (auto st = openplatform::CheckIdentityPolicy(policy, kind, path); !st) {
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
  q["user_id_type"] = {type.empty() ? std::string("user_id") : type};
  std::string id(base::TrimSpace(options.UserID));
  if (!id.empty()) q["user_id"] = {id};
  return q;
}

base::Result<openPlatformTarget> App::openPlatformClientAndContext(
    const std::string& profile_name, const std::string& identity, const std::string& path,
    openplatform::IdentityPolicy policy) {
  std::string shown_profile = shownProfile(profile_name);
  std::string shown_identity = shownIdentity(identity);
  logger_->Info("resolve open platform request context",
                {{"profile", shown_profile},
                 {"path", path},
                 {"identity", shown_identity},
                 {"policy", openplatform::PolicyName(policy)}});
  auto profile = store_->GetProfile(profile_name);
  if (!profile) {
    logger_->Error("load open platform profile failed",
                   {{"profile", shown_profile}, {"path", path}, {"error", profile.error().text()}});
    return base::Fail(profile.error());
  }
  auto kind = resolveIdentity(identity, path, policy, *profile);
  if (!kind) {
    logger_->Error("resolve open platform identity failed", {{"profile", profile->Name},
                                                             {"path", path},
                                                             {"identity", shown_identity},
                                                             {"error", kind.error().text()}});
    return base::Fail(kind.error());
  }
  openPlatformTarget target;
  target.client = openplatform::New(http_client_, logger_);
  auto rc = target.client->RequestContext(*profile, *kind);
  if (!rc) {
    logger_->Error("build open platform request context failed", {{"profile", profile->Name},
                                                                  {"path", path},
                                                                  {"identity", *kind},
                                                                  {"error", rc.error().text()}});
    return base::Fail(rc.error());
  }
  target.context = std::move(*rc);
  return target;
}

base::Result<openPlatformTarget> App::openPlatformClientAndContextForOptions(
    const commandOptions& options, const std::string& path, openplatform::IdentityPolicy policy) {
  auto target = openPlatformClientAndContext(options.Profile, options.Identity, path, policy);
  if (target) target->context.CommonQuery = commandCommonQuery(options);
  return target;
}

base::Status App::renderOpenPlatformResponse(const commandOptions& options,
                                             const openplatform::Response& response) {
  output::Renderer renderer(*stdout_ptr_);
  if (options.Raw) return renderer.RenderRaw(response.Body);
  if (response.Body.empty()) return {};
  return renderer.Render(options.Output, std::string_view(response.Body));
}

base::Status App::runLeaf(const std::vector<std::string>& args, const leafSpec& spec,
                          const leafPrepare& prepare, const leafCall& call) {
  auto parsed =
      parseArgs(args, structuredValueFlags(spec.valueFlags), commonBoolFlags(spec.boolFlags));
  if (!parsed) return base::Fail(parsed.error());
  if (static_cast<int>(parsed->positionals.size()) != spec.positionals) {
    return base::Fail(spec.usage);
  }
  commandOptions options = parseCommandOptions(*parsed);
  if (prepare) {
    if (auto st = prepare(*parsed, options); !st) return st;
  }
  if (auto st = checkOutputFormat(options); !st) return st;
  std::string positional = spec.positionals > 0 ? parsed->positionals[0] : "";
  auto target =
      openPlatformClientAndContextForOptions(options, spec.identityPath(positional), spec.policy);
  if (!target) return base::Fail(target.error());
  openplatform::CallResult result = call(*target, *parsed, positional);
  if (!result.ok()) return base::Fail(*result.error);
  return renderOpenPlatformResponse(options, result.response);
}

}  // namespace tolvane::cli
