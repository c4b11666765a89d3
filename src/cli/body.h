#pragma once

// The request body rules of the API commands: --input-file or --data, raw or a JSON object,
// required, optional or refused.

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "cli/args.h"

namespace tolvane::cli {

base::Result<std::string> resolveRawBody(const commandOptions& options);
base::Result<std::string> resolveRequiredRawBody(const commandOptions& options);
base::Result<base::json::Object> resolveJSONObjectBody(const commandOptions& options,
                                                       bool required);
base::Result<std::string> marshalJSONObject(const base::json::Object& object);
// "%s does not accept --input-file or --data".
base::Status rejectRawBody(const std::string& command, const commandOptions& options);

}  // namespace tolvane::cli
