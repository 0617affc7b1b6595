// The /api gate's pure rules and the reply forms: the loopback host rule, the route table and
// its caps, and the shape of every reply form.
#include <gtest/gtest.h>

#include "api/api.hpp"

namespace api = zelvora_lab::api;
namespace http = boost::beast::http;

namespace {
// A handler for registrations that are expected to be refused. The co_return makes the lambda a
// coroutine, as its awaitable return type needs; the reply itself is never looked at.
api::Handler never_called() {
    return [](api::Request&) -> boost::asio::awaitable<api::Response> {
        co_return api::empty_response(http::status::ok);
    };
}
} // namespace

TEST(HostRule, LoopbackNamesWithOptionalPort) {
    struct Case {
        std::string_view host;
        bool loopback;
    } cases[] = {
        {"localhost:8080", true},
        {"127.0.0.1", true},
        {"[::1]:8080", true},
        {"[::1]", true},
        {" localhost\t", true},
        {"127.0.0.1:65535", true},
        {"::1", false},
        {"LOCALHOST", false},
        {"127.0.0.1:", false},
        {"localhost:", false},
        {"127.0.0.2", false},
        {"", false},
        {"evil.example", false},
        {"127.0.0.1.evil", false},
        {"[::2]", false},
        {"localhost:80x", false},
        {"user@127.0.0.1", false},
        // nothing but a port may follow the name
        {"[::1]evil.example", false},
        {"[::1].evil.example", false},
        {"[::1", false},
        {"[::1]:", false},
        {"::1:80", false},
        {"[::1]:80:80", false},
        {"localhost.", false},
        {"127.0.0.1 :80", false},
        {"[ ::1]", false},
        {"localhost:0080", true},
    };
    // A failed EXPECT does not stop the loop, so each wrong row is reported with its host text.
    for (const auto& c : cases)
        EXPECT_EQ(api::host_is_loopback(c.host), c.loopback) << c.host;
}

TEST(RouteTable, EveryRouteExistsAndOnlyTableRoutesRegister) {
    auto table = api::route_table();
    // The exact count makes adding or removing a route a deliberate change here too.
    EXPECT_EQ(table.size(), 43u);
    // Registration fails for an unlisted path, for a path with a trailing slash, and for a verb
    // the table does not pair with the path.
    EXPECT_FALSE(api::register_route(http::verb::get, "/api/not-in-table", never_called()));
    EXPECT_FALSE(api::register_route(http::verb::get, "/api/store/", never_called()));
    EXPECT_FALSE(api::register_route(http::verb::patch, "/api/store", never_called()));
    // The caps are 512 MiB and 4 MiB. /api/file must match whole, so /api/files gets the small
    // cap, while export matches by prefix with its slash: /api/export/ gets the large cap and
    // /api/export the small one.
    EXPECT_EQ(api::body_cap("/api/file"), 536870912u);
    EXPECT_EQ(api::body_cap("/api/export/png/file"), 536870912u);
    EXPECT_EQ(api::body_cap("/api/export/"), 536870912u);
    EXPECT_EQ(api::body_cap("/api/calibration/save"), 536870912u);
    EXPECT_EQ(api::body_cap("/api/files"), 4194304u);
    EXPECT_EQ(api::body_cap("/api/export"), 4194304u);
    EXPECT_EQ(api::body_cap("/api/store"), 4194304u);
}

TEST(ReplyForms, StatusTypeCachingAndBody) {
    auto text = api::text_response(http::status::bad_request, "body read: eof");
    EXPECT_EQ(text.result_int(), 400);
    EXPECT_EQ(text[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(text[http::field::cache_control], "no-store");
    EXPECT_EQ(text.body(), "body read: eof");
    EXPECT_EQ(text[http::field::content_length], "14");

    // The length 3 is given because the data starts with a zero byte; built from the bare literal,
    // the string would stop there and be empty.
    auto bytes = api::bytes_response(std::string("\0\x01\x02", 3), "image/png");
    EXPECT_EQ(bytes.result_int(), 200);
    EXPECT_EQ(bytes[http::field::content_type], "image/png");
    EXPECT_EQ(bytes[http::field::content_length], "3");
    EXPECT_EQ(bytes.body().size(), 3u);

    auto empty = api::empty_response(http::status::no_content);
    EXPECT_EQ(empty.result_int(), 204);
    // Counting the fields tells an absent header from one with an empty value. HTTP forbids
    // Content-Length on a 204 reply.
    EXPECT_EQ(empty.count(http::field::content_type), 0u);
    EXPECT_EQ(empty.count(http::field::content_length), 0u);
    EXPECT_TRUE(empty.body().empty());
    EXPECT_EQ(empty[http::field::cache_control], "no-store");

    auto json = api::json_response(http::status::accepted, api::k_json_type,
                                   R"({"status":"queued","kind":"undo"})");
    EXPECT_EQ(json.result_int(), 202);
    EXPECT_EQ(json[http::field::content_type], "application/json; charset=utf-8");
    EXPECT_EQ(json.body(), R"({"status":"queued","kind":"undo"})");
    auto bare = api::json_response(http::status::ok, api::k_json_type_bare, "{}");
    EXPECT_EQ(bare[http::field::content_type], "application/json");

    // A lone brace is an unfinished object, so parsing fails and its error feeds the reply. Only
    // the prefix and the words "syntax error" are checked, which leaves the rest of the parser's
    // message free to vary.
    auto invalid = api::invalid_json_response(api::parse_json_body("{").error());
    EXPECT_EQ(invalid.result_int(), 400);
    EXPECT_TRUE(invalid.body().starts_with("invalid JSON: ")) << invalid.body();
    EXPECT_NE(invalid.body().find("syntax error"), std::string::npos) << invalid.body();

    auto home = api::no_home_response();
    EXPECT_EQ(home.result_int(), 500);
    EXPECT_EQ(home.body(), "could not resolve user home directory");
}
