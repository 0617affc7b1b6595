/*
 * Reduces a page address to its lowercased origin and decides whether a call from that origin,
 * window and permission is granted. A grant counts when it lists the window and one of its
 * patterns matches an origin that already passed the page server test. Text that cannot be parsed
 * becomes an empty value, which ends in refusal.
 */
#include "shell/permission.hpp"

#include <algorithm>

namespace zelvora_lab::shell {

std::optional<unsigned> origin_port(std::string_view origin) {
    auto scheme = origin.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    auto colon = origin.rfind(':');
    if (colon == std::string_view::npos || colon < scheme + 3)
        return std::nullopt;
    std::string_view digits = origin.substr(colon + 1);
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range
    // test.
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    unsigned port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535)
        return std::nullopt;
    return port;
}

std::string origin_of(std::string_view url) {
    std::string head;
    for (char c : url.substr(0, 8))
        head += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view scheme;
    if (head.starts_with("http://"))
        scheme = "http://";
    else if (head.starts_with("https://"))
        scheme = "https://";
    else
        return "";
    std::string_view rest = url.substr(scheme.size());
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return "";
    std::string out(scheme);
    for (char c : authority)
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

bool is_our_origin(std::string_view server_origin, std::string_view origin) {
    // Without this test two empty origins would compare equal and pass.
    if (server_origin.empty() || origin.empty())
        return false;
    if (origin == server_origin)
        return true;
    auto port = origin_port(server_origin);
    // An origin without a port yields nullopt, which differs from the set port and is refused.
    if (!port || origin_port(origin) != port)
        return false;
    std::string p = std::to_string(*port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

std::optional<std::string> check_permission(const ShellConfig& config,
                                            std::string_view server_origin, std::string_view window,
                                            std::string_view origin, std::string_view permission,
                                            std::string_view what) {
    // "allow-open" gives "deny-open"; a name like "core:event:default" leaves this empty and skips
    // the deny lookup.
    std::string deny = permission.starts_with("allow-")
                           ? "deny-" + std::string(permission.substr(6))
                           : std::string();
    for (const auto& grant : config.grants) {
        bool window_ok =
            std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end();
        if (!window_ok)
            continue;
        bool origin_ok = false;
        if (is_our_origin(server_origin, origin)) {
            for (const auto& pattern : grant.remote_origins) {
                if (origin_matches(pattern, origin))
                    origin_ok = true;
            }
        }
        if (!origin_ok)
            continue;
        const auto& perms = grant.permissions;
        // Tested before the allow entry, so a grant listing both refuses; the break also skips the
        // remaining grants.
        if (!deny.empty() && std::find(perms.begin(), perms.end(), deny) != perms.end())
            break;
        if (std::find(perms.begin(), perms.end(), permission) != perms.end())
            return std::nullopt;
    }
    return std::string(what) + " not allowed on window " + std::string(window) + " from origin " +
           (origin.empty() ? std::string("(none)") : std::string(origin));
}

} // namespace zelvora_lab::shell
