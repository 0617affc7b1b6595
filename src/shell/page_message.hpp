#pragma once
// The rules a page's message to the shell passes before the shell acts on it: its form, its
// kind, the permission of the calling window and origin, and for an event sent as JSON text its
// size and encoding. Pure: no toolkit, no state; the shell answers a refusal's text to the page.
//
// A message is a JSON header, and for `emit_to` optionally a line break followed by the
// payload as the sender's JSON text; only the header is parsed here, so a large payload never is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/config.hpp"
#include "util/result.hpp"

namespace zelvora_lab::shell {

/// An event payload relayed as the sender's JSON text is capped: the largest scene the page
/// keeps is a few MiB, and a runaway sender must not make the host copy without bound.
inline constexpr std::size_t k_max_event_text = 16u * 1024u * 1024u;

struct PageMessage {
    enum class Kind { invoke, emit, emit_to, window, channel_close };
    enum class WindowOp { is_fullscreen, set_fullscreen, inner_size, set_inner_size };

    Kind kind = Kind::invoke;
    /// invoke: the command; emit, emit_to: the event; channel_close: the channel id.
    std::string name;
    /// emit_to: the label of the window it goes to.
    std::string target;
    /// invoke: the arguments (an object unless the page sent another value); emit, emit_to:
    /// the payload (null when absent).
    nlohmann::json value;
    /// emit_to: the payload as the sender's JSON text, checked UTF-8 without NUL bytes; a view
    /// into the message text.
    std::optional<std::string_view> text;
    /// window: the operation, the fullscreen mark and the asked inner size.
    WindowOp op = WindowOp::is_fullscreen;
    bool on = false;
    int width = 0;
    int height = 0;
};

/// Who sent a message: the calling window's label, its page's origin, and our page server's.
struct PageCaller {
    std::string_view window;
    std::string_view origin;
    std::string_view server_origin;
};

/// Reads one message and checks it; the refusal is the text the page is answered with.
Result<PageMessage> read_page_message(std::string_view text, const ShellConfig& config,
                                      const PageCaller& caller);

/// Whether the web view can take `text` as a string: UTF-8 without NUL bytes, no surrogate
/// halves, overlong forms or code points past U+10FFFF.
bool valid_event_text(std::string_view text);

} // namespace zelvora_lab::shell
