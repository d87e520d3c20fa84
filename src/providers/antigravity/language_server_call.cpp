/*
 * Posts an empty JSON object to one method on the loopback address and folds a failed connection,
 * a status outside 200 to 299 or an unparsable body into an error string, so callers tell success
 * from failure by the type the outcome holds.
 */
#include "providers/antigravity/language_server_call.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "base/http.hpp"
#include "base/json_parse.hpp"

namespace gw {

ReadOutcome language_server_call(const LanguageServerClient& client, std::string_view scheme,
                                 std::uint16_t port, std::string_view method,
                                 std::string_view csrf_token) {
    HttpRequest request{
        .method = "POST",
        .url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port) +
               "/exa.language_server_pb.LanguageServerService/" + std::string(method),
        .headers = {{"Content-Type", "application/json"},
                    {"Connect-Protocol-Version", "1"},
                    {"X-Codeium-Csrf-Token", std::string(csrf_token)}},
        .body = "{}",
        .timeout = client.timeout,
        .verify_tls = false,
        .max_body_bytes = client.max_answer_bytes,
    };
    const HttpResult result = http_send(request);
    if (!result.ok()) return std::string("connect failed");
    const HttpResponse& response = *result.response;
    if (response.status < 200 || response.status > 299)
        return "HTTP " + std::to_string(response.status);
    nlohmann::json answer = parse_json(response.body);
    // A body of `null` is valid JSON and is not discarded, so it goes back as an answer;
    // `antigravity_read` relies on this for a user status that is null.
    if (answer.is_discarded()) return std::string("invalid JSON");
    return answer;
}

}  // namespace gw
