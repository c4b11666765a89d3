#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/url.h"
#include "openplatform/client.h"
#include "openplatform/contract/upload.h"
#include "openplatform/route.h"

namespace tolvane::contract {

// Options of GetText; each *Set flag tells whether the option was given.
struct TextOptions {
  bool FullText = false;
  bool FullTextSet = false;
  std::int64_t Offset = 0;
  bool OffsetSet = false;
  std::int64_t Limit = 0;
  bool LimitSet = false;
};

struct ListTemplatesOptions {
  std::string CategoryNumber;
  std::int64_t PageSize = 0;
  std::string PageToken;
};

// The contract-management operations, each one request on the open platform client.
//
// Routed operations go, as bot, to the REST path with the policy "any" and, as user, through
// their contract tool spec (policy "user_only"); any other identity is refused before a request.
// Bot-only operations always use the REST path with the policy "bot_only" and leave the identity
// check to the client. A failed argument check sends nothing and returns an empty response;
// otherwise the client's response and error come back unchanged.
class Service {
 public:
  explicit Service(std::shared_ptr<const openplatform::Client> client);

  // Routed operations.
  openplatform::CallResult Search(const openplatform::RequestContext& rc, std::string body) const;
  openplatform::CallResult Get(const openplatform::RequestContext& rc,
                               std::string_view contract_id) const;
  openplatform::CallResult SyncUserGroups(const openplatform::RequestContext& rc) const;
  openplatform::CallResult GetText(const openplatform::RequestContext& rc,
                                   std::string_view contract_id, const TextOptions& opts) const;
  openplatform::CallResult ListCategories(const openplatform::RequestContext& rc,
                                          std::string_view language) const;
  openplatform::CallResult Create(const openplatform::RequestContext& rc, std::string body) const;
  openplatform::CallResult ListTemplates(const openplatform::RequestContext& rc,
                                         const ListTemplatesOptions& opts) const;
  openplatform::CallResult GetTemplate(const openplatform::RequestContext& rc,
                                       std::string_view template_id) const;
  openplatform::CallResult InstantiateTemplate(const openplatform::RequestContext& rc,
                                               std::string body) const;

  // Always the "get-enum-values" tool, whatever the identity.
  openplatform::CallResult ListEnums(const openplatform::RequestContext& rc,
                                     std::string_view enum_type) const;

  // One streamed multipart request for both identities. Never closes input.File.
  openplatform::CallResult UploadFile(const openplatform::RequestContext& rc,
                                      const UploadFileInput& input) const;

  // Bot-only operations.
  openplatform::CallResult Submit(const openplatform::RequestContext& rc,
                                  std::string_view contract_id, std::string body) const;
  openplatform::CallResult Resubmit(const openplatform::RequestContext& rc,
                                    std::string_view contract_id, std::string body) const;
  openplatform::CallResult Patch(const openplatform::RequestContext& rc,
                                 std::string_view contract_id, std::string body) const;
  // Streams a successful answer into dest, which is neither opened nor closed here.
  openplatform::CallResult DownloadFile(const openplatform::RequestContext& rc,
                                        std::string_view file_id, base::Writer* dest) const;
  openplatform::CallResult Delete(const openplatform::RequestContext& rc,
                                  std::string_view contract_id) const;
  openplatform::CallResult PrintFile(const openplatform::RequestContext& rc,
                                     std::string body) const;
  openplatform::CallResult GetShareRecords(const openplatform::RequestContext& rc,
                                           std::string_view contract_id) const;
  openplatform::CallResult GetCooperationLink(const openplatform::RequestContext& rc,
                                              std::string_view contract_id) const;
  openplatform::CallResult GetCooperationRecordInfo(const openplatform::RequestContext& rc,
                                                    std::string_view contract_id) const;
  openplatform::CallResult StartApproval(const openplatform::RequestContext& rc,
                                         std::string_view process_instance_id,
                                         std::string body) const;
  openplatform::CallResult GetProcessInstance(const openplatform::RequestContext& rc,
                                              std::string_view process_instance_id,
                                              std::string_view notice_filter,
                                              std::string_view task_instance_filter) const;

 private:
  // REST path as bot, the tool as user.
  openplatform::CallResult Routed(const openplatform::RequestContext& rc,
                                  std::string_view operation, openplatform::RestCall rest,
                                  openplatform::ToolCall tool) const;

  std::shared_ptr<const openplatform::Client> client_;
};

Service NewService(std::shared_ptr<const openplatform::Client> client);

}  // namespace tolvane::contract
