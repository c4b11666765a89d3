#pragma once

#include <memory>

#include "openplatform/client.h"
#include "openplatform/masterdata.h"
#include "openplatform/route.h"

namespace tolvane::mdmvendor {

// A page of vendors: Name is sent as "vendor".
using ListOptions = openplatform::ListOptions;

// Vendors: as bot the master-data paths, as user the contract tools "get-vendors" and
// "get-vendor-detail".
inline constexpr openplatform::MasterDataResource kResource{
    .operation = "mdm vendor",
    .noun = "vendor",
    .name_key = "vendor",
    .list_path = "/open-apis/mdm/v1/vendors",
    .item_path = "/open-apis/mdm/v1/vendors",
    .id_key = "vendor_id",
    .list_tool = "get-vendors",
    .get_tool = "get-vendor-detail",
};

using Service = openplatform::MasterDataServiceOf<kResource>;

Service NewService(std::shared_ptr<const openplatform::Client> client);

}  // namespace tolvane::mdmvendor
