/*
 * Builds permission names and compares origins as plain text, with a wildcard for the port alone.
 */
#include "shell/config.hpp"

namespace zelvora_lab::shell {

std::string permission_name(std::string_view prefix, std::string_view command) {
    std::string s(prefix);
    s += '-';
    for (char c : command)
        s += c == '_' ? '-' : c;
    return s;
}

bool origin_matches(std::string_view pattern, std::string_view origin) {
    if (pattern.ends_with(":*")) {
        std::string_view head = pattern.substr(0, pattern.size() - 1); // keep the ':'
        if (!origin.starts_with(head))
            return false;
        std::string_view port = origin.substr(head.size());
        // One to five digits must follow the colon: "5173" passes, while an empty port, "517380"
        // and "51a" do not.
        if (port.empty() || port.size() > 5)
            return false;
        for (char c : port) {
            if (c < '0' || c > '9')
                return false;
        }
        return true;
    }
    return pattern == origin;
}

} // namespace zelvora_lab::shell
