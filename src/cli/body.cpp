/*
 * Resolves a command's request body from at most one of --input-file or --data, with a file read
 * capped at kMaxInputFileBytes. resolveRawBody is the base the other resolvers build on:
 * resolveRequiredRawBody adds the missing-body error, and resolveJSONObjectBody adds an optional
 * or required check and parsing into a JSON object. marshalJSONObject turns such an object back
 * into compact text with sorted keys. rejectRawBody serves commands that take no body.
 */
#include "cli/body.h"

#include "base/files.h"

namespace tolvane::cli {

namespace json = base::json;

namespace {

// Far above any real request body; a body read from a pipe has no size to check beforehand.
constexpr std::size_t kMaxInputFileBytes = std::size_t{256} << 20;

}  // namespace

base::Result<std::string> resolveRawBody(const commandOptions& options) {
  bool has_file = !options.InputFile.empty();
  bool has_data = !options.Data.empty();
  // Giving both is refused before the file is read.
  if (has_file && has_data) return base::Fail("only one of --input-file or --data may be provided");
  if (has_file) {
    auto data = base::ReadFileLimited(options.InputFile, kMaxInputFileBytes);
    if (!data) return base::Fail(base::Error::Wrap("read command input file", data.error()));
    return std::move(*data);
  }
  if (has_data) return options.Data;
  // An empty --data counts as absent, and an empty file yields an empty body, so both read as "no
  // body" to the callers below.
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
  // The error is re-wrapped only because the result type changes from string to object.
  if (!body) return base::Fail(body.error());
  // The empty check comes before parsing, so an optional body turns into an empty object instead
  // of a parse error.
  if (body->empty()) {
    if (required) return base::Fail("one of --input-file or --data is required");
    return json::Object();
  }
  auto value = json::Parse(*body);
  if (!value) return base::Fail(base::Error::Wrap("decode command input json", value.error()));
  json::Object* object = value->if_object();
  // Valid JSON that is not an object, such as [1] or "x", is refused here.
  if (object == nullptr) return base::Fail("command input must be a JSON object");
  return std::move(*object);
}

base::Result<std::string> marshalJSONObject(const json::Object& object) {
  // A value JSON cannot hold (NaN, an infinity) is refused, never sent as something else.
  auto body =
      json::Marshal(json::Value(object), json::WriteOptions{.indent = false, .sort_keys = true});
  if (!body) return base::Fail(base::Error::Wrap("marshal command json body", body.error()));
  return body;
}

// Returns success when neither option is given, so the caller can go on.
base::Status rejectRawBody(const std::string& command, const commandOptions& options) {
  if (options.InputFile.empty() && options.Data.empty()) return {};
  return base::Fail(command + " does not accept --input-file or --data");
}

}  // namespace tolvane::cli
