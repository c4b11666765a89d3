/*
 * Exposes the platform's contract operations as methods that each send at most one request through
 * a shared client. Each method first checks its ids with PathSegment or trims its text, then
 * builds the call. Routed operations build a REST call and a tool call from the same escaped id,
 * query and body and hand both to Routed, where RouteByIdentity picks one by the caller's
 * identity. Bot-only operations go straight to CallBotOnly. ListEnums always uses a tool,
 * UploadFile streams a multipart body built in upload.cpp, and DownloadFile streams the answer
 * into a writer. A failed check returns through Failed and sends nothing.
 */
#include "openplatform/contract/service.h"

#include <utility>

#include "base/text.h"
#include "openplatform/route.h"

namespace tolvane::contract {
namespace {

using openplatform::CallBotOnly;
using openplatform::CallResult;
using openplatform::ContractPath;
using openplatform::FailedCall;
using openplatform::RequestContext;
using openplatform::RestCall;
using openplatform::SetIfNotBlank;
using openplatform::SetIfPositive;
using openplatform::ToolCall;

// Turns an argument error into a CallResult, so a check can return early with the same type a real
// call returns.
CallResult Failed(base::Error error) { return FailedCall(std::move(error)); }

}  // namespace

// Every method dereferences client_ with no null check, so the client passed in must not be null.
Service::Service(std::shared_ptr<const openplatform::Client> client) : client_(std::move(client)) {}

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

// The lambdas capture rest and tool by reference, so RouteByIdentity has to run them before Routed
// returns. Each one moves its call into the client, so it can run only once.
CallResult Service::Routed(const RequestContext& rc, std::string_view operation, RestCall rest,
                           ToolCall tool) const {
  return openplatform::RouteByIdentity(
      rc, operation, [&] { return openplatform::CallRest(*client_, rc, std::move(rest)); },
      [&] { return openplatform::CallTool(*client_, rc, std::move(tool)); });
}

CallResult Service::Search(const RequestContext& rc, std::string body) const {
  // The body is copied into both calls because the route is chosen only later. The REST call is a
  // POST with an empty query.
  return Routed(rc, "contract search", {"POST", ContractPath("/contracts/search"), {}, body},
                {"search-contracts", {}, {}, body});
}

CallResult Service::Get(const RequestContext& rc, std::string_view contract_id) const {
  // The label "contract id" goes into the error when the id is blank. The escaped segment is used
  // both in the REST path and as the tool's "{contractId}" value.
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return Routed(rc, "contract get", {"GET", ContractPath("/contracts/" + *id)},
                {"get-contract-detail", {{"{contractId}", *id}}});
}

CallResult Service::SyncUserGroups(const RequestContext& rc) const {
  // Neither call carries a query or a body.
  return Routed(rc, "contract sync-user-groups",
                {"POST", ContractPath("/contracts/user-groups/sync")}, {"sync-user-groups"});
}

CallResult Service::GetText(const RequestContext& rc, std::string_view contract_id,
                            const TextOptions& opts) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  base::Query query;
  // An explicit FullText wins. Otherwise full text is asked for only when neither offset nor limit
  // is set. With only Limit=100 set, the query is full_text=false&limit=100. With nothing set, it
  // is just full_text=true.
  bool full_text = opts.FullTextSet ? opts.FullText : !(opts.OffsetSet || opts.LimitSet);
  // full_text is always sent, so the server never falls back to its own default.
  query["full_text"] = {full_text ? "true" : "false"};
  // Only the flag is tested, so an offset of zero is still sent when OffsetSet is true.
  if (opts.OffsetSet) query["offset"] = {std::to_string(opts.Offset)};
  if (opts.LimitSet) query["limit"] = {std::to_string(opts.Limit)};
  // The same query goes to both routes, so the REST and tool answers page the text alike.
  return Routed(rc, "contract text", {"GET", ContractPath("/contracts/" + *id + "/text"), query},
                {"get-contract-text", {{"{contractId}", *id}}, query});
}

CallResult Service::ListCategories(const RequestContext& rc, std::string_view language) const {
  base::Query query;
  // A blank language leaves "lang" out, and the server then picks the language.
  SetIfNotBlank(query, "lang", language);
  return Routed(rc, "contract category list", {"GET", ContractPath("/contract_categorys"), query},
                {"contract_category.list", {}, query});
}

CallResult Service::Create(const RequestContext& rc, std::string body) const {
  return Routed(rc, "contract create", {"POST", ContractPath("/contracts"), {}, body},
                {"create-contracts", {}, {}, body});
}

CallResult Service::ListTemplates(const RequestContext& rc,
                                  const ListTemplatesOptions& opts) const {
  base::Query query;
  // PageSize of zero, the default, leaves page_size out, and a blank token or category is skipped
  // too. The result is one query shared by both routes.
  SetIfNotBlank(query, "category_number", opts.CategoryNumber);
  SetIfPositive(query, "page_size", opts.PageSize);
  SetIfNotBlank(query, "page_token", opts.PageToken);
  return Routed(rc, "contract template list", {"GET", ContractPath("/templates"), query},
                {"list-templates", {}, query});
}

CallResult Service::GetTemplate(const RequestContext& rc, std::string_view template_id) const {
  auto id = openplatform::PathSegment("template id", template_id);
  if (!id) return Failed(id.error());
  // The tool's placeholder here is "{template_id}", unlike the contract operations'
  // "{contractId}", and it must match the tool spec's own name.
  return Routed(rc, "contract template get", {"GET", ContractPath("/templates/" + *id)},
                {"get-template-detail", {{"{template_id}", *id}}});
}

CallResult Service::InstantiateTemplate(const RequestContext& rc, std::string body) const {
  return Routed(rc, "contract template instantiate",
                {"POST", ContractPath("/template_instances"), {}, body},
                {"create-template-instance", {}, {}, body});
}

CallResult Service::ListEnums(const RequestContext& rc, std::string_view enum_type) const {
  // A name that is only spaces trims to empty and fails. The trimmed name is the one sent as
  // enum_type in the tool's query.
  std::string_view type = base::TrimSpace(enum_type);
  if (type.empty()) return Failed(base::Error("enum type is required"));
  return openplatform::CallTool(*client_, rc,
                                {"get-enum-values", {}, {{"enum_type", {std::string(type)}}}});
}

CallResult Service::UploadFile(const RequestContext& rc, const UploadFileInput& input) const {
  // Checks and trimming go into a new value, so the caller's input is never changed.
  UploadFileInput trimmed;
  trimmed.FileName = std::string(base::TrimSpace(input.FileName));
  if (trimmed.FileName.empty()) return Failed(base::Error("file name is required"));
  trimmed.FileType = std::string(base::TrimSpace(input.FileType));
  if (trimmed.FileType.empty()) return Failed(base::Error("file type is required"));
  // The reader is checked here, before any body exists, so a missing reader fails without a
  // request being sent.
  if (input.File == nullptr) return Failed(base::Error("file reader is required"));
  // The name goes into a part header line; a line break there would end the header early.
  if (trimmed.FileName.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Failed(base::Error("file name must not contain line breaks"));
  }
  // Only the pointer is copied: the reader stays the caller's. Size passes through so the body
  // reader can fail a file whose length changed.
  trimmed.File = input.File;
  trimmed.Size = input.Size;

  // The body owns its reader and carries a fresh random boundary, which the Content-Type header
  // must name.
  MultipartUploadBody body = multipartUploadBody(std::move(trimmed));
  openplatform::Request req;
  req.Method = "POST";
  req.Path = ContractPath("/files/upload");
  req.Headers.Set("Content-Type", std::move(body.content_type));
  // BodyReader is a raw pointer into body.body, which lives only until this method returns. Do
  // must therefore finish reading before it returns.
  req.BodyReader = body.body.get();
  // Policy "any" sends one REST request for bot and user alike. There is no tool route for
  // uploads.
  req.IdentityPolicy = openplatform::kPolicyAny;
  CallResult result = client_->Do(rc, req);
  // The client closes the body when the request ends; closing again is harmless and makes sure
  // nothing reads the file once this call has returned.
  (void)body.body->Close();
  // The status of Close is dropped, so the result is the client's answer alone.
  return result;
}

CallResult Service::Submit(const RequestContext& rc, std::string_view contract_id,
                           std::string body) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  // The empty query is passed explicitly so the body can follow it as the last argument.
  return CallBotOnly(*client_, rc, "POST", ContractPath("/contracts/" + *id + "/submit"), {},
                     std::move(body));
}

CallResult Service::Resubmit(const RequestContext& rc, std::string_view contract_id,
                             std::string body) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return CallBotOnly(*client_, rc, "POST", ContractPath("/contracts/" + *id + "/resubmit"), {},
                     std::move(body));
}

CallResult Service::Patch(const RequestContext& rc, std::string_view contract_id,
                          std::string body) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  // PATCH goes to the contract's own path, the same path Get and Delete use.
  return CallBotOnly(*client_, rc, "PATCH", ContractPath("/contracts/" + *id), {}, std::move(body));
}

CallResult Service::DownloadFile(const RequestContext& rc, std::string_view file_id,
                                 base::Writer* dest) const {
  auto id = openplatform::PathSegment("file id", file_id);
  if (!id) return Failed(id.error());
  // The id is checked before the writer, so a bad id is reported even when dest is also null.
  if (dest == nullptr) return Failed(base::Error("download writer is required"));
  openplatform::Request req;
  req.Method = "GET";
  req.Path = ContractPath("/files/" + *id);
  // DoStream is called directly rather than through CallBotOnly, so the bot-only policy has to be
  // set on the request here.
  req.IdentityPolicy = openplatform::kPolicyBotOnly;
  return client_->DoStream(rc, req, dest);
}

CallResult Service::Delete(const RequestContext& rc, std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  // Sends no query and an empty body.
  return CallBotOnly(*client_, rc, "DELETE", ContractPath("/contracts/" + *id), {}, {});
}

CallResult Service::PrintFile(const RequestContext& rc, std::string body) const {
  // Takes no id: the whole print request rides in the body.
  return CallBotOnly(*client_, rc, "POST", ContractPath("/files"), {}, std::move(body));
}

CallResult Service::GetShareRecords(const RequestContext& rc, std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return CallBotOnly(*client_, rc, "GET", ContractPath("/contracts/" + *id + "/share_records"), {},
                     {});
}

CallResult Service::GetCooperationLink(const RequestContext& rc,
                                       std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  return CallBotOnly(*client_, rc, "GET", ContractPath("/contracts/" + *id + "/cooperation_link"),
                     {}, {});
}

CallResult Service::GetCooperationRecordInfo(const RequestContext& rc,
                                             std::string_view contract_id) const {
  auto id = openplatform::PathSegment("contract id", contract_id);
  if (!id) return Failed(id.error());
  // The last three GET methods differ only in the path suffix after the escaped contract id.
  return CallBotOnly(*client_, rc, "GET",
                     ContractPath("/contracts/" + *id + "/cooperation_record_info"), {}, {});
}

CallResult Service::StartApproval(const RequestContext& rc, std::string_view process_instance_id,
                                  std::string body) const {
  // The error label is "process instance id", and the id becomes the path segment before
  // "/task_approval".
  auto id = openplatform::PathSegment("process instance id", process_instance_id);
  if (!id) return Failed(id.error());
  return CallBotOnly(*client_, rc, "POST",
                     ContractPath("/process_instances/" + *id + "/task_approval"), {},
                     std::move(body));
}

CallResult Service::GetProcessInstance(const RequestContext& rc,
                                       std::string_view process_instance_id,
                                       std::string_view notice_filter,
                                       std::string_view task_instance_filter) const {
  auto id = openplatform::PathSegment("process instance id", process_instance_id);
  if (!id) return Failed(id.error());
  base::Query query;
  // Both filters are optional, and a blank one is left out of the query rather than sent empty.
  SetIfNotBlank(query, "notice_filter", notice_filter);
  SetIfNotBlank(query, "task_instance_filter", task_instance_filter);
  return CallBotOnly(*client_, rc, "GET", ContractPath("/process_instances/" + *id),
                     std::move(query), {});
}

}  // namespace tolvane::contract
