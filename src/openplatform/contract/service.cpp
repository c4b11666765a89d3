#include "openplatform/contract/service.h"

#include <utility>

#include "base/text.h"
#include "openplatform/toolspecs.h"

namespace tolvane::contract {
namespace {

using openplatform::CallResult;
using openplatform::RequestContext;

constexpr std::string_view kRestPrefix = "/open-apis/contract/v1";

CallResult Failed(base::Error error) { return CallResult{{}, std::move(error)}; }

std::string RestPath(std::string_view rest) { return std::string(kRestPrefix).append(rest); }

void SetIfNotBlank(base::Query& q, const std::string& name, std::string_view value) {
  std::string_view trimmed = base::TrimSpace(value);
  if (!trimmed.empty()) q[name] = {std::string(trimmed)};
}

// The route of a routed operation, chosen by the context's identity (exactly, case-sensitively).
enum class Route { kRest, kTool, kNone };

Route RouteFor(const RequestContext& rc) {
  if (rc.Identity == config::kIdentityBot) return Route::kRest;
  if (rc.Identity == config::kIdentityUser) return Route::kTool;
  return Route::kNone;
}

base::Error UnsupportedIdentity(const RequestContext& rc, std::string_view command) {
  return base::Errorf("unsupported identity {} for {}", base::Quote(rc.Identity), command);
}

}  // namespace

Service::Service(std::shared_ptr<const openplatform::Client> client) : client_(std::move(client)) {}

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

CallResult Service::Do(const RequestContext& rc, std::string_view tool_name,
                       const PathParams& path_params, const base::Query& extra,
                       std::string body) const {
  auto spec = openplatform::ContractMCPToolSpec(tool_name);
  if (!spec) {
    return Failed(base::Errorf("contract tool spec {} is not configured", base::Quote(tool_name)));
  }
  std::string path = spec->Path;
  for (const auto& [placeholder, value] : path_params) {
    if (placeholder.empty()) continue;
    for (std::size_t pos = path.find(placeholder); pos != std::string::npos;
         pos = path.find(placeholder, pos + value.size())) {
      path.replace(pos, placeholder.size(), value);
    }
  }
  openplatform::Request req;
  req.Method = spec->Method;
  req.Path = std::move(path);
  req.Query = spec->Query(extra);
  req.Body = std::move(body);
  req.IdentityPolicy = spec->IdentityPolicy;
  return client_->Do(rc, req);
}

CallResult Service::Rest(const RequestContext& rc, std::string method, std::string path,
                         base::Query query, std::string body, const char* policy) const {
  openplatform::Request req;
  req.Method = std::move(method);
  req.Path = std::move(path);
  req.Query = std::move(query);
  req.Body = std::move(body);
  req.IdentityPolicy = policy;
  return client_->Do(rc, req);
}

CallResult Service::Search(const RequestContext& rc, std::string body) const {
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "POST", RestPath("/contracts/search"), {}, std::move(body),
                  openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "search-contracts", {}, {}, std::move(body));
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract search"));
}

CallResult Service::Get(const RequestContext& rc, std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "GET", RestPath("/contracts/" + *id), {}, {}, openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "get-contract-detail", {{"{contractId}", *id}}, {}, {});
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract get"));
}

CallResult Service::SyncUserGroups(const RequestContext& rc) const {
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "POST", RestPath("/contracts/user-groups/sync"), {}, {},
                  openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "sync-user-groups", {}, {}, {});
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract sync-user-groups"));
}

CallResult Service::GetText(const RequestContext& rc, std::string_view contract_id,
                            const TextOptions& opts) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  base::Query query;
  bool full_text = opts.FullTextSet ? opts.FullText : !(opts.OffsetSet || opts.LimitSet);
  query["full_text"] = {full_text ? "true" : "false"};
  if (opts.OffsetSet) query["offset"] = {std::to_string(opts.Offset)};
  if (opts.LimitSet) query["limit"] = {std::to_string(opts.Limit)};
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "GET", RestPath("/contracts/" + *id + "/text"), std::move(query), {},
                  openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "get-contract-text", {{"{contractId}", *id}}, query, {});
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract text"));
}

CallResult Service::ListCategories(const RequestContext& rc, std::string_view language) const {
  base::Query query;
  SetIfNotBlank(query, "lang", language);
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "GET", RestPath("/contract_categorys"), std::move(query), {},
                  openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "contract_category.list", {}, query, {});
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract category list"));
}

CallResult Service::Create(const RequestContext& rc, std::string body) const {
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "POST", RestPath("/contracts"), {}, std::move(body),
                  openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "create-contracts", {}, {}, std::move(body));
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract create"));
}

CallResult Service::ListTemplates(const RequestContext& rc,
                                  const ListTemplatesOptions& opts) const {
  base::Query query;
  SetIfNotBlank(query, "category_number", opts.CategoryNumber);
  if (opts.PageSize > 0) query["page_size"] = {std::to_string(opts.PageSize)};
  SetIfNotBlank(query, "page_token", opts.PageToken);
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "GET", RestPath("/templates"), std::move(query), {},
                  openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "list-templates", {}, query, {});
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract template list"));
}

CallResult Service::GetTemplate(const RequestContext& rc, std::string_view template_id) const {
  auto id = openplatform::PathSegment("template id", template_id);
  if (!id) return Failed(id.error());
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "GET", RestPath("/templates/" + *id), {}, {}, openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "get-template-detail", {{"{template_id}", *id}}, {}, {});
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract template get"));
}

CallResult Service::InstantiateTemplate(const RequestContext& rc, std::string body) const {
  switch (RouteFor(rc)) {
    case Route::kRest:
      return Rest(rc, "POST", RestPath("/template_instances"), {}, std::move(body),
                  openplatform::kPolicyAny);
    case Route::kTool:
      return Do(rc, "create-template-instance", {}, {}, std::move(body));
    case Route::kNone:
      break;
  }
  return Failed(UnsupportedIdentity(rc, "contract template instantiate"));
}

CallResult Service::ListEnums(const RequestContext& rc, std::string_view enum_type) const {
  std::string_view type = base::TrimSpace(enum_type);
  if (type.empty()) return Failed(base::Error("enum type is required"));
  return Do(rc, "get-enum-values", {}, {{"enum_type", {std::string(type)}}}, {});
}

CallResult Service::UploadFile(const RequestContext& rc, const UploadFileInput& input) const {
  UploadFileInput trimmed;
  trimmed.FileName = std::string(base::TrimSpace(input.FileName));
  if (trimmed.FileName.empty()) return Failed(base::Error("file name is required"));
  trimmed.FileType = std::string(base::TrimSpace(input.FileType));
  if (trimmed.FileType.empty()) return Failed(base::Error("file type is required"));
  if (input.File == nullptr) return Failed(base::Error("file reader is required"));
  // The name goes into a part header line; a line break there would end the header early.
  if (trimmed.FileName.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Failed(base::Error("file name must not contain line breaks"));
  }
  trimmed.File = input.File;

  MultipartUploadBody body = multipartUploadBody(std::move(trimmed));
  openplatform::Request req;
  req.Method = "POST";
  req.Path = RestPath("/files/upload");
  req.Headers.Set("Content-Type", std::move(body.content_type));
  req.BodyReader = body.body.get();
  req.IdentityPolicy = openplatform::kPolicyAny;
  CallResult result = client_->Do(rc, req);
  // The client closes the body when the request ends; closing again is harmless and makes sure
  // nothing reads the file once this call has returned.
  (void)body.body->Close();
  return result;
}

CallResult Service::Submit(const RequestContext& rc, std::string_view contract_id,
                           std::string body) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return Rest(rc, "POST", RestPath("/contracts/" + *id + "/submit"), {}, std::move(body),
              openplatform::kPolicyBotOnly);
}

CallResult Service::Resubmit(const RequestContext& rc, std::string_view contract_id,
                             std::string body) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return Rest(rc, "POST", RestPath("/contracts/" + *id + "/resubmit"), {}, std::move(body),
              openplatform::kPolicyBotOnly);
}

CallResult Service::Patch(const RequestContext& rc, std::string_view contract_id,
                          std::string body) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return Rest(rc, "PATCH", RestPath("/contracts/" + *id), {}, std::move(body),
              openplatform::kPolicyBotOnly);
}

CallResult Service::DownloadFile(const RequestContext& rc, std::string_view file_id,
                                 base::Writer* dest) const {
  auto id = openplatform::PathSegment("file id", file_id);
  if (!id) return Failed(id.error());
  if (dest == nullptr) return Failed(base::Error("download writer is required"));
  openplatform::Request req;
  req.Method = "GET";
  req.Path = RestPath("/files/" + *id);
  req.IdentityPolicy = openplatform::kPolicyBotOnly;
  return client_->DoStream(rc, req, dest);
}

CallResult Service::Delete(const RequestContext& rc, std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return Rest(rc, "DELETE", RestPath("/contracts/" + *id), {}, {}, openplatform::kPolicyBotOnly);
}

CallResult Service::PrintFile(const RequestContext& rc, std::string body) const {
  return Rest(rc, "POST", RestPath("/files"), {}, std::move(body), openplatform::kPolicyBotOnly);
}

CallResult Service::GetShareRecords(const RequestContext& rc, std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return Rest(rc, "GET", RestPath("/contracts/" + *id + "/share_records"), {}, {},
              openplatform::kPolicyBotOnly);
}

CallResult Service::GetCooperationLink(const RequestContext& rc,
                                       std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return Rest(rc, "GET", RestPath("/contracts/" + *id + "/cooperation_link"), {}, {},
              openplatform::kPolicyBotOnly);
}

CallResult Service::GetCooperationRecordInfo(const RequestContext& rc,
                                             std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return Rest(rc, "GET", RestPath("/contracts/" + *id + "/cooperation_record_info"), {}, {},
              openplatform::kPolicyBotOnly);
}

CallResult Service::StartApproval(const RequestContext& rc, std::string_view process_instance_id,
                                  std::string body) const {
  auto id = openplatform::PathSegment("process instance id", process_instance_id);
  if (!id) return Failed(id.error());
  return Rest(rc, "POST", RestPath("/process_instances/" + *id + "/task_approval"), {},
              std::move(body), openplatform::kPolicyBotOnly);
}

CallResult Service::GetProcessInstance(const RequestContext& rc,
                                       std::string_view process_instance_id,
                                       std::string_view notice_filter,
                                       std::string_view task_instance_filter) const {
  auto id = openplatform::PathSegment("process instance id", process_instance_id);
  if (!id) return Failed(id.error());
  base::Query query;
  SetIfNotBlank(query, "notice_filter", notice_filter);
  SetIfNotBlank(query, "task_instance_filter", task_instance_filter);
  return Rest(rc, "GET", RestPath("/process_instances/" + *id), std::move(query), {},
              openplatform::kPolicyBotOnly);
}

}  // namespace tolvane::contract
