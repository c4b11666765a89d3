#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/url.h"
#include "openplatform/client.h"

namespace tolvane::payment {

// The payment applications of a contract, payment plans and payment records.
//
// Every operation is one request on a plain REST path with the policy "bot_only": there is no
// user route, and the client refuses any identity but bot before sending. Ids are trimmed and
// escaped as one path segment each; a blank id fails with "<name> is required" and sends nothing.
// Otherwise the client's response and error come back unchanged.
class Service {
 public:
  explicit Service(std::shared_ptr<const openplatform::Client> client);

  // Payment applications.
  openplatform::CallResult Create(const openplatform::RequestContext& rc,
                                  std::string_view contract_id, std::string body) const;
  openplatform::CallResult Update(const openplatform::RequestContext& rc,
                                  std::string_view contract_id, std::string_view payment_id,
                                  std::string body) const;
  openplatform::CallResult Get(const openplatform::RequestContext& rc, std::string_view contract_id,
                               std::string_view payment_id) const;
  // page_size is sent only above 0, page_token only when not blank.
  openplatform::CallResult List(const openplatform::RequestContext& rc,
                                std::string_view contract_id, std::int64_t page_size,
                                std::string_view page_token) const;

  // Payment plans.
  openplatform::CallResult NotifyPlan(const openplatform::RequestContext& rc,
                                      std::string body) const;
  openplatform::CallResult SearchPlans(const openplatform::RequestContext& rc,
                                       std::string body) const;

  // Payment records.
  openplatform::CallResult CreateRecord(const openplatform::RequestContext& rc,
                                        std::string_view contract_id, std::string_view payment_id,
                                        std::string body) const;
  openplatform::CallResult UpdateRecord(const openplatform::RequestContext& rc,
                                        std::string_view contract_id, std::string_view payment_id,
                                        std::string_view record_id, std::string body) const;
  openplatform::CallResult GetRecord(const openplatform::RequestContext& rc,
                                     std::string_view contract_id, std::string_view payment_id,
                                     std::string_view record_id) const;
  openplatform::CallResult ListRecordsByPlan(const openplatform::RequestContext& rc,
                                             std::string_view plan_uuid) const;

 private:
  std::shared_ptr<const openplatform::Client> client_;
};

Service NewService(std::shared_ptr<const openplatform::Client> client);

}  // namespace tolvane::payment
