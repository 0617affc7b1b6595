/*
 * Turns a page's raw message text into a checked PageMessage, or into a failure that carries the
 * refusal's text. read_page_message splits the text at its first line break, parses the header and
 * settles the kind, then asks check_permission before it reads the rest of an invoke, event or
 * window message; channel_close is tested by origin instead. read_event and read_window_op fill in
 * the same PageMessage. valid_event_text is the last test on a payload sent as JSON text, after
 * the size limit.
 */
#include "shell/page_message.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "shell/permission.hpp"
#include "util/json.hpp"

namespace zelvora_lab::shell {

namespace {

using json = nlohmann::json;
using Kind = PageMessage::Kind;
using WindowOp = PageMessage::WindowOp;

std::optional<Kind> kind_named(std::string_view name) {
    static constexpr std::pair<std::string_view, Kind> k_kinds[] = {
        {"invoke", Kind::invoke},
        {"emit", Kind::emit},
        {"emit_to", Kind::emit_to},
        {"window", Kind::window},
        {"channel_close", Kind::channel_close},
    };
    for (const auto& [n, k] : k_kinds) {
        if (n == name)
            return k;
    }
    return std::nullopt;
}

// A missing key, a value of another type and an empty string all come back as "", so a caller that
// needs a value tests for empty.
std::string string_at(const json& msg, const char* key) {
    auto it = msg.find(key);
    return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A side of an asked inner size: a number from 1 to 16384, else 0.
int dimension_at(const json& msg, const char* key) {
    auto it = msg.find(key);
    if (it == msg.end() || !it->is_number())
        return 0;
    const double v = it->get<double>();
    // The range is tested on the double, so a huge number never reaches the cast to int. The
    // fraction is dropped: 800.9 gives 800, while 0.5 and 16384.5 give 0.
    return v >= 1 && v <= 16384 ? static_cast<int>(v) : 0;
}

Result<void> read_window_op(const json& msg, PageMessage& m) {
    const std::string op = string_at(msg, "op");
    if (op == "isFullscreen") {
        m.op = WindowOp::is_fullscreen;
    } else if (op == "setFullscreen") {
        m.op = WindowOp::set_fullscreen;
        auto it = msg.find("on");
        // A missing "on" reads as false, but one that is present must be a boolean: null or 1 is
        // refused.
        if (it != msg.end() && !it->is_boolean())
            return fail("setFullscreen needs on to be true or false");
        m.on = it != msg.end() && it->get<bool>();
    } else if (op == "innerSize") {
        m.op = WindowOp::inner_size;
    } else if (op == "setInnerSize") {
        m.op = WindowOp::set_inner_size;
        m.width = dimension_at(msg, "width");
        m.height = dimension_at(msg, "height");
        if (m.width == 0 || m.height == 0)
            return fail("setInnerSize needs a width and a height of 1 to 16384");
    } else {
        return fail("unknown window operation " + op);
    }
    return {};
}

Result<void> read_event(const json& msg, std::optional<std::string_view> body, PageMessage& m) {
    if (m.name.empty())
        return fail("an event needs a name");
    if (m.kind == Kind::emit_to)
        m.target = string_at(msg, "target");
    // Without a body the payload comes from the header; with one, a payload in the header is
    // ignored and m.value stays null.
    if (!body) {
        auto it = msg.find("payload");
        m.value = it != msg.end() ? *it : json(nullptr);
        return {};
    }
    // Tested before the scan below, so an oversized payload costs no pass over its bytes.
    if (body->size() > k_max_event_text) {
        return fail("event " + m.name + " too large: " + std::to_string(body->size()) +
                    " bytes (at most " + std::to_string(k_max_event_text) + ")");
    }
    if (!valid_event_text(*body))
        return fail("event " + m.name + ": its JSON text is not UTF-8");
    // Nothing is copied, so the message text must outlive every use of m.text.
    m.text = body;
    return {};
}

} // namespace

Result<PageMessage> read_page_message(std::string_view text, const ShellConfig& config,
                                      const PageCaller& caller) {
    const auto nl = text.find('\n');
    const std::string_view head = text.substr(0, nl);
    // No line break means no body; a break at the very end gives an empty body, which still counts
    // as present.
    const std::optional<std::string_view> body =
        nl == std::string_view::npos ? std::nullopt : std::optional(text.substr(nl + 1));
    auto parsed = util::parse_json(head);
    if (!parsed)
        return fail("malformed message: " + parsed.error());
    const json& msg = *parsed;
    // The order matters: indexing a const object by a key it lacks is undefined in nlohmann::json,
    // so contains() has to come first.
    if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string())
        return fail("malformed message");
    const std::string kind_text = msg["kind"];
    if (body && kind_text != "emit_to")
        return fail("only emit_to carries a payload as JSON text");
    const auto kind = kind_named(kind_text);
    if (!kind)
        return fail("unknown message kind " + kind_text);

    PageMessage m;
    m.kind = *kind;
    auto refused = [&](const std::string& permission, const std::string& what) {
        return check_permission(config, caller.server_origin, caller.window, caller.origin,
                                permission, what);
    };
    switch (m.kind) {
    case Kind::invoke: {
        m.name = string_at(msg, "cmd");
        const auto& own = config.commands;
        const bool known = std::find(own.begin(), own.end(), m.name) != own.end();
        // A command listed in config.commands needs its own allow permission; any other name is
        // held to core:app:default.
        if (auto no = refused(known ? permission_name("allow", m.name) : "core:app:default",
                              "command " + m.name))
            return fail(*no);
        auto it = msg.find("args");
        m.value = it != msg.end() ? *it : json::object();
        return m;
    }
    case Kind::emit:
    case Kind::emit_to: {
        m.name = string_at(msg, "event");
        if (auto no = refused("core:event:default", "event " + m.name))
            return fail(*no);
        if (auto r = read_event(msg, body, m); !r)
            return fail(r.error());
        return m;
    }
    case Kind::window:
        if (auto no = refused("core:window:default", "window operation"))
            return fail(*no);
        if (auto r = read_window_op(msg, m); !r)
            return fail(r.error());
        return m;
    case Kind::channel_close:
        // The page is done with one of its channels; only a page of ours may say so.
        if (!is_our_origin(caller.server_origin, caller.origin))
            return fail("not allowed");
        m.name = string_at(msg, "id");
        return m;
    }
    return fail("unknown message kind " + kind_text);
}

// Scenes are nearly all ASCII, checked eight bytes at a time; from the first other byte on,
// each sequence is decoded.
bool valid_event_text(std::string_view t) {
    constexpr std::uint64_t k_high = 0x8080808080808080ull;
    constexpr std::uint64_t k_ones = 0x0101010101010101ull;
    std::size_t i = 0;
    for (; i + 8 <= t.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, t.data() + i, 8);
        // The first test finds a byte of 0x80 or more, the second a zero byte: 0x00 minus 1 wraps
        // to 0xff, whose top bit is set where ~w shows it was clear before. A hit only ends the
        // fast loop; the loop below judges the bytes from the same i.
        if ((w & k_high) != 0 || ((w - k_ones) & ~w & k_high) != 0)
            break;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    const std::size_t n = t.size();
    // Also takes the last bytes, up to seven, that don't fill a word.
    while (i < n) {
        const unsigned char c = p[i];
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0, min = 0;
        if ((c & 0xe0) == 0xc0) {
            len = 2, cp = c & 0x1f, min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3, cp = c & 0x0f, min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop reads its
        // continuation bytes.
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // min is the smallest code point that needs this length: c0 80 decodes to 0, below 0x80,
        // so an overlong NUL is refused. e2 82 ac gives 0x20ac and passes; ed a0 80 gives 0xd800,
        // a surrogate, and fails.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

} // namespace zelvora_lab::shell
