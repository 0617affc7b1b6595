// The /api gate over real loopback sockets: loopback checks, token forms, body caps, exact
// routing, gate order and the reply texts.
#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/api.hpp"
#include "rt/runtime.hpp"
#include "support/http_client.hpp"
#include "support/server_fixture.hpp"

using namespace zl_test;
namespace api = zelvora_lab::api;
namespace http = boost::beast::http;

namespace {

constexpr const char* k_no_route = "/api/no-such-route"; // passes the gate, then 404

// "GET <path>" with exactly the given header lines (no automatic Host).
std::string raw_get(std::string_view path, std::string_view headers) {
    // Every header line passed in must bring its own CRLF; the last CRLF of the format is then the
    // blank line that ends the header block. With empty headers the request has no Host at all.
    return fmt::format("GET {} HTTP/1.1\r\n{}\r\n", path, headers);
}

// An endpoint that collects its body and answers its size, the method and the query.
api::Handler echo_handler() {
    // The reply text makes visible what reached the endpoint: PUT with key=k and the body hello
    // gives "PUT 5 bytes key=k", and a query without key shows a dash.
    return [](api::Request& req) -> boost::asio::awaitable<api::Response> {
        auto body = co_await req.read_body();
        // The error of a failed read is itself returned as the reply. This is how a chunked body
        // over the cap and a body cut short reach the client as 413 and 400.
        if (!body)
            co_return std::move(body.error());
        auto q = req.query_map();
        co_return api::text_response(http::status::ok,
                                     fmt::format("{} {} bytes key={}", req.method_name,
                                                 body->size(), q.count("key") ? q.at("key") : "-"));
    };
}

// An endpoint that answers without reading its body.
api::Handler ignore_body_handler() {
    // Since it never asks for the body, a test can declare 512 MiB and still get its 200 without
    // sending a byte.
    return [](api::Request&) -> boost::asio::awaitable<api::Response> {
        co_return api::text_response(http::status::ok, "ignored");
    };
}

class Gateway : public ServerTest {
protected:
    // The base fixture is set up first, then the routes are added. Each registration is asserted,
    // because a missing route would answer 404, which many tests here take to mean that the gate
    // let the request through.
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(api::register_route(http::verb::put, "/api/store", echo_handler()));
        ASSERT_TRUE(api::register_route(http::verb::get, "/api/store", echo_handler()));
        ASSERT_TRUE(api::register_route(http::verb::put, "/api/file", ignore_body_handler()));
        ASSERT_TRUE(api::register_route(http::verb::post, "/api/calibration/save", echo_handler()));
    }

    // With the default path a 404 proves that the gate accepted the headers, while 400, 401 and
    // 403 tell which check refused them. An empty result means no reply came.
    std::optional<HttpReply> get(std::string_view headers, std::string_view path = k_no_route) {
        return fetch(port(), raw_get(path, headers));
    }
};

} // namespace

TEST_F(Gateway, HostHeaderTable) {
    struct Case {
        std::string headers;
        int status;
    } cases[] = {
        {"Host: localhost:8080\r\n", 404},
        {"Host: 127.0.0.1\r\n", 404},
        {"Host: [::1]:8080\r\n", 404},
        {"Host: [::1]\r\n", 404},
        {"", 400}, // no Host at all, on HTTP/1.1
        {"Host: ::1\r\n", 403},
        {"Host: LOCALHOST\r\n", 403},
        {"Host: 127.0.0.1:\r\n", 403},
        {"Host: evil.example\r\n", 403},
        {"Host: evil.example:8080\r\n", 403},
        {"Host:\r\n", 403},
        {"Host: 127.0.0.1\xC2\xA0\r\n", 403},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", 400}, // two names: neither counts
        {"Host: evil.example\r\nHost: 127.0.0.1\r\n", 400},
        {"Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", 400},
        // exactly a loopback name, then at most ":digits"
        {"Host: [::1]evil.example\r\n", 403},
        {"Host: [::1].evil.example\r\n", 403},
        {"Host: [::1\r\n", 403},
        {"Host: [::1]:\r\n", 403},
        {"Host: ::1:80\r\n", 403},
        {"Host: localhost.\r\n", 403},
    };
    for (const auto& c : cases) {
        // The valid token is always sent, so a refusal can only come from the Host lines and never
        // shows up as 401.
        auto r = get(c.headers + auth());
        ASSERT_TRUE(r) << c.headers;
        EXPECT_EQ(r->result_int(), c.status) << c.headers;
        if (c.status == 403) {
            EXPECT_EQ(r->body(), "forbidden: cross-origin or non-loopback request");
            EXPECT_EQ((*r)["Content-Type"], "text/plain; charset=utf-8");
        } else if (c.status == 400) {
            EXPECT_TRUE(r->body().starts_with("bad request: ")) << c.headers;
        } else {
            // The 404 text names method and path, which shows that the request got as far as route
            // lookup.
            EXPECT_EQ(r->body(), std::string("no /api route for GET ") + k_no_route);
        }
    }
}

TEST_F(Gateway, OriginHeaderTable) {
    // The origins that should pass carry the port the server really listens on, which is known
    // only at run time; the tauri origin passes without one.
    const std::string p = std::to_string(port());
    struct Case {
        std::string origin;
        int status;
    } cases[] = {
        {"http://127.0.0.1:" + p, 404},
        {"http://localhost:" + p, 404},
        {"tauri://localhost", 404},
        {"http://[::1]:" + p, 404},
        {"null", 403},
        {"file://", 403},
        {"127.0.0.1", 403},
        {"http://evil.example", 403},
        {"http://127.0.0.1.evil.example", 403},
        {"http://127.0.0.1:" + p + "\x01", 400}, // a control byte: refused by the HTTP parser
        {"http://127.0.0.1:" + p + "\xFF", 403},
    };
    for (const auto& c : cases) {
        // Host and token are both valid here, so the Origin value alone decides. A request with no
        // Origin also passes, as the Host table shows by sending none.
        auto r = get("Host: 127.0.0.1\r\nOrigin: " + c.origin + "\r\n" + auth());
        ASSERT_TRUE(r) << c.origin;
        EXPECT_EQ(r->result_int(), c.status) << c.origin;
    }
}

// When the request line holds a full URL, the host in that URL is judged as well. Each case sends
// a loopback Host header, yet the foreign targets still get 403, so a good header does not make up
// for a bad target.
TEST_F(Gateway, AbsoluteFormTargetFollowsTheHostRule) {
    const std::string p = std::to_string(port());
    struct Case {
        std::string target;
        int status;
    } cases[] = {
        {"http://127.0.0.1:" + p + k_no_route, 404},
        {"http://localhost" + std::string(k_no_route), 404},
        {"http://evil.example" + std::string(k_no_route), 403},
        {"http://evil.example:" + p + k_no_route, 403},
    };
    for (const auto& c : cases) {
        // The whole URL takes the place of the path in the request line. The 404 cases show that
        // the /api path is still found behind the scheme and host.
        auto r = get("Host: 127.0.0.1\r\n" + auth(), c.target);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->result_int(), c.status) << c.target;
    }
}

TEST_F(Gateway, TokenFormsTable) {
    const std::string t = token();
    // Guards the index 63 used below, and fixes the token length that the too-short and too-long
    // cases are built around.
    ASSERT_EQ(t.size(), 64u);
    std::string upper = t;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Differs from the real token in the last character alone, so a comparison that stopped early
    // would accept it. An 'a' becomes 'b' and anything else becomes 'a', which guarantees a
    // change.
    std::string wrong = t;
    wrong[63] = wrong[63] == 'a' ? 'b' : 'a';
    // Two rules explain the mixed cases. Once Authorization holds a value under "Bearer" or
    // "bearer", that value decides, and a correct X-Zelv-Token cannot rescue a wrong one. With
    // another scheme, BEARER in capitals, or no value after Bearer, the header is passed over and
    // X-Zelv-Token is consulted. Spaces and tabs around the token are dropped, but the bytes C2 A0
    // are not, so that case fails.
    struct Case {
        std::string headers;
        bool pass;
    } cases[] = {
        {"Authorization: Bearer " + t + "\r\n", true},
        {"Authorization: bearer " + t + "\r\n", true},
        {"Authorization: Bearer    " + t + "  \t\r\n", true},
        {"X-Zelv-Token: " + t + "\r\n", true},
        {"x-zelv-token:   " + t + " \r\n", true},
        {"AUTHORIZATION: Bearer " + t + "\r\n", true},
        {"Authorization: BEARER " + t + "\r\n", false},
        {"Authorization: BEARER " + t + "\r\nX-Zelv-Token: " + t + "\r\n", true},
        {"Authorization: Bearer " + wrong + "\r\nX-Zelv-Token: " + t + "\r\n", false},
        {"Authorization: Basic dXNlcjpwYXNz\r\nX-Zelv-Token: " + t + "\r\n", true},
        {"Authorization: Bearer\r\nX-Zelv-Token: " + t + "\r\n", true},
        {"Authorization: Bearer " + upper + "\r\n", false},
        {"Authorization: Bearer " + t.substr(1) + "\r\n", false},
        {"Authorization: Bearer " + t + "0\r\n", false},
        {"Authorization: Bearer " + wrong + "\r\n", false},
        {"Authorization: Bearer" + t + "\r\n", false},
        {"X-Zelv-Token: " + upper + "\r\n", false},
        {"X-Zelv-Token: " + t + "\xC2\xA0\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = get("Host: 127.0.0.1\r\n" + c.headers);
        ASSERT_TRUE(r) << c.headers;
        // The path has no route, so 404 stands for an accepted token and 401 for a refused one.
        EXPECT_EQ(r->result_int(), c.pass ? 404 : 401) << c.headers;
        if (!c.pass) {
            EXPECT_EQ(r->body(), "unauthorized: missing or invalid API token (read "
                                 "~/.zelvora-lab/api-port.json \u2192 Authorization: Bearer "
                                 "<token>)");
        }
    }
}

TEST_F(Gateway, FirstRefusalInGateOrderAndExactRouting) {
    // Requests that break several rules at once reveal the order of the checks: origin, then
    // token, then declared size, then route. Past the gate, method and path are matched byte for
    // byte, without decoding %73 or dropping a trailing slash. The query is split off and decoded:
    // for "key=a%20b&key=c+d" the endpoint sees "c d", so the last duplicate wins and a plus is a
    // space.
    struct Case {
        std::string request;
        int status;
        std::string body; // "" : not checked
    } cases[] = {
        // cross-origin without a token: 403, not 401
        {"GET /api/state HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403, ""},
        // no token on a path that matches nothing: 401, not 404
        {request_text("GET", "/api/nowhere"), 401, ""},
        // no token, oversized declared body: 401 before 413
        {request_text("PUT", "/api/store", "Content-Length: 99999999\r\n"), 401, ""},
        {request_text("HEAD", "/api/state", auth()), 404, ""},
        {request_text("OPTIONS", "/api/state", auth()), 404,
         "no /api route for OPTIONS /api/state"},
        {request_text("PATCH", "/api/store", auth()), 404, "no /api route for PATCH /api/store"},
        {request_text("get", "/api/store", auth()), 404, "no /api route for get /api/store"},
        {request_text("GET", "/api/store/", auth()), 404, "no /api route for GET /api/store/"},
        {request_text("GET", "/api/Store", auth()), 404, "no /api route for GET /api/Store"},
        {request_text("GET", "/api/%73tore", auth()), 404, "no /api route for GET /api/%73tore"},
        {request_text("GET", "/API/store", auth()), 404, "not found"}, // a page path
        {request_text("DELETE", "/api/store", auth()), 404, "no /api route for DELETE /api/store"},
        // registered routes: the query is not part of the path
        {request_text("GET", "/api/store?key=x", auth()), 200, "GET 0 bytes key=x"},
        {request_text("GET", "/api/store?key=a%20b&key=c+d", auth()), 200, "GET 0 bytes key=c d"},
        {request_text("PUT", "/api/store?key=k", auth(), "hello"), 200, "PUT 5 bytes key=k"},
        // a route of the table whose endpoint is not registered yet
        {request_text("GET", "/api/eula/status", auth()), 404,
         "no /api route for GET /api/eula/status"},
    };
    for (const auto& c : cases) {
        // The client has to know that it asked for HEAD, because that reply announces a length but
        // carries no body; without the flag it would wait for bytes that never come.
        bool head = c.request.starts_with("HEAD");
        auto r = fetch(port(), c.request, head);
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->result_int(), c.status) << c.request;
        if (!c.body.empty()) {
            EXPECT_EQ(r->body(), c.body) << c.request;
        }
        // The cache headers are expected on every reply in the table, whether refusal, missing
        // route, success or page path.
        EXPECT_EQ((*r)["Cache-Control"], "no-store, no-cache, must-revalidate, max-age=0");
        // Indexing by name yields only one of several equal fields, so a header added twice would
        // slip past the line above; the count catches it.
        EXPECT_EQ(header_count(*r, "Cache-Control"), 1u);
        EXPECT_EQ((*r)["Pragma"], "no-cache");
        EXPECT_EQ((*r)["Expires"], "0");
    }
    // HEAD: same status and length as a body would have, but no body on the wire.
    RawClient client(port());
    // Both requests go out in one send on one connection. Any body bytes sent after the HEAD reply
    // would stand where the next status line belongs and spoil the second read.
    ASSERT_TRUE(client.send(request_text("HEAD", "/api/state", auth()) +
                            request_text("GET", "/api/store?key=after", auth())));
    auto head = client.read_reply(true);
    ASSERT_TRUE(head);
    // The length must be that of the text a body would have held, here 33 bytes, although none of
    // them is sent.
    EXPECT_EQ((*head)["Content-Length"],
              std::to_string(std::string_view("no /api route for HEAD /api/state").size()));
    auto next = client.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body(), "GET 0 bytes key=after");
}

TEST_F(Gateway, UnregisteredRoutesOfTheTableAnswerTheGateways404) {
    // Walks the server's own table rather than a fixed list, so a route added to it later is
    // covered without touching this test.
    for (const auto& route : api::route_table()) {
        // A registered route would run its endpoint, and its answer is not the gateway's to check
        // here.
        if (api::route_registered(route.method, route.path))
            continue;
        std::string method(http::to_string(route.method));
        auto r = fetch(port(), request_text(method, route.path, auth()));
        ASSERT_TRUE(r) << method << " " << route.path;
        EXPECT_EQ(r->result_int(), 404);
        EXPECT_EQ(r->body(), "no /api route for " + method + " " + std::string(route.path));
    }
}

// The cap depends on the path: 4 MiB (4194304) for /api/store and for a path without a route, 512
// MiB (536870912) for /api/file and /api/export/png, and more than 4 MiB for
// /api/calibration/save, which takes 5000000 bytes. A size equal to the cap passes and one byte
// more is refused. The /api/nowhere case shows that the size is judged before the route, giving
// 413 and not 404.
TEST_F(Gateway, DeclaredBodySizesAtAndOverEachCap) {
    struct Case {
        const char* method;
        const char* path;
        std::uint64_t declared;
        bool send_body;
        int status;
        std::string body;
    } cases[] = {
        {"PUT", "/api/store", 4194304, true, 200, "PUT 4194304 bytes key=-"},
        {"PUT", "/api/store", 4194305, false, 413, "body too large: 4194305 bytes (max 4194304)"},
        {"PUT", "/api/file", 536870912, false, 200, "ignored"},
        {"PUT", "/api/file", 536870913, false, 413,
         "body too large: 536870913 bytes (max 536870912)"},
        {"POST", "/api/calibration/save", 5000000, true, 200, "POST 5000000 bytes key=-"},
        {"POST", "/api/export/png", 536870913, false, 413,
         "body too large: 536870913 bytes (max 536870912)"},
        {"POST", "/api/nowhere", 4194305, false, 413,
         "body too large: 4194305 bytes (max 4194304)"},
    };
    for (const auto& c : cases) {
        // Each case needs its own connection, since those with an unsent body end with the server
        // closing it.
        RawClient client(port());
        // Only the head is built here, so the declared length can be far larger than anything the
        // test sends. A refusal has to come from the Content-Length header alone.
        std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Content-Length: "
                                       "{}\r\n\r\n",
                                       c.method, c.path, auth(), c.declared);
        ASSERT_TRUE(client.send(head));
        if (c.send_body) {
            // Sent only where the endpoint collects the body; it could not answer before the last
            // declared byte arrived.
            ASSERT_TRUE(client.send(std::string(static_cast<std::size_t>(c.declared), 'x')));
        }
        auto r = client.read_reply(false, 30000);
        ASSERT_TRUE(r) << c.path << " " << c.declared;
        EXPECT_EQ(r->result_int(), c.status) << c.path << " " << c.declared;
        EXPECT_EQ(r->body(), c.body);
        EXPECT_EQ((*r)["Expires"], "0");
        // An unread body this large cannot be skipped: the connection ends after the reply.
        if (!c.send_body) {
            EXPECT_TRUE(client.wait_closed()) << c.path;
        }
    }
}

TEST_F(Gateway, ChunkedBodiesAreCappedWhileCollecting) {
    // Encodes total bytes as chunks of at most 100000, each with its size in hex, and ends with
    // the zero chunk. For 4194304 that is 41 full pieces and one of 94304.
    auto chunked = [](std::uint64_t total) {
        std::string body;
        const std::string piece(100000, 'y');
        for (std::uint64_t sent = 0; sent < total;) {
            std::uint64_t n = std::min<std::uint64_t>(piece.size(), total - sent);
            body += fmt::format("{:x}\r\n", n) + piece.substr(0, n) + "\r\n";
            sent += n;
        }
        return body + "0\r\n\r\n";
    };
    // Covers the exact cap, one byte over, and a body that passes the cap long before its end.
    struct Case {
        std::uint64_t total;
        int status;
    } cases[] = {{4194304, 200}, {4194305, 413}, {6000000, 413}};
    for (const auto& c : cases) {
        RawClient client(port());
        // No length is declared, so nothing in the headers can trigger the 413; the cap has to be
        // enforced while the endpoint reads.
        ASSERT_TRUE(client.send(
            request_text("PUT", "/api/store", auth() + "Transfer-Encoding: chunked\r\n") +
            chunked(c.total)));
        auto r = client.read_reply(false, 30000);
        ASSERT_TRUE(r) << c.total;
        EXPECT_EQ(r->result_int(), c.status) << c.total;
        if (c.status == 200) {
            EXPECT_EQ(r->body(), "PUT 4194304 bytes key=-");
        } else {
            // {len} is what had arrived when collection stopped: past the cap, at most one piece.
            unsigned long long len = 0;
            // Fatal on purpose: without a parsed number the two bounds below would be checking the
            // initial zero.
            ASSERT_EQ(
                std::sscanf(r->body().c_str(), "body too large: %llu bytes (max 4194304)", &len), 1)
                << r->body();
            EXPECT_GT(len, 4194304u);
            // For a total of 4194305 both bounds meet and the number must be exactly that. For
            // 6000000 it may reach at most 4294304, which proves that collection stopped early
            // instead of taking in the whole body.
            EXPECT_LE(len, std::min<std::uint64_t>(c.total, 4194304u + 100000u));
        }
    }
}

TEST_F(Gateway, BrokenBodyIs400AndExpectContinueIsAnswered) {
    // Declares 100 bytes but sends ten, so the endpoint is left waiting in the middle of the body.
    RawClient broken(port());
    ASSERT_TRUE(broken.send(fmt::format("PUT /api/store HTTP/1.1\r\nHost: 127.0.0.1\r\n{}"
                                        "Content-Length: 100\r\n\r\nonly ten b",
                                        auth())));
    // Closes only the sending side. The server sees the end of input and fails the read, while the
    // client can still receive the 400.
    broken.shutdown_write();
    auto r = broken.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 400);
    // Only the prefix is fixed; the text after it describes the read error and is left open.
    EXPECT_TRUE(r->body().starts_with("body read: ")) << r->body();
    // After a cut body there is no point at which a next request could begin, so the connection
    // has to end.
    EXPECT_TRUE(broken.wait_closed());

    RawClient waits(port());
    ASSERT_TRUE(waits.send(fmt::format("PUT /api/store HTTP/1.1\r\nHost: 127.0.0.1\r\n{}"
                                       "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n",
                                       auth())));
    // The body has not been sent yet, so the interim 100 must come from the headers alone. A
    // server that waited for the five bytes first would leave both sides waiting.
    auto interim = waits.read_reply();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->result_int(), 100);
    ASSERT_TRUE(waits.send("12345"));
    // The same connection then carries the real reply, whose count of 5 shows that the late body
    // was collected whole.
    auto final_reply = waits.read_reply();
    ASSERT_TRUE(final_reply);
    EXPECT_EQ(final_reply->body(), "PUT 5 bytes key=-");
}

TEST_F(Gateway, SmallUnreadBodiesKeepTheConnectionAndRepliesStayInOrder) {
    // All five requests are sent before any reply is read. The unread body of the first must be
    // skipped, or its text would be parsed as the start of the second request. The third leaves
    // /api and needs no token, and the last omits the token to show that a refusal also keeps its
    // place in the order.
    RawClient client(port());
    ASSERT_TRUE(client.send(request_text("PUT", "/api/file", auth(), "unread body") +
                            request_text("PUT", "/api/store?key=1", auth(), "abc") +
                            request_text("POST", "/index.html", "", "page post") +
                            request_text("PUT", "/api/store?key=2", auth(), "") +
                            request_text("GET", "/api/store?key=3", "")));
    std::vector<std::string> bodies;
    for (int i = 0; i < 5; ++i) {
        auto r = client.read_reply();
        // Fatal, because the checks below index five entries and a missing reply would leave the
        // vector short.
        ASSERT_TRUE(r) << i;
        bodies.push_back(std::to_string(r->result_int()) + " " + r->body());
    }
    EXPECT_EQ(bodies[0], "200 ignored");
    EXPECT_EQ(bodies[1], "200 PUT 3 bytes key=1");
    EXPECT_EQ(bodies[2], "405 method not allowed");
    EXPECT_EQ(bodies[3], "200 PUT 0 bytes key=2");
    EXPECT_TRUE(bodies[4].starts_with("401 unauthorized")) << bodies[4];
}

TEST_F(Gateway, AsynchronousHandlersOnTheBlockingPoolAnswerConcurrently) {
    // Shared by the handler threads and this one, hence atomic: running counts handlers inside the
    // blocking section, peak the most seen at once.
    std::atomic<int> running{0}, peak{0};
    ASSERT_TRUE(api::register_route(
        http::verb::get, "/api/audio/devices",
        [&](api::Request&) -> boost::asio::awaitable<api::Response> {
            // The wait happens on the blocking pool, and the coroutine is suspended until the
            // string is ready. Sleeping in the coroutine itself would hold up the thread that
            // serves the other connections.
            auto slow = co_await zelvora_lab::rt::runtime().spawn_blocking([&] {
                int now = ++running;
                int old = peak.load();
                // Raises peak to now unless it is already as high. A failed exchange reloads old,
                // so the test is repeated on the fresh value: with peak at 1 and now at 2 it
                // stores 2, and a thread arriving with 1 leaves it alone.
                while (now > old && !peak.compare_exchange_weak(old, now)) {
                }
                // Held until a second handler runs beside it (or 30 s pass): handlers that run
                // one after another never meet, however fast or slow the machine.
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (peak.load() < 2 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                --running;
                return std::string("[]");
            });
            co_return api::json_response(http::status::ok, api::k_json_type_bare, slow.value());
        }));
    std::vector<std::thread> clients;
    // The client threads only count their good replies; the judgement is made once, after they
    // have finished.
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            auto r = fetch(port(), request_text("GET", "/api/audio/devices", auth()));
            if (r && r->result_int() == 200 && r->body() == "[]" &&
                (*r)["Content-Type"] == "application/json") {
                ++ok;
            }
        });
    }
    // Joined before the counters are read, and before the locals that the threads capture by
    // reference go out of scope.
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_GE(peak.load(), 2); // not serialised behind one another
}

TEST_F(Gateway, RefusalsAreLoggedAsWarningsAnd404sAreNot) {
    auto& log = LogCapture::instance();
    if (!log.available())
        GTEST_SKIP() << "a logger was installed before the capture";
    // Set just before the requests, because the lists below are compared whole and lines logged
    // earlier must not count.
    log.mark();
    // This request has a refused Origin and no token as well, yet only the origin warning is
    // expected, since the first refusal ends the checks.
    fetch(port(), request_text("GET", "/api/state", "Origin: null\r\n"));
    fetch(port(), request_text("GET", "/api/state"));
    fetch(port(), request_text("PUT", "/api/store", auth() + "Content-Length: 4194305\r\n"));
    fetch(port(), request_text("GET", "/api/nowhere", auth()));
    std::vector<std::string> warnings, debug;
    for (const auto& line : log.lines()) {
        // With exceptions turned off, a line that is not JSON yields a discarded value, which is
        // no object and is skipped below along with lines from other log targets.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || j["fields"].value("log.target", "") != "zelvora_lab::api")
            continue;
        (j["level"] == "warn" ? warnings : debug).push_back(j["msg"]);
    }
    // One warning for each of the three refusals, in request order; the fourth request, a plain
    // 404, adds none.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "api: rejected cross-origin/non-loopback request GET /api/state",
                            "api: rejected request with missing/invalid token GET /api/state",
                            "api: rejected oversized body (4194305 > 4194304) PUT /api/store",
                        }));
    // Every line that is not a warning lands here. Each request leaves one, refused or not, so
    // four are expected, and the oversized body still appears by method and path.
    EXPECT_EQ(debug, (std::vector<std::string>{"api: GET /api/state", "api: GET /api/state",
                                               "api: PUT /api/store", "api: GET /api/nowhere"}));
}
