/*
 * Wraps the contract payment endpoints: payment plans under a contract, their records, and
 * plan-wide notify and search. Every call is bot-only through CallBotOnly, with no tool route. Ids
 * are checked by the require helpers in contract, payment, record order, so only the first bad id
 * is reported. The helpers return escaped segments, which PaymentPath and RecordPath join under
 * ContractPath.
 */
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

// One id of a payment path: trimmed, required, escaped as a path segment.
base::Result<std::string> requireID(std::string_view value, std::string_view name) {
  // Takes the value first and the label second, the reverse of PathSegment's order.
  return openplatform::PathSegment(name, value);
}

// The escaped ids of one payment (contract first, then payment) and of one of its records.
struct PaymentIds {
  std::string contract;
  std::string payment;
  // Left empty unless requirePaymentRecordIDs fills it.
  std::string record;
};

base::Result<PaymentIds> requireContractPaymentIDs(std::string_view contract_id,
                                                   std::string_view payment_id) {
  // The contract is checked first. When both ids are bad, only the contract id's error comes back.
  auto contract = requireID(contract_id, "contract id");
  if (!contract) return base::Fail(contract.error());
  auto payment = requireID(payment_id, "payment id");
  if (!payment) return base::Fail(payment.error());
  return PaymentIds{*std::move(contract), *std::move(payment), {}};
}

base::Result<PaymentIds> requirePaymentRecordIDs(std::string_view contract_id,
                                                 std::string_view payment_id,
                                                 std::string_view record_id) {
  auto ids = requireContractPaymentIDs(contract_id, payment_id);
  // The failure is returned as it is, so the record id is not checked once an earlier id fails.
  if (!ids) return ids;
  auto record = requireID(record_id, "payment record id");
  if (!record) return base::Fail(record.error());
  ids->record = *std::move(record);
  return ids;
}

// "/contracts/{contract}/payments/{payment}"
std::string PaymentPath(const PaymentIds& ids) {
  // With escaped ids contract "c1" and payment "p2", this is
  // ContractPath("/contracts/c1/payments/p2").
  return ContractPath("/contracts/" + ids.contract + "/payments/" + ids.payment);
}

// "/contracts/{contract}/payments/{payment}/payment_records/{record}"
std::string RecordPath(const PaymentIds& ids) {
  // The suffix is added after ContractPath, giving for record "r3" the payment path followed by
  // "/payment_records/r3".
  return PaymentPath(ids) + "/payment_records/" + ids.record;
}

}  // namespace

Service::Service(std::shared_ptr<const openplatform::Client> client) : client_(std::move(client)) {}

Service NewService(std::shared_ptr<const openplatform::Client> client) {
  return Service(std::move(client));
}

CallResult Service::Create(const RequestContext& rc, std::string_view contract_id,
                           std::string body) const {
  auto contract = requireID(contract_id, "contract id");
  if (!contract) return FailedCall(contract.error());
  // Needs only the contract id, since the payment id is assigned on creation.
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
  // Query and body are left at CallBotOnly's defaults.
  return CallBotOnly(*client_, rc, "GET", PaymentPath(*ids));
}

CallResult Service::List(const RequestContext& rc, std::string_view contract_id,
                         std::int64_t page_size, std::string_view page_token) const {
  auto contract = requireID(contract_id, "contract id");
  if (!contract) return FailedCall(contract.error());
  base::Query query;
  // A page size of zero or less leaves page_size out, and a blank token is skipped.
  openplatform::SetIfPositive(query, "page_size", page_size);
  openplatform::SetIfNotBlank(query, "page_token", page_token);
  return CallBotOnly(*client_, rc, "GET", ContractPath("/contracts/" + *contract + "/payments"),
                     std::move(query));
}

// Takes no ids: the body is passed through unchanged.
CallResult Service::NotifyPlan(const RequestContext& rc, std::string body) const {
  // The singular "payment" is the service's own path.
  return CallBotOnly(*client_, rc, "POST", ContractPath("/payment/notify"), {}, std::move(body));
}

CallResult Service::SearchPlans(const RequestContext& rc, std::string body) const {
  // The search conditions travel in the POST body, not in the query.
  return CallBotOnly(*client_, rc, "POST", ContractPath("/payments/search"), {}, std::move(body));
}

CallResult Service::CreateRecord(const RequestContext& rc, std::string_view contract_id,
                                 std::string_view payment_id, std::string body) const {
  auto ids = requireContractPaymentIDs(contract_id, payment_id);
  if (!ids) return FailedCall(ids.error());
  // New records are posted under the payment's path, which names no record yet.
  return CallBotOnly(*client_, rc, "POST", PaymentPath(*ids) + "/payment_records", {},
                     std::move(body));
}

CallResult Service::UpdateRecord(const RequestContext& rc, std::string_view contract_id,
                                 std::string_view payment_id, std::string_view record_id,
                                 std::string body) const {
  // All three ids must pass before a request goes out.
  auto ids = requirePaymentRecordIDs(contract_id, payment_id, record_id);
  if (!ids) return FailedCall(ids.error());
  return CallBotOnly(*client_, rc, "PATCH", RecordPath(*ids), {}, std::move(body));
}

CallResult Service::GetRecord(const RequestContext& rc, std::string_view contract_id,
                              std::string_view payment_id, std::string_view record_id) const {
  auto ids = requirePaymentRecordIDs(contract_id, payment_id, record_id);
  if (!ids) return FailedCall(ids.error());
  return CallBotOnly(*client_, rc, "GET", RecordPath(*ids));
}

CallResult Service::ListRecordsByPlan(const RequestContext& rc, std::string_view plan_uuid) const {
  // The label "payment plan uuid" appears in the error when the uuid is blank.
  auto plan = requireID(plan_uuid, "payment plan uuid");
  if (!plan) return FailedCall(plan.error());
  // A plan's records sit under "contracts/payments/" with no contract id.
  return CallBotOnly(*client_, rc, "GET",
                     ContractPath("/contracts/payments/" + *plan + "/payment_records"));
}

}  // namespace tolvane::payment
