/*
 * Answers page requests with bytes from the asset table, and supplies the built-in page that
 * explains a spent address. Both public paths choose a status and body, then meet in answer, which
 * wraps the bytes in a response, adds the headers and passes it to queue.
 */
#include "platform/page_host/page_host_assets.hpp"

#include <optional>
#include <string_view>

#include "platform/asset_table.hpp"

namespace gw {

namespace {

// A token is good once, and only in the run that printed it.
constexpr std::string_view kSpentAddressPage = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Gaugewatch</title>
<style>body{font:15px system-ui,sans-serif;max-width:34em;margin:4em auto;padding:0 1em}</style>
</head>
<body>
<h1>This address no longer opens Gaugewatch</h1>
<p>It was already used, or it is from an earlier start of Gaugewatch: each address opens the panel once.</p>
<p>Starting Gaugewatch again prints a new address. Open that one in this browser.</p>
</body>
</html>
)";

}  // namespace

// The table is borrowed, not owned; serve needs it non-null.
PageAssets::PageAssets(const AssetTable* assets, std::string content_security_policy)
    : assets_(assets), content_security_policy_(std::move(content_security_policy)) {}

MHD_Result PageAssets::serve(MHD_Connection* connection, const std::string& path) const {
    const std::optional<std::string_view> bytes = assets_->read(path);
    if (!bytes) {
        // Tells a path the table holds but could not read (500) from one it does not know (404).
        const bool held = assets_->find(path) != nullptr;
        return send(connection, held ? MHD_HTTP_INTERNAL_SERVER_ERROR : MHD_HTTP_NOT_FOUND,
                    kPlainText, held ? "damaged page\n" : "not found\n");
    }
    return answer(connection, MHD_HTTP_OK, *bytes, path);
}

MHD_Result PageAssets::serve_spent_address(MHD_Connection* connection) const {
    // This path is never looked up in the table; it only lets answer work out the content type and
    // whether the policy header applies.
    return answer(connection, MHD_HTTP_UNAUTHORIZED, kSpentAddressPage, "/spent-address.html");
}

// The bytes as they stand: the table's buffer and the page above outlive the host, so no answer
// holds a copy of its own.
MHD_Result PageAssets::answer(MHD_Connection* connection, unsigned status, std::string_view bytes,
                              std::string_view path) const {
    // MHD_RESPMEM_PERSISTENT makes libmicrohttpd neither copy nor free the buffer, so the bytes
    // must stay unchanged until the response is destroyed. The const_cast only satisfies the C
    // signature.
    MHD_Response* response = MHD_create_response_from_buffer(
        bytes.size(), const_cast<char*>(bytes.data()), MHD_RESPMEM_PERSISTENT);
    add_common_headers(response, content_type_of(path));
    if (is_html_page(path)) {
        MHD_add_response_header(response, "Content-Security-Policy",
                                content_security_policy_.c_str());
    }
    return queue(connection, status, response);
}

}  // namespace gw
