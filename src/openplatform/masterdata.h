#pragma once

// The list-and-get services of master data (legal entities, vendors), which differ only in the
// paths, tools and words of their resource.

#include <memory>
#include <string_view>
#include <utility>

#include "openplatform/client.h"
#include "openplatform/route.h"

namespace tolvane::openplatform {

// What one master-data resource is called and where it lives.
struct MasterDataResource {
  std::string_view operation;  // "mdm vendor": the operations "<operation> list" and "... get"
  std::string_view noun;       // "vendor": "<noun> id is required", "<noun> list spec ..."
  std::string_view name_key;   // the query key of the list's name filter
  std::string_view list_path;  // the bot path of the list
  std::string_view item_path;  // the bot path of one, before "/" and its id
  std::string_view id_key;     // "vendor_id": the get tool's path placeholder "{vendor_id}"
  bool id_in_query = false;    // the bot route also sends the trimmed id under id_key
  std::string_view list_tool;  // the contract tools of the user route
  std::string_view get_tool;
};

// A resource's list and get. As bot the master-data paths (policy "any"), as user the
// resource's contract tools; any other identity is refused before a request. A failed argument
// check sends nothing; otherwise the client's response and error come back unchanged.
class MasterDataService {
 public:
  // The resource is not copied: it must outlive the service (a constant does).
  MasterDataService(const MasterDataResource& resource, std::shared_ptr<const Client> client);

  CallResult List(const RequestContext& rc, const ListOptions& options) const;
  CallResult Get(const RequestContext& rc, std::string_view id) const;

 private:
  const MasterDataResource* resource_;
  std::shared_ptr<const Client> client_;
};

// The service of one resource, for a resource constant: the type each master-data component
// names as its own Service.
template <const MasterDataResource& kResource>
class MasterDataServiceOf : public MasterDataService {
 public:
  explicit MasterDataServiceOf(std::shared_ptr<const Client> client)
      : MasterDataService(kResource, std::move(client)) {}
};

}  // namespace tolvane::openplatform
