// The GTK shell's windows by label, the page-message protocol (the rules are the pure
// read_page_message; here each accepted message is acted on and answered), events to the pages,
// and the byte channels' streams.
#include "shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include "log/log_init.hpp"
#include "shell/command_guard.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/window.hpp"
#include "shell/permission.hpp"

namespace zelvora_lab::shell {

namespace {

// A page's call waiting for its answer: the reply and the script context the answer's value is
// made in, both held until the last closure that may answer lets go (run or freed unrun). That
// may be the command's own, on the thread that ran it, after the answer has reached the page:
// the two are released on the main thread all the same (the context's last reference is often
// this one).
struct PendingReply {
    // Takes references of its own because the message callback's arguments are only lent, while
    // the answer may come long after it returns.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), ctx(GObjectRef<JSCContext>::ref(c)) {}
    // A copy would release the same reply reference twice.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
    WebKitScriptMessageReply* reply;
    GObjectRef<JSCContext> ctx;
};

// The answer as the page reads it: a success with 5 becomes {"ok":5}, a failure {"err":"..."}.
std::string answer_text(const Result<json>& r) {
    json m = json::object();
    if (r)
        m["ok"] = *r;
    else
        m["err"] = r.error();
    // Bytes that are not valid UTF-8 are replaced instead of making `dump` throw, so a stray byte
    // in a file name cannot cost the page its answer.
    return m.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A success without a value becomes JSON null, so the page gets {"ok":null}.
Result<json> done(const Result<void>& r) {
    return r ? Result<json>(nullptr) : Result<json>(fail(r.error()));
}

} // namespace

// WebKit's callback for one page message. TRUE tells WebKit the reply is taken care of, now or
// later; FALSE leaves the message unhandled.
gboolean page_message_received(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShell::Window*>(data);
    if (self->destroyed)
        return FALSE;
    gboolean taken = FALSE;
    caught("a page message", [&] {
        // The string is a GLib allocation, freed on each way out. A message that is not a string
        // becomes empty text and goes through the same reading as the rest.
        std::unique_ptr<char, decltype(&g_free)> owned(
            jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr, g_free);
        std::string_view text = owned ? owned.get() : "";
        auto pending = shared_on_main<PendingReply>(reply, jsc_value_get_context(value));
        GtkShell* sh = self->shell;
        // May be called from any thread: the answer's text is built on the caller's, and only the
        // WebKit calls are posted to the main thread. The closure shares `pending`, which keeps
        // the reply and its context valid until then.
        Reply answer([sh, pending](Result<json> r) {
            sh->post_main([pending, text = answer_text(r)] {
                auto v = GObjectRef<JSCValue>::adopt(
                    jsc_value_new_string(pending->ctx.get(), text.c_str()));
                webkit_script_message_reply_return_value(pending->reply, v.get());
            });
        });
        // Set before the message is handled, since a handler may answer at once or keep `answer`
        // for later; a throw before this point returns FALSE.
        taken = TRUE;
        // `caught` alone would log a throw and leave the page waiting for an answer. A command's
        // own throw is dealt with in `run_guarded`; this catches those from reading the message,
        // event listeners and window operations.
        try {
            sh->on_page_message(*self, text, answer);
        } catch (...) {
            const std::string what = thrown_text();
            log_thrown("a page message's handling", what);
            answer.err("the host failed on the message: " + what);
        }
    });
    return taken;
}

GtkShell::GtkShell(ShellConfig config) : m_config(std::move(config)) {}

// ---- windows -----------------------------------------------------------------------------

bool GtkShell::has_window(std::string_view label) const {
    return m_windows.count(label) > 0;
}

Result<void> GtkShell::navigate(std::string_view label, std::string_view url) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    // Copied into a string because WebKit wants a null-terminated address, which a view does not
    // promise.
    webkit_web_view_load_uri((*found)->view(), std::string(url).c_str());
    return {};
}

Result<void> GtkShell::load_html(std::string_view label, std::string_view html,
                                 std::string_view base_url) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    webkit_web_view_load_html((*found)->view(), std::string(html).c_str(),
                              std::string(base_url).c_str());
    return {};
}

Result<void> GtkShell::evaluate(std::string_view label, std::string_view script) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    // The length is passed, so the view needs no terminator. With no callback given, the script's
    // result and any error it throws are not reported to the caller: success means only that it
    // was handed to the view.
    webkit_web_view_evaluate_javascript((*found)->view(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<std::string> GtkShell::title(std::string_view label) const {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    const char* t = webkit_web_view_get_title((*found)->view());
    // A page without a title gives an empty string, not an error.
    return std::string(t ? t : "");
}

// An unknown label is ignored: `fn` is dropped and will not run.
void GtkShell::on_loaded(std::string_view label, std::function<void()> fn) {
    auto it = m_windows.find(label);
    if (it != m_windows.end())
        it->second->loaded.push_back(std::move(fn));
}

Result<std::string> GtkShell::url(std::string_view label) const {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    const char* uri = webkit_web_view_get_uri((*found)->view());
    // Unlike a missing title, a missing address is an error.
    if (!uri)
        return fail("the window labelled " + std::string(label) + " has no address");
    return std::string(uri);
}

Result<void> GtkShell::focus(std::string_view label) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    gtk_window_present(GTK_WINDOW((*found)->window));
    return {};
}

Result<void> GtkShell::close(std::string_view label) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    gtk_window_close(GTK_WINDOW((*found)->window)); // delete-event first, as a user's close
    return {};
}

Result<void> GtkShell::set_fullscreen(std::string_view label, bool on) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    // Only asked: the window's state event, if the window manager grants it, says it happened.
    log_init::debug("zelvora_lab::shell", "window full screen asked",
                    {{"window", std::string(label)}, {"on", on}});
    if (on)
        gtk_window_fullscreen(GTK_WINDOW((*found)->window));
    else
        gtk_window_unfullscreen(GTK_WINDOW((*found)->window));
    return {};
}

Result<bool> GtkShell::is_fullscreen(std::string_view label) const {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    // Right after `set_fullscreen` this may still be the old state, as the window manager grants
    // the change later or not at all.
    return (*found)->fullscreen;
}

Result<Size> GtkShell::inner_size(std::string_view label) const {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    GtkAllocation a;
    // The size of the web view alone, which is what the page sees, not that of the window with its
    // menu bar.
    gtk_widget_get_allocation(GTK_WIDGET((*found)->view()), &a);
    return Size{a.width, a.height};
}

void GtkShell::on_window_event(std::string_view label, std::function<void(WindowEvent)> fn) {
    auto it = m_windows.find(label);
    if (it != m_windows.end())
        it->second->handlers.push_back(std::move(fn));
}

std::string GtkShell::origin_of_window(const Window& w) const {
    const char* uri = webkit_web_view_get_uri(w.view());
    // Before anything is loaded the view has no address, and the origin is empty.
    return uri ? origin_of(uri) : std::string();
}

bool GtkShell::navigation_allowed(std::string_view uri) const {
    // These two have no origin of their own to compare, so they are allowed by name.
    if (uri == "about:blank" || uri == "about:srcdoc")
        return true;
    // A blob address carries the address of the page that made it after the five characters of
    // "blob:", so that inner address is what gets judged.
    if (uri.starts_with("blob:"))
        return is_our_origin(m_page_origin, origin_of(uri.substr(5)));
    return is_our_origin(m_page_origin, origin_of(uri));
}

// ---- page messages and events ------------------------------------------------------------

void GtkShell::on_page_message(Window& w, std::string_view text, const Reply& reply) {
    // Read from the view, not from the message, so the permission check does not rest on what the
    // page says of itself.
    const std::string origin = origin_of_window(w);
    auto read = read_page_message(text, m_config, PageCaller{w.label, origin, m_page_origin});
    if (!read)
        return reply.err(read.error());
    const PageMessage& m = *read;
    using Kind = PageMessage::Kind;
    switch (m.kind) {
    case Kind::invoke: {
        CommandCall call{m.name, m.value, w.label, origin};
        // False means the handler does not know the name, and the page hears the same when no
        // handler is set. A handler that throws comes back as true with its error already
        // answered.
        if (!m_handler || !run_guarded(m_handler, call, reply))
            reply.err("command " + m.name + " not found");
        return;
    }
    case Kind::emit: {
        // The host's listeners run first, on this thread; then the event goes to the pages of all
        // windows, the sender's included.
        auto it = m_listeners.find(m.name);
        if (it != m_listeners.end()) {
            // A copy, because a listener may call `listen` for the same event, which could move
            // the vector under the loop.
            auto fns = it->second;
            for (auto& fn : fns)
                fn(m.value, w.label);
        }
        return reply.answer(done(emit(m.name, m.value)));
    }
    case Kind::emit_to: {
        auto it = m_windows.find(m.target);
        // An event for a window that is not there is dropped and answered as ok, whereas the
        // host's own `emit_to` reports an error.
        if (it == m_windows.end())
            return reply.ok(nullptr);
        // A payload that came as text is passed on as it is, without being parsed and written out
        // again here; the other form goes through `emit_to` as a JSON value.
        if (m.text) {
            deliver_json(*it->second, m.name, *m.text);
            return reply.ok(nullptr);
        }
        return reply.answer(done(emit_to(m.target, m.name, m.value)));
    }
    case Kind::window:
        return window_op(w, m, reply);
    case Kind::channel_close:
        // Whoever still holds the channel keeps it until it lets go; the shell forgets it now.
        m_channels.close(w.label, m.name);
        return reply.ok(nullptr);
    }
}

// A page's operation on its own window: a page never resizes another window.
void GtkShell::window_op(Window& w, const PageMessage& m, const Reply& reply) {
    using Op = PageMessage::WindowOp;
    switch (m.op) {
    case Op::is_fullscreen:
        return reply.ok(w.fullscreen);
    case Op::set_fullscreen:
        // Success says the change was asked for; the page learns the real state from
        // `is_fullscreen`.
        return reply.answer(done(set_fullscreen(w.label, m.on)));
    case Op::inner_size: {
        auto s = inner_size(w.label);
        if (!s)
            return reply.err(s.error());
        return reply.ok(json{{"width", s->width}, {"height", s->height}});
    }
    case Op::set_inner_size: {
        // The window holds the menu bar too: grow or shrink it by the view's difference.
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w.view()), &a);
        int ww = 0, wh = 0;
        // With a window of 800 by 630, a view of 800 by 600 and 1000 by 700 asked, the window
        // becomes 1000 by 730: the menu bar's 30 stay on top of the view's new height.
        gtk_window_get_size(GTK_WINDOW(w.window), &ww, &wh);
        // The window named by `beside` may be gone by now or never have been made; the anchor is
        // then passed as null.
        auto anchor = w.beside.empty() ? m_windows.end() : m_windows.find(w.beside);
        // At least 1 in each direction, because GTK takes only positive window sizes and a small
        // request could otherwise come out at zero or below.
        resize_window_beside(GTK_WINDOW(w.window),
                             anchor == m_windows.end() ? nullptr : anchor->second->window,
                             std::max(1, ww + m.width - a.width),
                             std::max(1, wh + m.height - a.height), w.beside_clear);
        return reply.ok(nullptr);
    }
    }
}

void GtkShell::deliver(Window& w, std::string_view event, const json& payload) {
    // Skipped without an error, so `emit` and `emit_to` still report success for such a window.
    if (w.destroyed)
        return;
    // The leading test makes the script do nothing on a page that has no `__ZELV_IPC__` object, so
    // the event is lost there, not kept for later. Writing name and payload with `dump` quotes and
    // escapes them, which makes both valid script literals.
    std::string script = "window.__ZELV_IPC__&&window.__ZELV_IPC__.deliver(" +
                         json(std::string(event)).dump() + "," +
                         payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(w.view(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The text goes to the page as a string argument, not as script source: the view neither
// parses it as code nor can the text break out of it, and the page parses it once as JSON.
void GtkShell::deliver_json(Window& w, std::string_view event, std::string_view text) {
    if (w.destroyed)
        return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // Copied by length, as the view need not be null-terminated; the variant takes over the copy
    // and frees it.
    g_variant_builder_add(&args, "{sv}", "event",
                          g_variant_new_take_string(g_strndup(event.data(), event.size())));
    // Checked before (valid_event_text): trusted, so GLib does not check it again.
    char* copy = g_strndup(text.data(), text.size());
    // A string variant's data includes its terminator, hence the added 1: "abc" is passed as 4
    // bytes. The variant uses `copy` directly and calls `g_free` on it when it is released, so it
    // must not be freed here.
    g_variant_builder_add(
        &args, "{sv}", "text",
        g_variant_new_from_data(G_VARIANT_TYPE_STRING, copy, text.size() + 1, TRUE, g_free, copy));
    // WebKit passes the dictionary's entries as named arguments, so `event` and `text` here must
    // match the keys added above.
    static constexpr std::string_view k_body =
        "window.__ZELV_IPC__&&window.__ZELV_IPC__.deliverJson(event,text);";
    webkit_web_view_call_async_javascript_function(
        w.view(), k_body.data(), static_cast<gssize>(k_body.size()), g_variant_builder_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkShell::emit(std::string_view event, const json& payload) {
    for (auto& [label, w] : m_windows)
        deliver(*w, event, payload);
    return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event,
                               const json& payload) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    deliver(**found, event, payload);
    return {};
}

void GtkShell::listen(std::string_view event,
                      std::function<void(const json&, std::string_view)> fn) {
    // Listeners of one event run in the order they were added.
    m_listeners[std::string(event)].push_back(std::move(fn));
}

// ---- byte channels ------------------------------------------------------------------------

Result<std::shared_ptr<ByteChannel>> GtkShell::channel(const json& arg, std::string_view window) {
    auto id = channel_id(arg);
    if (!id)
        return fail(id.error());
    // A command may get here before or after the page's stream request. Whichever comes first
    // makes the pipe, the other finds it in the table, and frames sent before the stream opens
    // wait in the pipe's buffer.
    auto ch = m_channels.get(std::string(window), *id, ChannelTable::Use::hand);
    if (!ch)
        return fail(ch.error());
    return std::shared_ptr<ByteChannel>(*ch);
}

namespace {

void refuse_request(WebKitURISchemeRequest* request, const char* why) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, err);
    // The request does not take over the error, so it is freed here.
    g_error_free(err);
}

} // namespace

// A page opens its channel's stream: ipc://localhost/channel/<id>. A request whose handling
// fails is refused, so the page's fetch ends.
void GtkShell::on_channel_request(void* raw) {
    auto* request = static_cast<WebKitURISchemeRequest*>(raw);
    // Any way out of the body below that yields no stream sets this; still null afterwards, it
    // means `fd` is a read end to serve.
    const char* refusal = nullptr;
    int fd = -1;
    bool ok = caught("a channel request", [&] {
        Window* w = window_of(webkit_uri_scheme_request_get_web_view(request));
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::string_view p = path ? path : "";
        constexpr std::string_view prefix = "/channel/";
        if (!w || w->destroyed || !p.starts_with(prefix))
            return void(refusal = "no such channel");
        // Comes before the table is used, so a page that is not ours leaves no entry behind.
        if (!page_is_ours(*w))
            return void(refusal = "not allowed");
        // Wrapped in the form a command's argument has, so that both ways read an id by the same
        // rules and reach the same entry.
        auto id = channel_id(json{{k_channel_key, std::string(p.substr(prefix.size()))}});
        if (!id)
            return void(refusal = "no such channel");
        auto ch = m_channels.get(w->label, *id, ChannelTable::Use::open);
        if (!ch)
            return void(refusal = "channel could not be made");
        // The read end can be taken once. A second request for the same id gets -1 and is refused,
        // as two readers on one pipe would each get part of the bytes.
        fd = (*ch)->take_read_fd();
        if (fd < 0)
            refusal = "channel already open";
    });
    // A throw may have come before any reason was set, and without one the code below would go on
    // to serve a stream.
    if (!ok)
        refusal = "channel could not be made";
    if (refusal) {
        // Until a stream takes it over, a descriptor already taken from the channel is ours to
        // close.
        if (fd >= 0)
            ::close(fd);
        return refuse_request(request, refusal);
    }
    // TRUE makes the stream close the descriptor when it ends, which is how later sends on the
    // channel find that the page has gone.
    auto stream = GObjectRef<GInputStream>::adopt(g_unix_input_stream_new(fd, TRUE));
    // Length -1 means unknown: the page reads until the pipe's write end closes, when the last
    // holder of the channel lets go.
    auto resp = GObjectRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), -1));
    webkit_uri_scheme_response_set_content_type(resp.get(), "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page is served from another origin than this scheme, so without this header its fetch
    // could not read the body.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    // The bytes can be read from the pipe once only, so a stored copy must not stand in for a new
    // stream.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, resp.get());
}

} // namespace zelvora_lab::shell
