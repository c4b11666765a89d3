#include "openplatform/payment/service.h"

#include <string>
#include <utility>

#include "openplatform/route.h"

namespace tolvane::payment {
namespace {

using openplatform::CallBotOnly;
using openplatform::CallResult;
using openplatform::ContractPath;
using openplatform::FailedCall;
using openplatform::RequestContext;

// The escaped ids of one payment: contract first, then payment.
struct PaymentIds {
  std::string contract;
  std::string payment;
};

base::Result<PaymentIds> requireContractPaymentIDs(std::string_view contract_id,
                                                   std::string_view payment_id) {
  auto contract = openplatform::PathSegment("contract id", contract_id);
  if (!contract) return base::Fail(contract.error());
  auto payment = openplatform::PathSegment("payment id", payment_id);
  if (!payment) return base::Fail(payment.error());
  return PaymentIds{*std::move(contract), *std::move(payment)};
}

// "/contracts/{contract}/payments/{payment}"
std::string PaymentPath(const PaymentIds& ids) {
  return ContractPath("/contracts/" + ids.contract + "/payments/" + ids.payment);
}

}  // namespace

Service::Service(std::shared_ptr<const openplatform::Client> client) : client_(std::move(client)) {}

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

CallResult Service::Create(const RequestContext& rc, std::string_view contract_id,
                           std::string body) const {
  auto contract = openplatform::PathSegment("contract id", contract_id);
  if (!contract) return FailedCall(contract.error());
  return CallBotOnly(*client_, rc, "POST", ContractPath("/contracts/" + *contract + "/payments"),
                     {}, std::move(body));
}

CallResult Service::Update(const RequestContext& rc, std::string_view contract_id,
                           std::string_view payment_id, std::string body) const {
  auto ids = requireContractPaymentIDs(contract_id, payment_id);
  if (!ids) return FailedCall(ids.error());
  return CallBotOnly(*client_, rc, "PATCH", PaymentPath(*ids), {}, std::move(body));
}

CallResult Service::Get(const RequestContext& rc, std::string_view contract_id,
                        std::string_view payment_id) const {
  auto ids = requireContractPaymentIDs(contract_id, payment_id);
  if (!ids) return FailedCall(ids.error());
  return CallBotOnly(*client_, rc, "GET", PaymentPath(*ids));
}

CallResult Service::List(const RequestContext& rc, std::string_view contract_id,
                         std::int64_t page_size, std::string_view page_token) const {
  auto contract = openplatform::PathSegment("contract id", contract_id);
  if (!contract) return FailedCall(contract.error());
  base::Query query;
  openplatform::SetIfPositive(query, "page_size", page_size);
  openplatform::SetIfNotBlank(query, "page_token", page_token);
  return CallBotOnly(*client_, rc, "GET", ContractPath("/contracts/" + *contract + "/payments"),
                     std::move(query));
}

CallResult Service::NotifyPlan(const RequestContext& rc, std::string body) const {
  // The singular "payment" is the service's own path.
  return CallBotOnly(*client_, rc, "POST", ContractPath("/payment/notify"), {}, std::move(body));
}

CallResult Service::SearchPlans(const RequestContext& rc, std::string body) const {
  return CallBotOnly(*client_, rc, "POST", ContractPath("/payments/search"), {}, std::move(body));
}

CallResult Service::CreateRecord(const RequestContext& rc, std::string_view contract_id,
                                 std::string_view payment_id, std::string body) const {
  auto ids = requireContractPaymentIDs(contract_id, payment_id);
  if (!ids) return FailedCall(ids.error());
  return CallBotOnly(*client_, rc, "POST", PaymentPath(*ids) + "/payment_records", {},
                     std::move(body));
}

CallResult Service::UpdateRecord(const RequestContext& rc, std::string_view contract_id,
                                 std::string_view payment_id, std::string_view record_id,
                                 std::string body) const {
  auto ids = requireContractPaymentIDs(contract_id, payment_id);
  if (!ids) return FailedCall(ids.error());
  auto record = openplatform::PathSegment("payment record id", record_id);
  if (!record) return FailedCall(record.error());
  return CallBotOnly(*client_, rc, "PATCH", PaymentPath(*ids) + "/payment_records/" + *record, {},
                     std::move(body));
}

CallResult Service::GetRecord(const RequestContext& rc, std::string_view contract_id,
                              std::string_view payment_id, std::string_view record_id) const {
  auto ids = requireContractPaymentIDs(contract_id, payment_id);
  if (!ids) return FailedCall(ids.error());
  auto record = openplatform::PathSegment("payment record id", record_id);
  if (!record) return FailedCall(record.error());
  return CallBotOnly(*client_, rc, "GET", PaymentPath(*ids) + "/payment_records/" + *record);
}

CallResult Service::ListRecordsByPlan(const RequestContext& rc, std::string_view plan_uuid) const {
  auto plan = openplatform::PathSegment("payment plan uuid", plan_uuid);
  if (!plan) return FailedCall(plan.error());
  // A plan's records sit under "contracts/payments/" with no contract id.
  return CallBotOnly(*client_, rc, "GET",
                     ContractPath("/contracts/payments/" + *plan + "/payment_records"));
}

}  // namespace tolvane::payment
