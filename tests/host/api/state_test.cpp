// The agent command queue, the state mirror and their eleven routes, called through the gate.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "api/state.hpp"
#include "support/route_call.hpp"

using namespace zl_test;
namespace state = zelvora_lab::api::state;
namespace http = boost::beast::http;
using json = nlohmann::json;

namespace {

// Drives the agent's command queue and state mirror through their HTTP routes, and directly where
// a test needs volume or threads. Posting to a queueing route adds a command, and draining returns
// the waiting commands oldest first and empties the queue. The mirror is separate: posting
// replaces its record, and reading leaves it in place. Both outlive a single test, so the fixture
// resets them before and after each one.
class AgentState : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test of the fixture, so registering the routes repeatedly in one
        // process has to work.
        state::register_routes();
        state::reset_for_tests();
    }
    void TearDown() override { state::reset_for_tests(); }
    // Reading consumes the queue: a test that needs the commands twice must keep the returned
    // array.
    static json drain() {
        auto r = get("/api/state/pending");
        EXPECT_EQ(r.result_int(), 200);
        return json::parse(r.body());
    }
};

// Compares the body as exact text, so key order and spacing count, and requires the no-store and
// length headers on errors as well as successes.
void expect_reply(const zelvora_lab::api::Response& r, int status, std::string_view body,
                  std::string_view type = "application/json; charset=utf-8") {
    EXPECT_EQ(r.result_int(), status) << r.body();
    EXPECT_EQ(r.body(), body);
    EXPECT_EQ(r[http::field::content_type], type);
    EXPECT_EQ(r[http::field::cache_control], "no-store");
    EXPECT_EQ(r[http::field::content_length], std::to_string(body.size()));
}

constexpr const char* k_text = "text/plain; charset=utf-8";

} // namespace

TEST_F(AgentState, MirrorReadsItsMembersWithSortedKeys) {
    expect_reply(get("/api/state"), 200, "null");
    expect_reply(get("/api/state/stack"), 200, "null");

    // The spaces and line break around the members check that whitespace is accepted and not
    // echoed. Object keys come back sorted at each depth, while the array keeps its order, with 3
    // still first.
    expect_reply(post("/api/state", R"( {"state":{"b":1,"a":{"z":[3,{"y":1,"x":2}],"c":null}},
        "stack":{"undo":3,"canUndo":true}} )"),
                 200, R"({"ok":true})");
    expect_reply(get("/api/state"), 200, R"({"a":{"c":null,"z":[3,{"x":2,"y":1}]},"b":1})");
    expect_reply(get("/api/state/stack"), 200, R"({"canUndo":true,"undo":3})");

    // Not an object, or an object without the member: null, and the old record is gone.
    expect_reply(post("/api/state", "[1,2]"), 200, R"({"ok":true})");
    expect_reply(get("/api/state"), 200, "null");
    expect_reply(get("/api/state/stack"), 200, "null");
    // A post replaces the record as a whole. This one has no "state" member, so state reads null
    // while stack becomes 7.
    post("/api/state", R"({"stack":7})");
    expect_reply(get("/api/state"), 200, "null");
    expect_reply(get("/api/state/stack"), 200, "7");
}

TEST_F(AgentState, BadBodiesChangeNothing) {
    // Seeds one mirror value and one queued command, so that a rejected body which altered either
    // would show up in the checks below.
    post("/api/state", R"({"state":1})");
    post("/api/state/apply", "1");
    // The brackets are never closed, so the text is also incomplete. The expected reply names the
    // depth, which means the limit has to trip before the end of the input is reached.
    std::string deep(100000, '[');
    for (const char* path : {"/api/state", "/api/state/apply"}) {
        auto r = post(path, "{\"state\":");
        EXPECT_EQ(r.result_int(), 400) << path;
        EXPECT_TRUE(r.body().starts_with("invalid JSON: ")) << r.body();
        EXPECT_EQ(r[http::field::content_type], k_text);
        expect_reply(post(path, deep), 400, "invalid JSON: nesting deeper than 256 levels", k_text);
        EXPECT_EQ(post(path, "1 2").result_int(), 400) << path; // text after the value
        expect_reply(get("/api/state"), 200, "1");
        // Here the call carries no body but a read error, whose text must reach the reply after
        // the "body read: " prefix.
        expect_reply(call_route({http::verb::post, path, std::nullopt, "connection reset"}), 400,
                     "body read: connection reset", k_text);
    }
    expect_reply(get("/api/state"), 200, "1");
    EXPECT_EQ(drain(), json::parse(R"([{"kind":"apply","snap":1}])"));
}

TEST_F(AgentState, QueuedRoutesAnswerFixedBodiesAndDrainInOrder) {
    struct Case {
        const char* path;
        std::optional<std::string> body;
        const char* reply;
        const char* command;
    } cases[] = {
        {"/api/state/apply", "null", R"({"status":"queued","kind":"apply"})",
         R"({"kind":"apply","snap":null})"},
        {"/api/state/apply", R"({"type":"rose","params":{"k":3,"a":1}})",
         R"({"status":"queued","kind":"apply"})",
         R"({"kind":"apply","snap":{"params":{"a":1,"k":3},"type":"rose"}})"},
        {"/api/state/undo", "not json {", R"({"status":"queued","kind":"undo"})",
         R"({"kind":"undo"})"},
        {"/api/state/redo", std::nullopt, R"({"status":"queued","kind":"redo"})",
         R"({"kind":"redo"})"},
        {"/api/state/tab", "visual", R"({"status":"queued","kind":"ui.tab"})",
         R"({"kind":"ui.tab","name":"visual"})"},
        {"/api/state/scroll", R"({"target":"color:hueStart"})",
         R"({"status":"queued","kind":"ui.scroll"})",
         R"({"kind":"ui.scroll","target":"color:hueStart"})"},
        {"/api/window/detach", "[[[", R"({"status":"queued","kind":"window.detach"})",
         R"({"kind":"window.detach"})"},
        {"/api/window/reattach", "", R"({"status":"queued","kind":"window.reattach"})",
         R"({"kind":"window.reattach"})"},
    };
    std::string expected = "[";
    // The expected array grows alongside the posts, which proves order as well as content. A comma
    // is added once the text is longer than its opening bracket. Undo and detach get malformed
    // JSON and still queue, so their bodies are not parsed.
    for (const auto& c : cases) {
        expect_reply(call_route({http::verb::post, c.path, c.body}), 202, c.reply);
        expected += std::string(expected.size() > 1 ? "," : "") + c.command;
    }
    expected += "]";
    expect_reply(get("/api/state/pending"), 200, expected);
    // The first read took everything, so the second finds an empty array rather than null.
    expect_reply(get("/api/state/pending"), 200, "[]");
    // Only the table's methods exist on these paths.
    EXPECT_EQ(get("/api/state/undo").result_int(), 404);
    EXPECT_EQ(post("/api/state/pending").result_int(), 404);
}

// A JSON string, or an object with a string "name", supplies the value; other input is used as raw
// text, so {"name":5} becomes the name itself. Raw text is trimmed, but spaces inside a JSON
// string stay. An empty result is refused.
TEST_F(AgentState, TabNameAndScrollTargetExtraction) {
    struct Case {
        std::string body;
        std::optional<std::string> name; // none: 400 "missing tab name"
    } cases[] = {
        {"visual", "visual"},
        {R"("visual")", "visual"},
        {R"({"name":"visual"})", "visual"},
        {R"({"name":"visual","other":1})", "visual"},
        {R"({"tab":"visual"})", R"({"tab":"visual"})"},
        {R"({"name":5})", R"({"name":5})"},
        {R"("  visual ")", "  visual "},
        {"  \t visual \r\n", "visual"},
        {"\xE3\x80\x80visual\xC2\xA0", "visual"}, // U+3000 and U+00A0 are trimmed
        {"\xFFvis\xE2\x82"
         "al",
         "\xEF\xBF\xBDvis\xEF\xBF\xBD"
         "al"},                           // bad UTF-8 → U+FFFD
        {"\xF0\x9F\x8E", "\xEF\xBF\xBD"}, // a cut four-byte sequence is one U+FFFD
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"}, // a surrogate: one per byte
        {"5", "5"},
        {"null", "null"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {R"("")", std::nullopt},
        {R"({"name":""})", std::nullopt},
        {"\xE2\x80\xA8", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = post("/api/state/tab", c.body);
        if (!c.name) {
            expect_reply(r, 400, "missing tab name", k_text);
            continue;
        }
        EXPECT_EQ(r.result_int(), 202) << c.body;
        // Draining per case keeps the queue at one entry. A command queued by a refused body would
        // make the next size check fail.
        auto out = drain();
        ASSERT_EQ(out.size(), 1u) << c.body;
        EXPECT_EQ(out[0], (json{{"kind", "ui.tab"}, {"name", *c.name}})) << c.body;
    }
    expect_reply(post("/api/state/scroll", " "), 400, "missing scroll target", k_text);
    // Scroll reads "target" and ignores the "name" beside it, the reverse of the tab route.
    post("/api/state/scroll", R"({"name":"x","target":"effect:glow"})");
    post("/api/state/scroll", "camera-group");
    EXPECT_EQ(drain(), json::parse(R"([{"kind":"ui.scroll","target":"effect:glow"},
                                       {"kind":"ui.scroll","target":"camera-group"}])"));
    expect_reply(call_route({http::verb::post, "/api/state/tab", std::nullopt, "eof"}), 400,
                 "body read: eof", k_text);
    EXPECT_EQ(state::queued(), 0u);
}

TEST_F(AgentState, QueueKeepsTheNewest256AndAtMost64MiB) {
    // 300 posts exceed the bound by 44. These commands are identical, so this part proves only the
    // count; the numbered batch below shows which end is dropped.
    for (int i = 0; i < 300; ++i)
        post("/api/state/undo");
    auto out = drain();
    ASSERT_EQ(out.size(), 256u);
    for (const auto& c : out)
        EXPECT_EQ(c, json::parse(R"({"kind":"undo"})"));
    EXPECT_EQ(drain(), json::array());

    // One more than the bound: 0 to 256 go in, 0 is dropped, and 1 to 256 remain.
    for (int i = 0; i < 257; ++i)
        state::enqueue(json{{"kind", "apply"}, {"snap", i}});
    out = drain();
    EXPECT_EQ(out.front()["snap"], 1);
    EXPECT_EQ(out.back()["snap"], 256);

    // Twenty 4 MiB scenes: only the newest that fit in 64 MiB stay.
    std::string big(4 * 1024 * 1024 - 64, 'x');
    // The padding is 64 bytes short of 4 MiB, which leaves room for the JSON around it, so 16
    // commands fit in 64 MiB and a 17th does not. Of 0 to 19, the oldest four go and 4 to 19 stay.
    for (int i = 0; i < 20; ++i)
        state::enqueue(json{{"kind", "apply"}, {"snap", {{"i", i}, {"pad", big}}}});
    std::string text = state::drain_text();
    // The extra 256 bytes allow for the brackets and commas of the array, here 17 bytes for 16
    // commands.
    EXPECT_LE(text.size(), state::k_queue_byte_budget + 256);
    out = json::parse(text);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out.front()["snap"]["i"], 4);
    EXPECT_EQ(out.back()["snap"]["i"], 19);
}

TEST_F(AgentState, ConcurrentEnqueuesReachOneDrainEach) {
    constexpr int k_threads = 8;
    constexpr int k_each = 10000;
    // Taken as a baseline, so drops counted before this point do not enter the sum at the end.
    std::uint64_t dropped_before = state::dropped();
    std::atomic<int> running{k_threads};
    std::vector<json> seen;
    std::thread drainer([&] {
        for (;;) {
            // The flag must be read before draining. Once it is zero, every enqueue has finished,
            // so the drain that follows collects the remainder. Read afterwards, it could end the
            // loop with commands still queued.
            bool last = running.load() == 0;
            auto batch = json::parse(state::drain_text());
            for (auto& c : batch)
                seen.push_back(std::move(c));
            if (last)
                break;
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < k_threads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i)
                state::enqueue(json{{"kind", "undo"}, {"n", t * k_each + i}});
            // Comes after the producer's last enqueue, so a count of zero means that nothing more
            // will arrive.
            running.fetch_sub(1);
        });
    }
    for (auto& p : producers)
        p.join();
    // After this join the main thread may read "seen", which the drainer fills without a lock.
    drainer.join();

    std::set<int> ids;
    std::vector<int> last(k_threads, -1);
    for (const auto& c : seen) {
        // The number encodes its producer: 30025 came from thread 3 as its command 25. The order
        // check asks for greater, not for the next number, because dropped commands leave gaps.
        int n = c["n"];
        EXPECT_TRUE(ids.insert(n).second) << "twice: " << n;
        // Each producer's commands keep their order.
        EXPECT_GT(n % k_each, last[n / k_each]);
        last[n / k_each] = n % k_each;
    }
    // Every command came out once, or was dropped by the 256 bound while the drainer lagged.
    EXPECT_EQ(seen.size() + (state::dropped() - dropped_before),
              static_cast<std::size_t>(k_threads * k_each));
    EXPECT_EQ(state::queued(), 0u);
}
