/*
 * Commands enter through the POST handlers, are written to JSON text and wait in a bounded queue
 * until a drain joins them into one array. In the other direction, a posted state replaces the
 * mirror's two texts whole, and the GET handlers serve copies of them. The queue and the mirror
 * are process-wide objects with a lock each, and JSON is written before either lock is taken. A
 * 202 reply therefore means that a command is waiting, not that it has been carried out.
 */
#include "api/state.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "util/text.hpp"

namespace zelvora_lab::api::state {

namespace http = boost::beast::http;
using json = nlohmann::json;

namespace {

// Compact, keys sorted (the library's map), invalid UTF-8 replaced rather than thrown on.
std::string write(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A first-in, first-out queue of JSON texts. m_bytes has to equal the summed sizes of m_items at
// each unlock, so any change to one must adjust the other under the same lock.
class Queue {
public:
    void push(std::string text) {
        std::lock_guard lock(m_mutex);
        // The size is added before the move, because a moved-from string no longer has a
        // dependable size.
        m_bytes += text.size();
        m_items.push_back(std::move(text));
        // The newest command survives even when it alone exceeds the byte budget, because the byte
        // rule stops at one item. If a 70 MiB text arrives while two small ones wait, both small
        // ones go, m_dropped rises by 2 and the large one stays. With 256 small ones waiting, one
        // more push removes just the oldest.
        while (m_items.size() > k_queue_capacity ||
               (m_bytes > k_queue_byte_budget && m_items.size() > 1)) {
            m_bytes -= m_items.front().size();
            m_items.pop_front();
            ++m_dropped;
        }
    }
    // Swapping with an empty deque keeps the lock time short however much is queued. The drop
    // count is left alone, since it runs for the life of the process.
    std::deque<std::string> take() {
        std::deque<std::string> out;
        std::lock_guard lock(m_mutex);
        out.swap(m_items);
        m_bytes = 0;
        return out;
    }
    std::size_t size() {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    std::uint64_t dropped() {
        std::lock_guard lock(m_mutex);
        return m_dropped;
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_items;
    std::size_t m_bytes = 0;
    std::uint64_t m_dropped = 0;
};

// The queue is allocated once and never deleted, so threads still running while the process exits
// can't meet a destroyed mutex. The mirror is held the same way.
Queue& pending() {
    static auto* queue = new Queue();
    return *queue;
}

// The mirror's two members as written JSON; both "null" until the first push.
struct MirrorTexts {
    std::string state = "null";
    std::string stack = "null";
};

// Readers share an immutable pair of texts through a shared pointer. A replacement swaps the
// pointer and never edits the pair, so a reader keeps a matching state and stack for as long as it
// holds its copy.
class Mirror {
public:
    void replace(const json& value) {
        // The new pair starts as "null" twice, so a member missing from the push, or a push that
        // is no object, resets that text instead of keeping the previous one.
        auto next = std::make_shared<MirrorTexts>();
        if (value.is_object()) {
            if (auto it = value.find("state"); it != value.end())
                next->state = write(*it);
            if (auto it = value.find("stack"); it != value.end())
                next->stack = write(*it);
        }
        std::shared_ptr<const MirrorTexts> old;
        {
            std::unique_lock lock(m_lock);
            old = std::exchange(m_texts, std::move(next));
        }
        // The old texts are freed here, outside the lock.
    }
    std::shared_ptr<const MirrorTexts> read() const {
        std::shared_lock lock(m_lock);
        return m_texts;
    }

private:
    mutable std::shared_mutex m_lock;
    std::shared_ptr<const MirrorTexts> m_texts = std::make_shared<MirrorTexts>();
};

Mirror& mirror() {
    static auto* m = new Mirror();
    return *m;
}

// The kind goes into the JSON without escaping, so it must hold no quote, backslash or control
// character. The kinds registered below meet this.
Response queued(std::string_view kind) {
    return accepted(R"({"status":"queued","kind":")" + std::string(kind) + R"("})");
}

asio::awaitable<Response> get_state(Request&) {
    // The temporary shared pointer lives to the end of this statement, long enough for the text to
    // be copied into the reply with no lock held.
    co_return json_ok(mirror().read()->state);
}

asio::awaitable<Response> get_stack(Request&) {
    co_return json_ok(mirror().read()->stack);
}

asio::awaitable<Response> post_state(Request& request) {
    auto parsed = co_await request.read_json_body();
    if (!parsed)
        co_return std::move(parsed.error());
    mirror().replace(*parsed);
    co_return json_ok(R"({"ok":true})");
}

// Reading consumes: the commands returned here are gone from the queue, and a second call straight
// after gives "[]" unless something new arrived.
asio::awaitable<Response> get_pending(Request&) {
    co_return json_ok(drain_text());
}

asio::awaitable<Response> post_apply(Request& request) {
    auto parsed = co_await request.read_json_body();
    if (!parsed)
        co_return std::move(parsed.error());
    // The whole parsed body becomes the "snap" member, whatever JSON type it has.
    enqueue(json{{"kind", "apply"}, {"snap", std::move(*parsed)}});
    co_return queued("apply");
}

// The captures live in the closure and not in the coroutine's frame, so the stored handler must
// outlive every request it is serving. The same holds for text_command.
Handler bare(std::string kind) {
    return [kind = std::move(kind)](Request&) -> asio::awaitable<Response> {
        enqueue(json{{"kind", kind}});
        co_return queued(kind);
    };
}

Handler text_command(std::string kind, std::string member, std::string missing) {
    return [kind = std::move(kind), member = std::move(member),
            missing = std::move(missing)](Request& request) -> asio::awaitable<Response> {
        auto body = co_await request.read_body();
        if (!body)
            co_return std::move(body.error());
        // Asked once the body is in and before it is parsed; a reply from it ends the request with
        // nothing queued.
        if (auto busy = request.hold_for_json(*body))
            co_return std::move(*busy);
        std::string text = extract_text(*body, member);
        if (text.empty())
            co_return text_response(http::status::bad_request, missing);
        // For the tab route, the body "fx" queues {"kind":"ui.tab","name":"fx"}.
        enqueue(json{{"kind", kind}, {member, std::move(text)}});
        co_return queued(kind);
    };
}

} // namespace

void enqueue(const json& command) {
    pending().push(write(command));
}

std::string drain_text() {
    auto items = pending().take();
    // Two bytes for the brackets, plus one per item for a comma. Three items of 10 bytes reserve
    // 35 and use 34, so the text is built without growing.
    std::size_t size = 2;
    for (const auto& item : items)
        size += item.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ',';
        out += items[i];
    }
    out += ']';
    return out;
}

std::size_t queued() {
    return pending().size();
}

std::uint64_t dropped() {
    return pending().dropped();
}

Response json_ok(std::string body) {
    return json_response(http::status::ok, k_json_type, std::move(body));
}

Response accepted(std::string body) {
    return json_response(http::status::accepted, k_json_type, std::move(body));
}

// A JSON string is returned untrimmed, so "" gives an empty text and the caller's 400. The body 42
// is valid JSON but neither string nor object, so it falls through to the raw reading and gives
// "42".
std::string extract_text(std::string_view body, std::string_view member) {
    if (auto parsed = parse_json_body(body)) {
        if (parsed->is_string())
            return parsed->get<std::string>();
        if (parsed->is_object()) {
            auto it = parsed->find(member);
            if (it != parsed->end() && it->is_string())
                return it->get<std::string>();
        }
    }
    std::string text = util::utf8_lossy(body);
    return std::string(util::trim_unicode(text));
}

void register_routes() {
    using http::verb;
    register_route(verb::get, "/api/state", get_state);
    register_route(verb::post, "/api/state", post_state);
    register_route(verb::get, "/api/state/stack", get_stack);
    register_route(verb::get, "/api/state/pending", get_pending);
    register_route(verb::post, "/api/state/apply", post_apply);
    register_route(verb::post, "/api/state/undo", bare("undo"));
    register_route(verb::post, "/api/state/redo", bare("redo"));
    register_route(verb::post, "/api/state/tab",
                   text_command("ui.tab", "name", "missing tab name"));
    register_route(verb::post, "/api/state/scroll",
                   text_command("ui.scroll", "target", "missing scroll target"));
    register_route(verb::post, "/api/window/detach", bare("window.detach"));
    register_route(verb::post, "/api/window/reattach", bare("window.reattach"));
}

void reset_for_tests() {
    pending().take();
    // A null value is not an object, so both mirror texts become "null". The drop count keeps its
    // value.
    mirror().replace(json());
}

} // namespace zelvora_lab::api::state
