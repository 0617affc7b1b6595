// The rules a page's message passes before the shell acts on it: form, kind, permission, the
// size cap and the encoding of an event's JSON text.
#include <gtest/gtest.h>

#include <string>

#include "shell/page_message.hpp"

namespace {

using zelvora_lab::shell::k_max_event_text;
using zelvora_lab::shell::PageCaller;
using zelvora_lab::shell::PageMessage;
using zelvora_lab::shell::read_page_message;
using zelvora_lab::shell::ShellConfig;
using zelvora_lab::shell::valid_event_text;

// Runs raw page messages through the reader and turns each outcome, accepted or refused, into one
// line of text, so a table row can compare a whole result at once. A message is one JSON header,
// and for emit_to an optional second part after a newline that is carried as text and not parsed
// into a value. The last two tests cover that text: its size limit first, then its encoding.
constexpr const char* k_ours = "http://127.0.0.1:40123";

// The two commands differ on purpose: both are known here, but only open_url has a matching allow
// entry, so set_math_mode_check shows the refusal of a known command that is not granted. The
// origin patterns accept every port. That a page on port 5173 is still refused comes from
// comparing with our own origin, not from these patterns.
ShellConfig config() {
    ShellConfig c;
    c.commands = {"open_url", "set_math_mode_check"};
    c.grants.push_back(
        {{"main", "controls"},
         {"http://127.0.0.1:*", "http://localhost:*"},
         true,
         {"allow-open-url", "core:app:default", "core:event:default", "core:window:default"}});
    return c;
}

// One line per accepted message, enough to tell every field the shell acts on.
std::string describe(const PageMessage& m) {
    using K = PageMessage::Kind;
    using Op = PageMessage::WindowOp;
    // An operation or kind that no case handles falls through to "?", which no row expects, so it
    // shows up as a failed comparison.
    switch (m.kind) {
    case K::invoke:
        return "invoke " + m.name + " " + m.value.dump();
    case K::emit:
        return "emit " + m.name + " " + m.value.dump();
    case K::emit_to:
        // The text is set only when the message had a second part after the newline; otherwise the
        // payload is the parsed value. The word "text" in the output keeps the two apart, so a row
        // fails if a payload arrives by the wrong route.
        return "emit_to " + m.target + " " + m.name + " " +
               (m.text ? "text " + std::string(*m.text) : m.value.dump());
    case K::window:
        switch (m.op) {
        case Op::is_fullscreen:
            return "window isFullscreen";
        case Op::set_fullscreen:
            return std::string("window setFullscreen ") + (m.on ? "on" : "off");
        case Op::inner_size:
            return "window innerSize";
        case Op::set_inner_size:
            // The sizes are whole numbers by now: a width of 640.5 in the message is expected here
            // as 640, with the fraction dropped.
            return "window setInnerSize " + std::to_string(m.width) + "x" +
                   std::to_string(m.height);
        }
        break;
    case K::channel_close:
        return "channel_close " + m.name;
    }
    return "?";
}

// The origin argument is the one the calling page claims, while our own origin stays k_ours for
// every call. Changing only the first lets a row play a foreign page, and the defaults describe a
// caller that is allowed.
std::string read(const std::string& text, const char* window = "main",
                 const char* origin = k_ours) {
    // Built once and shared by all calls, which is fine because no test changes it.
    static const ShellConfig c = config();
    auto r = read_page_message(text, c, PageCaller{window, origin, k_ours});
    return r ? describe(*r) : "refused: " + r.error();
}

// Most refusals change one thing in a call that would pass, so the text of the refusal shows which
// rule caught it. The limits are tested on both sides: a height of 16384 is accepted and 16385 is
// refused, as is a width of 0. An origin of localhost with our port counts as ours, although
// k_ours is written with 127.0.0.1.
TEST(PageMessage, EachKindIsReadAndEachRuleRefusesWithItsText) {
    struct {
        std::string text;
        const char* window;
        const char* origin;
        std::string want;
    } cases[] = {
        // accepted
        {R"({"kind":"invoke","cmd":"open_url","args":{"url":"x"}})", "main", k_ours,
         R"(invoke open_url {"url":"x"})"},
        {R"({"kind":"invoke","cmd":"open_url"})", "controls", "http://localhost:40123",
         "invoke open_url {}"},
        // a command the application does not have passes as the shell's group: the handler
        // then answers that it is not found
        {R"({"kind":"invoke","cmd":"no_such"})", "main", k_ours, "invoke no_such {}"},
        {R"({"kind":"emit","event":"e","payload":[1]})", "main", k_ours, "emit e [1]"},
        {R"({"kind":"emit","event":"e"})", "main", k_ours, "emit e null"},
        {R"({"kind":"emit_to","event":"e","target":"controls","payload":2})", "main", k_ours,
         "emit_to controls e 2"},
        {"{\"kind\":\"emit_to\",\"event\":\"e\",\"target\":\"main\"}\n{\"a\":\"\xc3\xa9\"}", "main",
         k_ours, "emit_to main e text {\"a\":\"\xc3\xa9\"}"},
        {R"({"kind":"window","op":"isFullscreen"})", "main", k_ours, "window isFullscreen"},
        {R"({"kind":"window","op":"setFullscreen","on":true})", "main", k_ours,
         "window setFullscreen on"},
        {R"({"kind":"window","op":"setFullscreen"})", "main", k_ours, "window setFullscreen off"},
        {R"({"kind":"window","op":"innerSize"})", "main", k_ours, "window innerSize"},
        {R"({"kind":"window","op":"setInnerSize","width":640.5,"height":16384})", "main", k_ours,
         "window setInnerSize 640x16384"},
        {R"({"kind":"channel_close","id":"c7"})", "main", k_ours, "channel_close c7"},
        // form
        {"{", "main", k_ours, "refused: malformed message: "},
        {"[1]", "main", k_ours, "refused: malformed message"},
        {R"({"kind":3})", "main", k_ours, "refused: malformed message"},
        {R"({"kind":"launch"})", "main", k_ours, "refused: unknown message kind launch"},
        {"{\"kind\":\"emit\",\"event\":\"e\"}\n{}", "main", k_ours,
         "refused: only emit_to carries a payload as JSON text"},
        // permission: window label, origin, port, command
        {R"({"kind":"invoke","cmd":"open_url"})", "other", k_ours,
         "refused: command open_url not allowed on window other from origin "
         "http://127.0.0.1:40123"},
        {R"({"kind":"invoke","cmd":"open_url"})", "main", "http://127.0.0.1:5173",
         "refused: command open_url not allowed on window main from origin "
         "http://127.0.0.1:5173"},
        {R"({"kind":"invoke","cmd":"set_math_mode_check"})", "main", k_ours,
         "refused: command set_math_mode_check not allowed on window main from origin "
         "http://127.0.0.1:40123"},
        {R"({"kind":"emit","event":"e"})", "main", "",
         "refused: event e not allowed on window main from origin (none)"},
        {R"({"kind":"window","op":"innerSize"})", "other", k_ours,
         "refused: window operation not allowed on window other from origin "
         "http://127.0.0.1:40123"},
        {R"({"kind":"channel_close","id":"c7"})", "other", "http://example.com",
         "refused: not allowed"},
        // events and window operations
        {R"({"kind":"emit","event":""})", "main", k_ours, "refused: an event needs a name"},
        {"{\"kind\":\"emit_to\",\"event\":\"e\",\"target\":\"main\"}\n\"\xff\"", "main", k_ours,
         "refused: event e: its JSON text is not UTF-8"},
        {R"({"kind":"window","op":"setFullscreen","on":"yes"})", "main", k_ours,
         "refused: setFullscreen needs on to be true or false"},
        {R"({"kind":"window","op":"setInnerSize","width":0,"height":10})", "main", k_ours,
         "refused: setInnerSize needs a width and a height of 1 to 16384"},
        {R"({"kind":"window","op":"setInnerSize","width":10,"height":16385})", "main", k_ours,
         "refused: setInnerSize needs a width and a height of 1 to 16384"},
        {R"({"kind":"window","op":"close"})", "main", k_ours,
         "refused: unknown window operation close"},
    };
    for (const auto& c : cases) {
        std::string got = read(c.text, c.window, c.origin);
        // Only an expected text ending in a colon and a space is matched as a prefix, because the
        // wording after it belongs to the JSON parser. If the prefix does not match, the exact
        // comparison below still runs and reports the row.
        if (c.want.ends_with(": ") && got.starts_with(c.want))
            continue; // the parser's own reason follows
        EXPECT_EQ(got, c.want) << c.text;
    }
}

// The limit counts the text after the newline, not the header: 16777216 letters pass although the
// whole message is longer, and one more gives the 16777217 in the refusal. A run of bare letters
// is not valid JSON, so passing also shows that the reader does not parse this text.
TEST(PageMessage, AnEventTextIsTakenUpToTheCapAndRefusedBeyondIt) {
    const std::string head = "{\"kind\":\"emit_to\",\"event\":\"big\",\"target\":\"main\"}\n";
    std::string at_cap = head + std::string(k_max_event_text, 'a');
    EXPECT_TRUE(read(at_cap).starts_with("emit_to main big text aaaa"));
    EXPECT_EQ(read(at_cap + "a"), "refused: event big too large: 16777217 bytes (at most "
                                  "16777216)");
}

TEST(PageMessage, EventTextMustBeUtf8WithoutNul) {
    struct {
        // A std::string with a given length, since a plain literal would end at its first NUL:
        // "eight by\0tes" would shrink to the valid "eight by" and the row would test nothing.
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii, longer than one word", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", true}, // 2, 3 and 4 bytes
        {"\xf4\x8f\xbf\xbf", true},                          // U+10FFFF
        {std::string("eight by\0tes", 12), false},           // NUL in the fast path
        {std::string("\xc3\xa9\0", 3), false},               // NUL after the fast path
        {"\x80", false},                                     // a lone continuation byte
        {"\xc0\x80", false},                                 // overlong NUL
        {"\xe0\x80\xaf", false},                             // overlong '/'
        {"\xed\xa0\x80", false},                             // a surrogate half
        {"\xf4\x90\x80\x80", false},                         // past U+10FFFF
        {"abcdefgh\xe2\x82", false},                         // cut off at the end
        {"\xe2\x28\xa1", false},                             // a bad continuation
        {"\xf8\x88\x80\x80\x80", false},                     // a five-byte form
    };
    // PrintToString escapes the bytes that are not printable, so a failing row can be told apart
    // in the output.
    for (const auto& c : cases)
        EXPECT_EQ(valid_event_text(c.text), c.valid) << testing::PrintToString(c.text);
}

} // namespace
