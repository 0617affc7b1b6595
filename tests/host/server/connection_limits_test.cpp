// The page server's connection layer under pressure: the head and idle limits, the cap counted
// at accept with waiting connections, slow bodies and unread replies closed to make room, and
// running out of descriptors, and the budget of request bodies held in memory (with its reserve
// for small bodies and what parsing a JSON body takes).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/crash_recovery.hpp"
#include "api/export.hpp"
#include "api/files.hpp"
#include "api/state.hpp"
#include "server/body_budget.hpp"
#include "server/connection_table.hpp"
#include "server/static_server.hpp"
#include "support/http_client.hpp"
#include "support/page_endpoints.hpp"
#include "support/server_fixture.hpp"

using namespace zl_test;
using namespace std::chrono_literals;
namespace ss = zelvora_lab::static_server;
namespace fs = std::filesystem;

namespace {

class ConnectionLimits : public PageEndpoints {
protected:
    void TearDown() override {
        ss::set_connection_limits({});
        ss::set_body_budget(ss::k_body_budget);
        zelvora_lab::api::crash_recovery::reopen_for_tests();
        zelvora_lab::api::state::reset_for_tests();
        PageEndpoints::TearDown();
    }

    int get_status(RawClient& client, std::string_view target = "/") {
        if (!client.send(request_text("GET", target)))
            return -1;
        auto r = client.read_reply();
        return r ? r->result_int() : -1;
    }
};

template <typename F> bool eventually(F condition, std::chrono::milliseconds within = 60s) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/// `size` bytes that differ from place to place, so a piece lost, doubled or moved shows.
std::string pattern(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977 + seed) % 251);
    return bytes;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(ConnectionLimits, SlowHeadsAndIdleConnectionsAreClosedByTheirLimits) {
    ss::set_connection_limits({.head_timeout = 300ms});
    RawClient slow(port());
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: 127.0"));
    RawClient prompt(port());
    EXPECT_EQ(get_status(prompt), 200) << "served while the slow head waits";
    EXPECT_TRUE(slow.wait_closed(5000));

    ss::set_connection_limits({.idle_timeout = 300ms});
    RawClient idle(port());
    EXPECT_EQ(get_status(idle), 200);
    EXPECT_TRUE(idle.wait_closed(5000)) << "idle after its reply";
}

// A socket that connects and never sends is kept out of the server until its first bytes come:
// it holds no slot, so however many there are, a client that asks is served at once.
TEST_F(ConnectionLimits, SilentSocketsHoldNoSlot) {
    // Within so long a grace no silent connection the server sees could make room.
    ss::set_connection_limits({.max_connections = 1, .wait_grace = 10min});
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 50; ++i) {
        silent.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    RawClient asks(port());
    EXPECT_EQ(get_status(asks), 200) << "a client that asks is served beside 50 silent sockets";
    EXPECT_EQ(ss::open_connections(), 1);
    // Once a silent socket speaks, it is served like any other.
    RawClient& late = *silent.front();
    asks.shutdown_write();
    ASSERT_TRUE(asks.wait_closed());
    EXPECT_EQ(get_status(late), 200);
}

TEST_F(ConnectionLimits, TheIdleLimitCountsFromEachReplyAndFollowsALoweredLimit) {
    // A connection that keeps asking outlives many of its idle limits, and is closed one limit
    // after its last reply.
    ss::set_connection_limits({.idle_timeout = 1500ms});
    RawClient busy(port());
    auto until = std::chrono::steady_clock::now() + 4s;
    int served = 0;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(get_status(busy), 200) << "after " << served << " replies";
        ++served;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(busy.wait_closed(10000));

    // A connection that waited under a long limit gets the lowered one at its next wait.
    ss::set_connection_limits({});
    RawClient kept(port());
    ASSERT_EQ(get_status(kept), 200);
    ss::set_connection_limits({.idle_timeout = 300ms});
    ASSERT_EQ(get_status(kept), 200);
    EXPECT_TRUE(kept.wait_closed(5000));
}

TEST_F(ConnectionLimits, AtTheCapTheLongestWaitingConnectionMakesRoom) {
    // No connection is past its grace here: the one that has waited longest goes alone.
    ss::set_connection_limits({.max_connections = 3, .wait_grace = 10min});
    // Served in this order, so `a` has waited longest for its next request. A connection starts
    // waiting once the server has finished its reply, which may come a moment after the client
    // read it: `a` and `b` are each seen waiting again before the next client connects. (With
    // `c` the table is full, and the server makes room for the next client at once.)
    auto& table = ss::connections();
    const int before = table.waiting();
    auto serve = [&](RawClient& client, int waiting_after) {
        ASSERT_EQ(get_status(client), 200);
        ASSERT_TRUE(eventually([&] { return table.waiting() == before + waiting_after; }))
            << table.waiting() << " waiting";
    };
    RawClient a(port());
    serve(a, 1);
    RawClient b(port());
    serve(b, 2);
    RawClient c(port());
    ASSERT_EQ(get_status(c), 200);

    RawClient d(port());
    EXPECT_EQ(get_status(d), 200) << "a new client is served at the cap";
    EXPECT_TRUE(a.wait_closed(5000));
    EXPECT_EQ(get_status(c), 200) << "younger idle connections stay";

    // A burst of silent connections and slow heads: each one counts from its accept, so the
    // newest client still gets in and the count settles at the cap.
    ss::set_connection_limits({.max_connections = 3});
    std::vector<std::unique_ptr<RawClient>> burst;
    for (int i = 0; i < 20; ++i) {
        burst.push_back(std::make_unique<RawClient>(port()));
        if (i % 2)
            burst.back()->send("GET / HTTP/1.1\r\n");
    }
    RawClient last(port());
    EXPECT_EQ(get_status(last), 200);
    EXPECT_TRUE(eventually([] { return ss::open_connections() <= 3; }))
        << ss::open_connections() << " open";
}

// A crowd that comes back as fast as it is closed would refill a cap drained one connection per
// new client: at the cap, every connection waiting past its grace goes at once.
TEST_F(ConnectionLimits, AtTheCapEveryConnectionPastItsGraceGoesInOnePass) {
    ss::set_connection_limits({.max_connections = 6, .wait_grace = 0ms});
    auto& table = ss::connections();
    const int before = table.waiting();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(port()));
        ASSERT_EQ(get_status(*held.back()), 200) << "idle after its reply";
    }
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(held.back()->send("GET / HTTP/1.1\r\nHost: 127.0"));
    }
    ASSERT_TRUE(eventually([&] { return table.waiting() == before + 6; }))
        << table.waiting() << " waiting";

    RawClient next(port());
    EXPECT_EQ(get_status(next), 200) << "a new client is served at the cap";
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_TRUE(held[i]->wait_closed(10000)) << "connection " << i << " stayed";
    EXPECT_EQ(get_status(next), 200) << "the new client's connection stays";
}

// A body sent slowly must not hold a connection: one that no handler reads (a refused request)
// is answered at once and its connection closed, and one that is read but falls behind the
// floor rate makes room at the cap; without pressure, one that makes no progress is cut.
TEST_F(ConnectionLimits, ABodyStillOnItsWayHoldsNoConnection) {
    const std::string trickle_head = "Content-Length: 100000\r\n";
    // Refused: answered without waiting for the body (however long the server would wait for a
    // request head), and closed.
    ss::set_connection_limits({.head_timeout = 10min});
    {
        RawClient refused(port());
        ASSERT_TRUE(refused.send(request_text("PUT", "/api/store?key=x", trickle_head) + "b"));
        auto r = refused.read_reply(false, 30000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 401);
        EXPECT_FALSE(r->keep_alive());
        EXPECT_TRUE(refused.wait_closed(30000));
        // Refused with the whole body already sent: the connection stays usable.
        RawClient whole(port());
        ASSERT_TRUE(whole.send(request_text("PUT", "/api/store?key=x", "", "all of it")));
        auto first = whole.read_reply(false, 30000);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->result_int(), 401);
        EXPECT_TRUE(first->keep_alive());
        EXPECT_EQ(get_status(whole), 200);
    }
    ASSERT_TRUE(eventually([] { return ss::open_connections() == 0; }));

    // Accepted but trickled: at the cap, such connections make room for a new client.
    ss::set_connection_limits({.max_connections = 3});
    std::vector<std::unique_ptr<RawClient>> trickled;
    for (int i = 0; i < 3; ++i) {
        trickled.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(trickled.back()->send(
            request_text("PUT", "/api/store?key=t" + std::to_string(i) + ".v1",
                         auth() + trickle_head) +
            "b"));
    }
    ASSERT_TRUE(eventually([] { return ss::body_bytes_held() >= 3 * 100000; }));
    RawClient next(port());
    EXPECT_EQ(get_status(next), 200) << "a new client gets in beside three trickled bodies";
    EXPECT_TRUE(eventually([&] {
        for (auto& t : trickled) {
            if (t->wait_closed(10))
                return true;
        }
        return false;
    })) << "a trickled connection made room";
    trickled.clear();

    // Without pressure on the cap, a body is cut once it has made no progress for the stall cut.
    ss::set_connection_limits({.stall_cut = 500ms});
    RawClient cut(port());
    ASSERT_TRUE(
        cut.send(request_text("PUT", "/api/store?key=cut.v1", auth() + trickle_head) + "b"));
    auto cut_reply = cut.read_reply(false, 30000);
    ASSERT_TRUE(cut_reply);
    EXPECT_EQ(cut_reply->result_int(), 400);
    EXPECT_TRUE(cut_reply->body().starts_with("body read: ")) << cut_reply->body();
    EXPECT_TRUE(cut.wait_closed(30000));
}

// A reply that the client does not read must not hold a connection either: at the cap it makes
// room once its write has made no progress for a moment, and without pressure it is cut once it
// has made no progress for the stall cut. Either way its connection is reset, not left to drain
// into a client that never reads.
TEST_F(ConnectionLimits, AReplyTheClientDoesNotReadHoldsNoConnection) {
    // Far more than the kernel queues for a client that takes nothing in.
    write_file(root() / "large.bin", std::string(4 * 1024 * 1024, 'r'));
    auto& table = ss::connections();
    ss::set_connection_limits({.max_connections = 1, .stall_cut = 10min});
    {
        RawClient stalled(port(), 1024);
        ASSERT_TRUE(stalled.send(request_text("GET", "/large.bin") + request_text("GET", "/")));
        // The reply is under way: the connection is not waiting for a request.
        ASSERT_TRUE(
            eventually([&] { return ss::open_connections() == 1 && table.waiting() == 0; }));
        RawClient next(port());
        EXPECT_EQ(get_status(next), 200) << "a new client gets in beside a reply nobody reads";
        EXPECT_TRUE(stalled.wait_closed_unread(10000));
    }
    ASSERT_TRUE(eventually([] { return ss::open_connections() == 0; }));

    ss::set_connection_limits({.stall_cut = 300ms});
    RawClient unread(port(), 1024);
    ASSERT_TRUE(unread.send(request_text("GET", "/large.bin")));
    EXPECT_TRUE(unread.wait_closed_unread(30000)) << "cut once it has made no progress";
}

// A client that takes a reply in bursts and works between them: a pause is no fault while its
// average stays ahead of the floor rate. At the cap, while tokenless clients keep coming, an
// authorised download and a page file, each read with pauses longer than the slow grace, keep
// their connections and arrive whole.
TEST_F(ConnectionLimits, PausedReadersKeepTheirConnectionsAtTheCap) {
    zelvora_lab::api::files::register_routes();
    const std::string download = pattern(4 * 1024 * 1024, 1);
    const std::string page = pattern(1024 * 1024, 2);
    write_file(home() / "download.bin", download);
    write_file(root() / "page.js", page);
    // The crowd's heads go half a second after they came; a reader's whole head, taken in a
    // moment later on a busy machine, is not mistaken for one of them.
    ss::set_connection_limits({.max_connections = 4, .wait_grace = 500ms});

    // Tokenless clients that begin a request and never finish it, coming back all the time.
    std::atomic<bool> stop{false};
    std::atomic<int> crowd_connects{0};
    std::thread crowd([&] {
        std::vector<std::unique_ptr<RawClient>> held;
        while (!stop) {
            held.push_back(std::make_unique<RawClient>(port()));
            held.back()->send("GET / HTTP/1.1\r\nHost: 127.0");
            ++crowd_connects;
            if (held.size() > 8)
                held.erase(held.begin());
            std::this_thread::sleep_for(20ms); // the crowd's own pace
        }
    });
    // Reads the reply in bursts of `burst` bytes with `pause` between them.
    auto paused_read = [&](std::string_view request, std::size_t burst,
                           std::chrono::milliseconds pause) {
        RawClient reader(port(), 64 * 1024);
        EXPECT_TRUE(reader.send(request));
        std::string got;
        std::size_t since_pause = 0;
        for (;;) {
            const std::size_t before = got.size();
            if (!reader.read_some(got, 64 * 1024, 30000))
                break;
            since_pause += got.size() - before;
            if (since_pause >= burst) {
                since_pause = 0;
                std::this_thread::sleep_for(pause); // the reader's work on its burst
            }
        }
        auto at = got.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : got.substr(at + 4);
    };
    const std::string get_download = "GET /api/file?path=" + (home() / "download.bin").string() +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                     auth() + "\r\n";
    const std::string got_download = paused_read(get_download, 1024 * 1024, 800ms);
    const std::string got_page = paused_read(
        "GET /page.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 256 * 1024, 700ms);
    stop = true;
    crowd.join();
    EXPECT_GT(crowd_connects.load(), 20) << "the crowd kept the cap full";
    EXPECT_EQ(got_download.size(), download.size());
    EXPECT_TRUE(got_download == download) << "the download's bytes differ";
    EXPECT_EQ(got_page.size(), page.size());
    EXPECT_TRUE(got_page == page) << "the page file's bytes differ";
}

// An honest slow reader through a small window, so that the reply waits on it all along: at
// twice the floor rate it gets every byte, and alone, below the floor rate, it gets every byte
// too: outside the cap no floor applies to a reply.
TEST_F(ConnectionLimits, AnHonestSlowReaderGetsTheWholeFile) {
    const std::string content = pattern(512 * 1024, 3);
    struct Case {
        double rate; // bytes per second
        std::size_t size;
    } cases[] = {{128.0 * 1024, content.size()}, {40.0 * 1024, 192 * 1024}};
    for (const auto& c : cases) {
        write_file(root() / "slow.js", content.substr(0, c.size));
        RawClient reader(port(), 16 * 1024);
        ASSERT_TRUE(reader.send(request_text("GET", "/slow.js")));
        const auto start = std::chrono::steady_clock::now();
        std::string got;
        std::size_t body_at = std::string::npos;
        while (body_at == std::string::npos || got.size() - body_at < c.size) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double allowed = c.rate * elapsed - static_cast<double>(got.size());
            if (allowed < 4096) {
                std::this_thread::sleep_for(5ms); // the reader's own pace, not a wait
                continue;
            }
            ASSERT_TRUE(
                reader.read_some(got, static_cast<std::size_t>(std::min(allowed, 16384.0)), 30000))
                << "at " << c.rate << " B/s the connection ended after " << got.size() << " bytes";
            if (body_at == std::string::npos) {
                if (auto end = got.find("\r\n\r\n"); end != std::string::npos)
                    body_at = end + 4;
            }
        }
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got.substr(0, 40);
        EXPECT_EQ(got.size() - body_at, c.size);
        EXPECT_TRUE(got.compare(body_at, std::string::npos, content, 0, c.size) == 0)
            << "the bytes differ at " << c.rate << " B/s";
    }
}

// An honest upload below the floor rate with nothing else connected arrives whole: outside the
// cap no floor applies to a body either, only a long time without progress ends it.
TEST_F(ConnectionLimits, AnHonestSlowUploadArrivesWhole) {
    zelvora_lab::api::files::register_routes();
    const std::string content = pattern(1024 * 1024, 4);
    const std::string target = "/api/file?path=" + (home() / "upload.bin").string();
    constexpr double k_rate = 32.0 * 1024; // bytes per second: half the floor rate
    RawClient uploader(port());
    ASSERT_TRUE(uploader.send(request_text(
        "PUT", target, auth() + "Content-Length: " + std::to_string(content.size()) + "\r\n")));
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < content.size();) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double allowed = k_rate * elapsed - static_cast<double>(sent);
        if (allowed < 4096) {
            std::this_thread::sleep_for(5ms); // the uploader's own pace, not a wait
            continue;
        }
        const std::size_t n = std::min<std::size_t>(4096, content.size() - sent);
        ASSERT_TRUE(uploader.send(std::string_view(content).substr(sent, n)))
            << "the connection ended after " << sent << " bytes";
        sent += n;
    }
    auto reply = uploader.read_reply(false, 60000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200) << reply->body();
    auto back = call("GET", target);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body().size(), content.size());
    EXPECT_TRUE(back->body() == content) << "the uploaded bytes differ";
}

// The limits are replaced whole: while they change back and forth between two values, every
// reader sees one of the two, never part of each.
TEST(ConnectionLimitsValue, AReaderNeverSeesHalfAnUpdate) {
    const ss::ConnectionLimits a{.max_connections = 3,
                                 .idle_timeout = 1s,
                                 .head_timeout = 2s,
                                 .wait_grace = 3s,
                                 .stall_cut = 4s,
                                 .stall_allowance = 5s};
    const ss::ConnectionLimits b{.max_connections = 30,
                                 .idle_timeout = 10s,
                                 .head_timeout = 20s,
                                 .wait_grace = 30s,
                                 .stall_cut = 40s,
                                 .stall_allowance = 50s};
    ss::set_connection_limits(a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (bool flip = false; !stop; flip = !flip)
            ss::set_connection_limits(flip ? a : b);
    });
    int mixed = 0;
    for (int i = 0; i < 2000000; ++i) {
        const ss::ConnectionLimits seen = ss::connection_limits();
        mixed += seen != a && seen != b;
    }
    stop = true;
    writer.join();
    ss::set_connection_limits({});
    EXPECT_EQ(mixed, 0) << "reads that mixed two updates";
}

TEST_F(ConnectionLimits, OutOfDescriptorsIsA503NeverA404) {
    write_file(root() / "a.txt", "A");
    struct rlimit lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    // Start raises a low soft limit to the hard one.
    if (lim.rlim_max > 512) {
        struct rlimit low = lim;
        low.rlim_cur = 512;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        ASSERT_TRUE(ss::start(root(), std::nullopt));
        struct rlimit after {};
        ::getrlimit(RLIMIT_NOFILE, &after);
        EXPECT_EQ(after.rlim_cur, lim.rlim_max);
    }

    // The connection is accepted first; a miss holds no file open once answered.
    RawClient client(port());
    ASSERT_EQ(get_status(client, "/missing"), 404);
    // Use up every descriptor the process may still open.
    struct rlimit tight = lim;
    tight.rlim_cur = open_descriptors() + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // A descriptor that another thread of the process lets go meanwhile (on a busy machine a
    // close can come late) would serve the file: take every free one again and ask again until
    // the process really is out of them.
    std::vector<int> held;
    std::optional<HttpReply> busy;
    for (int attempt = 0; attempt < 20; ++attempt) {
        for (int fd; (fd = ::dup(0)) >= 0;)
            held.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        ASSERT_TRUE(client.send(request_text("GET", "/a.txt")));
        busy = client.read_reply();
        if (!busy || busy->result_int() != 200)
            break;
    }
    for (int fd : held)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->result_int(), 503);
    EXPECT_EQ(busy->body(), "busy: out of file descriptors");
    EXPECT_EQ((*busy)["Retry-After"], "1");
    EXPECT_EQ(get_status(client, "/a.txt"), 200) << "served again once descriptors return";
}

TEST_F(ConnectionLimits, BodiesPastTheMemoryBudgetGet503AndTheBudgetReturns) {
    ss::set_body_budget(1024 * 1024);
    ss::set_connection_limits({.stall_cut = 10min}); // the held upload waits on this test
    const std::string value(700 * 1024, 'v');
    // One upload arrives slowly and holds its share of the budget meanwhile.
    RawClient slow(port());
    std::string text =
        request_text("PUT", "/api/store?key=slow.v1",
                     auth() + "Content-Length: " + std::to_string(value.size()) + "\r\n");
    ASSERT_TRUE(slow.send(text + value.substr(0, 1000)));
    ASSERT_TRUE(eventually([] { return ss::body_bytes_held() > 0; }));

    auto refused = call("PUT", "/api/store?key=second.v1", value);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result_int(), 503);
    EXPECT_EQ(refused->body(), "busy: too much request data in memory");
    EXPECT_EQ((*refused)["Retry-After"], "1");
    auto small = call("PUT", "/api/store?key=small.v1", "fits");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->result_int(), 200) << "a body within what is left still fits";

    ASSERT_TRUE(slow.send(value.substr(1000)));
    auto done = slow.read_reply();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result_int(), 200);
    EXPECT_TRUE(eventually([] { return ss::body_bytes_held() == 0; }));
    auto again = call("PUT", "/api/store?key=second.v1", value);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result_int(), 200);
    EXPECT_EQ(get_value("second.v1").size(), value.size() + 12) << "{\"value\":\"...\"}";

    // Alone, a body larger than the whole budget still gets through.
    auto large = call("PUT", "/api/store?key=large.v1", std::string(2 * 1024 * 1024, 'x'));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->result_int(), 200);
}

TEST_F(ConnectionLimits, SavesFindTheReserveWhileALargeUploadIsHeld) {
    namespace api = zelvora_lab::api;
    api::export_::register_routes();
    api::crash_recovery::register_routes();
    api::state::register_routes();
    ss::set_body_budget(1024 * 1024);                // a reserve of 256 KiB for small bodies
    ss::set_connection_limits({.stall_cut = 10min}); // the held upload waits on this test
    const std::size_t large = 2 * 1024 * 1024;
    auto upload_head = [&](std::string_view name) {
        return request_text("PUT", "/api/export/png/file?name=" + std::string(name),
                            auth() + "Content-Length: " + std::to_string(large) + "\r\n");
    };
    // An export larger than the whole budget arrives slowly and holds its share meanwhile.
    RawClient upload(port());
    ASSERT_TRUE(upload.send(upload_head("big.png") + std::string(1000, 'x')));
    ASSERT_TRUE(eventually([&] { return ss::body_bytes_held() >= large; }));

    // Store values, crash-recovery snapshots and state mirrors all land meanwhile.
    const std::string snapshot = R"({"state":{"type":"fractal-phyllotaxis","seed":42}})";
    for (int i = 0; i < 10; ++i) {
        auto stored = call("PUT", "/api/store?key=save" + std::to_string(i) + ".v1",
                           std::string(16 * 1024, 'a'));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->result_int(), 200) << stored->body();
        auto recovered = call("PUT", "/api/state/crash-recovery", snapshot);
        ASSERT_TRUE(recovered);
        EXPECT_EQ(recovered->result_int(), 200) << recovered->body();
        auto mirrored = call("POST", "/api/state", snapshot);
        ASSERT_TRUE(mirrored);
        EXPECT_EQ(mirrored->result_int(), 200) << mirrored->body();
    }
    // The reserve is the small bodies' only: a second large upload, or a small body larger
    // than the reserve, waits.
    auto second = call("PUT", "/api/export/png/file?name=second.png", std::string(large, 'y'));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result_int(), 503);
    EXPECT_EQ((*second)["Retry-After"], "1");
    auto past_reserve = call("PUT", "/api/store?key=past.v1", std::string(300 * 1024, 'b'));
    ASSERT_TRUE(past_reserve);
    EXPECT_EQ(past_reserve->result_int(), 503);
    EXPECT_EQ(past_reserve->body(), "busy: too much request data in memory");

    ASSERT_TRUE(upload.send(std::string(large - 1000, 'x')));
    auto done = upload.read_reply(false, 60000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result_int(), 200) << done->body();
    EXPECT_TRUE(eventually([] { return ss::body_bytes_held() == 0; }));
    EXPECT_EQ(call("PUT", "/api/store?key=past.v1", std::string(300 * 1024, 'b'))->result_int(),
              200);
}

// The text of a document of small objects, which takes about 30 times its size parsed.
std::string small_objects(std::size_t bytes) {
    std::string text = "[";
    while (text.size() < bytes)
        text += "{},";
    text.back() = ']';
    return text;
}

TEST_F(ConnectionLimits, ParsingAJsonBodyIsCountedAgainstTheBudget) {
    namespace api = zelvora_lab::api;
    api::state::register_routes();
    api::export_::register_routes();
    ss::set_body_budget(8 * 1024 * 1024);            // a reserve of 2 MiB for small bodies
    ss::set_connection_limits({.stall_cut = 10min}); // the held upload waits on this test
    // A body whose parse could not fit even alone gets a final answer, never a 503 to retry:
    // {max} is the largest JSON body that would fit (a small one may take the whole budget, a
    // large one the budget less the reserve).
    struct Never {
        const char* method;
        const char* target;
        std::uint64_t max;
    } never[] = {
        {"POST", "/api/state", 8 * 1024 * 1024 / 33},
        {"POST", "/api/state/tab", 8 * 1024 * 1024 / 33},
        {"POST", "/api/export/png", 6 * 1024 * 1024 / 33},
    };
    const std::string big = small_objects(512 * 1024);
    const std::string as_json = auth() + "Content-Type: application/json; charset=utf-8\r\n";
    for (const auto& c : never) {
        auto r = call(c.method, c.target, big);
        ASSERT_TRUE(r) << c.target;
        auto r_as_json = fetch(port(), request_text(c.method, c.target, as_json, big));
        ASSERT_TRUE(r_as_json) << c.target;
        EXPECT_EQ(r_as_json->body(), r->body()) << c.target << " sent as JSON";
        EXPECT_EQ(r->result_int(), 413) << c.target << " " << r->body();
        EXPECT_EQ(r->body(), fmt::format("body too large: {} bytes (max {})", big.size(), c.max))
            << c.target;
        EXPECT_EQ((*r)["Retry-After"], "") << c.target;
    }
    EXPECT_EQ(call("PUT", "/api/store?key=raw.v1", big)->result_int(), 200)
        << "a body kept as its bytes is counted as its bytes";

    // One that fits alone waits while another body holds the budget, and lands after.
    const std::string medium = small_objects(160 * 1024);
    RawClient slow(port());
    const std::size_t held = 3 * 1024 * 1024;
    ASSERT_TRUE(
        slow.send(request_text("PUT", "/api/export/png/file?name=held.png",
                               auth() + "Content-Length: " + std::to_string(held) + "\r\n") +
                  "x"));
    ASSERT_TRUE(eventually([&] { return ss::body_bytes_held() >= held; }));
    auto busy = call("POST", "/api/state", medium);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->result_int(), 503) << busy->body();
    EXPECT_EQ(busy->body(), "busy: too much request data in memory");
    EXPECT_EQ((*busy)["Retry-After"], "1");
    // Sent as JSON, it is told so before a byte of its body is read.
    RawClient eager(port());
    ASSERT_TRUE(eager.send(
        request_text("POST", "/api/state",
                     as_json + "Content-Length: " + std::to_string(medium.size()) + "\r\n")));
    auto told = eager.read_reply(false, 30000);
    ASSERT_TRUE(told) << "no answer before the body was sent";
    EXPECT_EQ(told->result_int(), 503) << told->body();
    EXPECT_EQ((*told)["Retry-After"], "1");
    ASSERT_TRUE(slow.send(std::string(held - 1, 'x')));
    auto uploaded = slow.read_reply(false, 60000);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->result_int(), 200) << uploaded->body();
    EXPECT_TRUE(eventually([] { return ss::body_bytes_held() == 0; }));
    auto fits = call("POST", "/api/state", medium);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->result_int(), 200) << fits->body();
    // Its share goes a moment after its reply.
    EXPECT_TRUE(eventually([] { return ss::body_bytes_held() == 0; }));
    auto fits_as_json = fetch(port(), request_text("POST", "/api/state", as_json, medium));
    ASSERT_TRUE(fits_as_json);
    EXPECT_EQ(fits_as_json->result_int(), 200) << fits_as_json->body();
    EXPECT_TRUE(eventually([] { return ss::body_bytes_held() == 0; }));
}

std::uint64_t peak_resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6));
    }
    return 0;
}

// Where a route only asks whether a text is JSON (the crash-recovery file and body, the
// agreement record) or needs one member of it (the accepted version), no document is built: a
// 4 MiB text that would take over 100 MiB parsed raises the process's peak by a few times its
// own size at most (the client's copies and the reply included).
TEST_F(ConnectionLimits, JsonThatIsOnlyCheckedIsNeverBuilt) {
    zelvora_lab::api::crash_recovery::register_routes();
    const std::size_t size = 4 * 1024 * 1024 - 64;
    std::string pad = small_objects(size - 40);
    const std::string accepted = R"({"pad":)" + pad + R"(,"version":3})";
    const auto data = home() / ".zelvora-lab";
    fs::create_directories(data / "state");
    fs::create_directories(data / "eula");
    write_file(data / "state" / "last-known-good.json", pad);
    struct Case {
        const char* method;
        const char* target;
        const std::string* body; // null: none
        std::string_view answer; // the start of the reply's body
    } cases[] = {
        {"GET", "/api/state/crash-recovery", nullptr, "[{},{}"},
        {"PUT", "/api/state/crash-recovery", &pad, R"({"ok":true})"},
        {"POST", "/api/eula/accept", &accepted, R"({"ok":true,"version":3})"},
    };
    for (const auto& c : cases) {
        const std::string text =
            request_text(c.method, c.target, auth(), c.body ? std::string_view(*c.body) : "");
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::uint64_t before = peak_resident_kib();
        auto r = fetch(port(), text);
        const std::uint64_t grown = peak_resident_kib() - before;
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->result_int(), 200) << c.target;
        EXPECT_TRUE(std::string_view(r->body()).starts_with(c.answer)) << c.target;
        EXPECT_LT(grown, 48u * 1024)
            << c.method << " " << c.target << ": peak grew by " << grown << " KiB";
    }
    // The agreement record, checked the same way.
    write_file(data / "eula" / "accepted.json", pad);
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = peak_resident_kib();
    auto status = call("GET", "/api/eula/status");
    const std::uint64_t grown = peak_resident_kib() - before;
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body().size(), pad.size());
    EXPECT_LT(grown, 48u * 1024) << "GET /api/eula/status: peak grew by " << grown << " KiB";
}

} // namespace
