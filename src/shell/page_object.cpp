/*
 * Builds a call whose argument is dumped as JSON, so quotes in labels stay escaped.
 */
#include "shell/page_object.hpp"

#include <nlohmann/json.hpp>

namespace zelvora_lab::shell {

std::string page_object_script(std::string_view label) {
    return std::string(k_page_object_js) + "(" + nlohmann::json(std::string(label)).dump() + ");\n";
}

} // namespace zelvora_lab::shell
