#pragma once
// The injected page object's script (src/shell/page_object.js, embedded at build time).
#include <string>
#include <string_view>

namespace zelvora_lab::shell {

/// The script source: an expression whose value is the function that takes the window's label.
extern const char* const k_page_object_js;

/// The user script for the window labelled `label`: the function applied to the label.
std::string page_object_script(std::string_view label);

} // namespace zelvora_lab::shell
