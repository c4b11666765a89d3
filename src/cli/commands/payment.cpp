// The `payment` command group: payment applications, plans and records of a contract, bot only.

#include "cli/app.h"
#include "cli/commands/table.h"
#include "openplatform/payment/service.h"
#include "openplatform/route.h"

namespace tolvane::cli {

namespace {

// Defines the payment command tree, in which every leaf is bot only: create, get, list and update
// of a contract's payments; plan notify and search; and get, list, create and update of payment
// records. Identity paths are built from flags and the positional. Wherever a path reads
// --contract, --payment or --plan, the leaf's checks include requiredOption for that flag. Each
// call goes through paymentService, which makes a new payment service from the target's client
// every time.
payment::Service paymentService(const openPlatformTarget& target) {
  return payment::NewService(target.client);
}

// The identity path of a payment of the --contract.
std::string paymentsPath(const leafInput& in) {
  // For --contract c1 this gives ContractPath("/contracts/c1/payments"). A payment id, when there
  // is one, is appended by callers after ContractPath has run.
  return openplatform::ContractPath("/contracts/" + in.Value("--contract") + "/payments");
}

// The identity path of the records of the --payment of the --contract.
std::string recordsPath(const leafInput& in) {
  // With --contract c1 and --payment p9, the result is the c1 payments path followed by
  // /p9/payment_records. Only the part from paymentsPath passes through ContractPath.
  return paymentsPath(in) + "/" + in.Value("--payment") + "/payment_records";
}

// Create has no positional: the contract comes from --contract. requiredOption is listed ahead of
// rawBody, and rawBody requires a body from --input-file or --data.
const leafSpec kCreate{
    .valueFlags = {"--contract"},
    .usage =
        "tolvane payment create --contract <contract-id> --input-file <path>|--data <json> "
        "[flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {requiredOption("--contract"), rawBody(true)},
    .identityPath = paymentsPath,
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return paymentService(t).Create(t.context, in.Value("--contract"), in.body);
        },
};

// The payment id is the positional and is appended to the payments path, e.g. update p9 --contract
// c1 names .../c1/payments/p9.
const leafSpec kUpdate{
    .valueFlags = {"--contract"},
    .positionals = 1,
    .usage =
        "tolvane payment update <payment-id> --contract <contract-id> --input-file "
        "<path>|--data <json> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {requiredOption("--contract"), rawBody(true)},
    .identityPath = [](const leafInput& in) { return paymentsPath(in) + "/" + in.positional; },
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return paymentService(t).Update(t.context, in.Value("--contract"), in.positional,
                                          in.body);
        },
};

// Get and list both list the body refusal first among their checks; get reads the one payment
// named by the positional.
const leafSpec kGet{
    .valueFlags = {"--contract"},
    .positionals = 1,
    .usage = "tolvane payment get <payment-id> --contract <contract-id> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {refuseBody("payment get"), requiredOption("--contract")},
    .identityPath = [](const leafInput& in) { return paymentsPath(in) + "/" + in.positional; },
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return paymentService(t).Get(t.context, in.Value("--contract"), in.positional);
        },
};

// List takes no positional. --page-size is checked by intOption and read with in.Int, while
// --page-token passes on as a string.
const leafSpec kList{
    .valueFlags = {"--contract", "--page-size", "--page-token"},
    .usage = "tolvane payment list --contract <contract-id> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {refuseBody("payment list"), requiredOption("--contract"), intOption("--page-size")},
    .identityPath = paymentsPath,
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return paymentService(t).List(t.context, in.Value("--contract"), in.Int("--page-size"),
                                        in.parsed.String("--page-token"));
        },
};

// Plan notify and search read no flags, so their identity paths are fixed: ContractPath of a
// constant, computed once when the leaf is initialized. Both send the body as given.
const leafSpec kPlanNotify{
    .usage = "tolvane payment plan notify --input-file <path>|--data <json> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {rawBody(true)},
    .identityPath = fixedPath(openplatform::ContractPath("/payment/notify")),
    .call = [](const openPlatformTarget& t,
               const leafInput& in) { return paymentService(t).NotifyPlan(t.context, in.body); },
};

const leafSpec kPlanSearch{
    .usage = "tolvane payment plan search --input-file <path>|--data <json> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {rawBody(true)},
    .identityPath = fixedPath(openplatform::ContractPath("/payments/search")),
    .call = [](const openPlatformTarget& t,
               const leafInput& in) { return paymentService(t).SearchPlans(t.context, in.body); },
};

// Record create needs both --contract and --payment, since recordsPath reads both to name the
// payment the record belongs to.
const leafSpec kRecordCreate{
    .valueFlags = {"--contract", "--payment"},
    .usage =
        "tolvane payment record create --contract <contract-id> --payment <payment-id> "
        "--input-file <path>|--data <json> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {requiredOption("--contract"), requiredOption("--payment"), rawBody(true)},
    .identityPath = recordsPath,
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return paymentService(t).CreateRecord(t.context, in.Value("--contract"),
                                                in.Value("--payment"), in.body);
        },
};

// Record update appends the record id after the records path, e.g. .../p9/payment_records/r3. It
// passes the contract, payment and record ids along with the body.
const leafSpec kRecordUpdate{
    .valueFlags = {"--contract", "--payment"},
    .positionals = 1,
    .usage =
        "tolvane payment record update <payment-record-id> --contract <contract-id> "
        "--payment <payment-id> --input-file <path>|--data <json> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {requiredOption("--contract"), requiredOption("--payment"), rawBody(true)},
    .identityPath = [](const leafInput& in) { return recordsPath(in) + "/" + in.positional; },
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return paymentService(t).UpdateRecord(t.context, in.Value("--contract"),
                                                in.Value("--payment"), in.positional, in.body);
        },
};

const leafSpec kRecordGet{
    .valueFlags = {"--contract", "--payment"},
    .positionals = 1,
    .usage =
        "tolvane payment record get <payment-record-id> --contract <contract-id> --payment "
        "<payment-id> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {refuseBody("payment record get"), requiredOption("--contract"),
               requiredOption("--payment")},
    .identityPath = [](const leafInput& in) { return recordsPath(in) + "/" + in.positional; },
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return paymentService(t).GetRecord(t.context, in.Value("--contract"),
                                             in.Value("--payment"), in.positional);
        },
};

// Record list is keyed on a payment plan instead: its path is
// /contracts/payments/<plan>/payment_records under ContractPath, with no contract or payment
// flags.
const leafSpec kRecordList{
    .valueFlags = {"--plan"},
    .usage = "tolvane payment record list --plan <payment-plan-uuid> [flags]",
    .policy = openplatform::kPolicyBotOnly,
    .checks = {refuseBody("payment record list"), requiredOption("--plan")},
    .identityPath =
        [](const leafInput& in) {
          return openplatform::ContractPath("/contracts/payments/" + in.Value("--plan") +
                                            "/payment_records");
        },
    .call =
        [](const openPlatformTarget& t, const leafInput& in) {
          return paymentService(t).ListRecordsByPlan(t.context, in.Value("--plan"));
        },
};

// The plan and record groups are namespace-scope constants, so the top group's pointers to them
// stay valid.
const commandGroup kPlan{
    "payment plan",
    "subcommand",
    {{.word = "notify", .leaf = &kPlanNotify}, {.word = "search", .leaf = &kPlanSearch}}};

const commandGroup kRecord{"payment record",
                           "subcommand",
                           {{.word = "get", .leaf = &kRecordGet},
                            {.word = "list", .leaf = &kRecordList},
                            {.word = "create", .leaf = &kRecordCreate},
                            {.word = "update", .leaf = &kRecordUpdate}}};

}  // namespace

const commandGroup& paymentCommands() {
  static const commandGroup group{
      .path = "payment",
      .kind = "subcommand",
      .entries = {{.word = "get", .leaf = &kGet},
                  {.word = "list", .leaf = &kList},
                  {.word = "plan", .group = &kPlan},
                  {.word = "create", .leaf = &kCreate},
                  {.word = "record", .group = &kRecord},
                  {.word = "update", .leaf = &kUpdate}},
      // Only this level of the group writes records of its own.
      .hooks = {
          .entered = [](App& app, const Args&) { app.logger().Info("payment command started"); },
          .missing = [](App& app) { app.logger().Error("payment command missing subcommand"); },
          .unknown =
              [](App& app, const std::string& word) {
                // Only the unrecognized word itself is recorded, under the subcommand field.
                app.logger().Error("unknown payment subcommand", {{"subcommand", word}});
              }},
  };
  return group;
}

}  // namespace tolvane::cli
