#pragma once

#include <memory>

#include "openplatform/client.h"
#include "openplatform/masterdata.h"
#include "openplatform/route.h"

namespace tolvane::entity {

// A page of legal entities: Name is sent as "legalEntity".
using ListOptions = openplatform::ListOptions;

// Legal entities: as bot the master-data paths, which want the id in the query as well; as user
// the contract tools "get-legal-entities" and "get-legal-entity-detail".
inline constexpr openplatform::MasterDataResource kResource{
    .operation = "mdm legal",
    .noun = "legal entity",
    .name_key = "legalEntity",
    .list_path = "/open-apis/mdm/v1/legal_entities/list_all",
    .item_path = "/open-apis/mdm/v1/legal_entities",
    .id_key = "legal_entity_id",
    .id_in_query = true,
    .list_tool = "get-legal-entities",
    .get_tool = "get-legal-entity-detail",
};

using Service = openplatform::MasterDataServiceOf<kResource>;

Service NewService(std::shared_ptr<const openplatform::Client> client);

}  // namespace tolvane::entity
