#pragma once

#include <string>
#include <string_view>

#include "platform/page_host/page_host_responses.hpp"

namespace gw {

class AssetTable;

// The pages of the page host: the asset table's, each answered from the table's own buffer, and
// the page a browser is shown for an address that no longer opens the program. Every HTML page
// carries the content security policy.
class PageAssets {
  public:
    // `assets` must outlive the host.
    PageAssets(const AssetTable* assets, std::string content_security_policy);

    // The asset at `path` (as "/main.js"): 404 for one the table does not hold, 500 for one it
    // cannot decode.
    MHD_Result serve(MHD_Connection* connection, const std::string& path) const;
    // What a browser shows for an address already used or printed by an earlier start (401).
    MHD_Result serve_spent_address(MHD_Connection* connection) const;

  private:
    // `bytes` answered as the page at `path`.
    MHD_Result answer(MHD_Connection* connection, unsigned status, std::string_view bytes,
                      std::string_view path) const;

    const AssetTable* assets_;
    std::string content_security_policy_;
};

}  // namespace gw
