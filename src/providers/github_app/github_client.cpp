/*
 * Sends form posts to GitHub's web base and GET requests to its API base, and turns each response
 * into a `GithubAnswer` or an error text. A client is made first, which normalises both base
 * addresses. Each request then builds its address, has it checked against those bases and goes out
 * through the common `send`, so a refused address causes no traffic.
 */
#include "providers/github_app/github_client.hpp"

#include "base/http.hpp"
#include "core/config.hpp"

namespace gw {

namespace {

constexpr std::string_view kUnreachable = "copilot: could not reach GitHub";

// `under` expects the slash right after the base, so the base itself must not end in one. A base
// of slashes alone becomes empty and is refused by `github_client_new`.
std::string without_trailing_slash(std::string_view base) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

bool under(std::string_view url, const std::string& base) {
    // The slash after the base makes the match end at a whole name: for base "ab", "ab/x" passes
    // while "abc/x" and "ab" do not. The size test comes first so that the index stays in range.
    return url.size() > base.size() && url.starts_with(base) && url[base.size()] == '/';
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Appends to `out` byte by byte: "a b&c" becomes "a+b%26c", and a UTF-8 character becomes one
// escape per byte.
void form_encode(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The bytes must be unsigned: a negative char shifted right would index outside `kHex`. For
    // 0xC3 the two digits are C and 3.
    for (const unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

// Fields keep their order and are joined as "a=1&b=x+y"; encoding each part keeps an "&" or "="
// inside a value from splitting it.
std::string form_body(const FormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        form_encode(body, name);
        body += '=';
        form_encode(body, value);
    }
    return body;
}

GithubResult send(const HttpRequest& request) {
    const HttpResult result = http_send(request);
    // Only a failed exchange is an error here; a response with any status, 404 or 500 included, is
    // an answer for the caller to judge.
    if (!result.ok()) return std::string(kUnreachable);
    return GithubAnswer{static_cast<std::uint16_t>(result.response->status),
                        github_json_body(result.response->body)};
}

HttpHeaders headers(std::initializer_list<std::pair<std::string, std::string>> extra) {
    HttpHeaders all{{"User-Agent", config::product_name()}};
    all.insert(all.end(), extra);
    return all;
}

}  // namespace

std::variant<GithubClient, std::string> github_client_new() {
    return github_client_new(config::github_web_base(), config::github_api_base());
}

std::variant<GithubClient, std::string> github_client_new(std::string_view web_base,
                                                          std::string_view api_base) {
    GithubClient client{without_trailing_slash(web_base), without_trailing_slash(api_base)};
    if (client.web_base.empty() || client.api_base.empty())
        return std::string("github: could not start a request");
    return client;
}

// None means allowed, and a value is the error text, so callers return early when something is
// set.
std::optional<std::string> github_host_allowed(const GithubClient& client, std::string_view url) {
    if (under(url, client.web_base) || under(url, client.api_base)) return std::nullopt;
    return "github: host not allowed";
}

GithubResult github_form_post(const GithubClient& client, std::string_view path,
                              const FormFields& fields) {
    // `path` has to begin with "/": it is joined as it stands, and without the slash the check
    // below refuses the address.
    const std::string url = client.web_base + std::string(path);
    if (auto refused = github_host_allowed(client, url)) return *refused;
    return send({
        .method = "POST",
        .url = url,
        .headers = headers({{"Accept", "application/json"},
                            {"Content-Type", "application/x-www-form-urlencoded"}}),
        .body = form_body(fields),
    });
}

GithubResult github_api_get(const GithubClient& client, const GithubRequest& request,
                            std::string_view access_token) {
    const auto path = github_api_path(request);
    if (!path) return std::string(kCopilotNotAsked);
    const std::string url = client.api_base + "/" + *path;
    // Checked before the access token is put into a header, so the token goes only to an address
    // under one of the client's bases.
    if (auto refused = github_host_allowed(client, url)) return *refused;
    return send({
        .method = "GET",
        .url = url,
        .headers = headers({{"Authorization", "Bearer " + std::string(access_token)},
                            {"Accept", std::string(kGithubJsonType)},
                            {"X-GitHub-Api-Version", std::string(kGithubApiVersion)}}),
    });
}

}  // namespace gw
