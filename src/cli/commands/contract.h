#pragma once

// The pieces of the `contract` group that live in files of their own.

#include "cli/commands/table.h"
#include "openplatform/contract/service.h"

namespace tolvane::cli {

// The contract service over the command's client.
inline contract::Service contractService(const openPlatformTarget& target) {
  return contract::NewService(target.client);
}

// The nested groups: share, cooperation, approval, category, template, enum.
const commandGroup& contractShareCommands();
const commandGroup& contractCooperationCommands();
const commandGroup& contractApprovalCommands();
const commandGroup& contractCategoryCommands();
const commandGroup& contractTemplateCommands();
const commandGroup& contractEnumCommands();

// The file transfer commands, which stream instead of rendering a buffered answer.
base::Status runContractUploadFile(App& app, const Args& args);
base::Status runContractDownloadFile(App& app, const Args& args);

// A leaf whose only input is its one id: no options of its own and the body ignored.
using contractIdOperation = openplatform::CallResult (contract::Service::*)(
    const openplatform::RequestContext&, std::string_view) const;
leafSpec contractIdLeaf(std::string usage, openplatform::IdentityPolicy policy,
                        identityPathFunc path, contractIdOperation operation);

inline constexpr const char* kContractUploadFileUsage =
    "tolvane contract upload-file --file <path> --file-type <type> [flags]";
inline constexpr const char* kContractDownloadFileUsage =
    "tolvane contract download-file <file-id> [flags]";

// The identity paths of one contract begin here, before its id.
inline const std::string kContractsPath = openplatform::ContractPath("/contracts/");

}  // namespace tolvane::cli
