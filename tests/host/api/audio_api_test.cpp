// The /api/audio routes through the gate: the reports, the frame reads and their raw query, the
// three mirrors and the five queued commands.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <vector>

#include "api/audio.hpp"
#include "api/state.hpp"
#include "audio/capture.hpp"
#include "audio/commands.hpp"
#include "audio/frames.hpp"
#include "platform/simulated_capture.hpp"
#include "support/channels.hpp"
#include "support/route_call.hpp"

using namespace zl_test;
namespace zl = zelvora_lab;
namespace audio = zelvora_lab::api::audio;
namespace http = boost::beast::http;
using json = nlohmann::json;

namespace {

// Each test drives the audio routes through process-wide state: the three stored mirrors, the
// command queue and the frame ring. The fixture empties all of these first, so a test can count on
// null mirrors, an empty queue and frame numbers that start at 1. Requests go in through the get,
// post and call_route helpers, and replies are compared as exact text wherever the text is fixed.
// A queued command is seen only by reading /api/state/pending, which is why the state routes are
// registered beside the audio ones. Frames reach the ring either directly or from a simulated
// capture that is fed samples.
constexpr const char* k_bare = "application/json";
constexpr const char* k_charset = "application/json; charset=utf-8";
constexpr const char* k_text = "text/plain; charset=utf-8";

class AudioApi : public ::testing::Test {
protected:
    void SetUp() override {
        audio::register_routes();
        zl::api::state::register_routes();
        audio::reset_for_tests();
        zl::api::state::reset_for_tests();
        zl::audio_frames::clear();
    }
    void TearDown() override {
        zl::audio_frames::clear();
        zl::api::state::reset_for_tests();
    }
    // Reading the pending list also empties it, so a caller sees just what was queued since the
    // last drain. The command table relies on this when it expects exactly one entry after each
    // accepted request.
    static json drain() { return json::parse(get("/api/state/pending").body()); }
};

// Compares the body as text, not as parsed JSON, so key order and spacing count as part of the
// reply.
void expect_reply(const zl::api::Response& r, int status, std::string_view body,
                  std::string_view type) {
    EXPECT_EQ(r.result_int(), status) << r.body();
    EXPECT_EQ(r.body(), body);
    EXPECT_EQ(r[http::field::content_type], type);
    EXPECT_EQ(r[http::field::cache_control], "no-store");
}

void record_frames(int n) {
    for (int i = 0; i < n; ++i) {
        zl::audio_frames::AudioFrame f;
        // The peak is one byte and wraps: with n = 300 the last frame has i = 299 and stores 43.
        // Tests therefore tell frames apart by seq, which record assigns, and not by peak.
        f.peak = static_cast<std::uint8_t>(i);
        zl::audio_frames::record(f);
    }
}

} // namespace

// The heal mirror is written at /heal/report and read at /heal, because a POST to /heal itself
// queues a command. A mirror that was never written answers null.
TEST_F(AudioApi, MirrorsStoreAnyJsonAndAnswerItSorted) {
    expect_reply(get("/api/audio/snapshot"), 200, "null", k_bare);
    expect_reply(get("/api/audio/bands"), 200, "null", k_bare);
    expect_reply(get("/api/audio/heal"), 200, "null", k_bare);

    struct Case {
        const char* post;
        const char* get;
    } cases[] = {
        {"/api/audio/snapshot", "/api/audio/snapshot"},
        {"/api/audio/bands", "/api/audio/bands"},
        {"/api/audio/heal/report", "/api/audio/heal"},
    };
    // These brackets are never closed, so a parser that reached the end would report a syntax
    // error. The expected message shows that the depth limit of 256 stopped it first.
    std::string deep(100000, '[');
    for (const auto& c : cases) {
        expect_reply(post(c.post, "[1,2]"), 200, R"({"ok":true})", k_bare);
        expect_reply(get(c.get), 200, "[1,2]", k_bare);
        // The keys are posted as b, a and d, c but come back sorted at both levels: the mirror
        // answers with the parsed value written out again, not with the bytes it was sent.
        expect_reply(post(c.post, R"({"b":1,"a":{"d":2,"c":3}})"), 200, R"({"ok":true})", k_bare);
        expect_reply(get(c.get), 200, R"({"a":{"c":3,"d":2},"b":1})", k_bare);
        // Failures keep the last value.
        auto empty = post(c.post, "");
        EXPECT_EQ(empty.result_int(), 400);
        EXPECT_TRUE(empty.body().starts_with("invalid JSON: ")) << empty.body();
        expect_reply(post(c.post, deep), 400, "invalid JSON: nesting deeper than 256 levels",
                     k_text);
        // The last field makes the body read fail with that text, and the route must repeat it in
        // a 400 instead of treating the body as empty.
        expect_reply(call_route({http::verb::post, c.post, std::nullopt, "reset"}), 400,
                     "body read: reset", k_text);
        expect_reply(get(c.get), 200, R"({"a":{"c":3,"d":2},"b":1})", k_bare);
    }
}

// Heal turns an empty body into empty opts and passes any other JSON through, even a bare 5. Tone
// stop ignores its body, so broken JSON is still accepted. The band commands copy only name and
// key: x is dropped, while the spaces in " Kick " are kept. An empty name, a name that is a
// number, a missing key or a body that is not an object are all refused with the same text.
TEST_F(AudioApi, QueuedCommandsAndTheirReplies) {
    struct Case {
        const char* path;
        std::string body;
        int status;
        // Null stands for a parse error, where only the start of the message is compared because
        // the rest is the JSON library's own wording.
        const char* reply;
        const char* command; // none: nothing queued
    } cases[] = {
        {"/api/audio/heal", "", 202, R"({"status":"queued","kind":"audio.heal"})",
         R"({"kind":"audio.heal","opts":{}})"},
        {"/api/audio/heal", "5", 202, R"({"status":"queued","kind":"audio.heal"})",
         R"({"kind":"audio.heal","opts":5})"},
        {"/api/audio/tone", R"({"freqHz":1000,"bpm":0})", 202,
         R"({"status":"queued","kind":"audio.tone"})",
         R"({"kind":"audio.tone","opts":{"bpm":0,"freqHz":1000}})"},
        {"/api/audio/tone", "{", 400, nullptr, nullptr},
        {"/api/audio/tone/stop", "{not json", 202, R"({"status":"queued","kind":"audio.toneStop"})",
         R"({"kind":"audio.toneStop"})"},
        {"/api/audio/band/save", R"({"name":"Bass","key":"color:hueStart"})", 202,
         R"({"status":"queued"})",
         R"({"key":"color:hueStart","kind":"audio.bandSave","name":"Bass"})"},
        {"/api/audio/band/apply", R"({"name":" Kick ","key":"effect:glow","x":1})", 202,
         R"({"status":"queued"})",
         R"({"key":"effect:glow","kind":"audio.bandApply","name":" Kick "})"},
        {"/api/audio/band/save", R"({"name":"","key":"a:b"})", 400, "name and key required",
         nullptr},
        {"/api/audio/band/save", R"({"name":5,"key":"a:b"})", 400, "name and key required",
         nullptr},
        {"/api/audio/band/apply", R"({"name":"x"})", 400, "name and key required", nullptr},
        {"/api/audio/band/apply", R"(["x","a:b"])", 400, "name and key required", nullptr},
        {"/api/audio/band/apply", "", 400, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto r = post(c.path, c.body);
        EXPECT_EQ(r.result_int(), c.status) << c.path << " " << c.body;
        if (c.reply) {
            EXPECT_EQ(r.body(), c.reply);
            // Accepted commands carry a charset in their content type, unlike the mirrors, and
            // refusals are plain text.
            EXPECT_EQ(r[http::field::content_type], c.status == 202 ? k_charset : k_text);
        } else {
            EXPECT_TRUE(r.body().starts_with("invalid JSON: ")) << r.body();
        }
        auto out = drain();
        if (c.command) {
            ASSERT_EQ(out.size(), 1u) << c.path;
            // dump writes keys in sorted order, so the expected commands list key before kind and
            // kind before name, whatever order the route used.
            EXPECT_EQ(out[0].dump(), c.command);
        } else {
            EXPECT_EQ(out, json::array()) << c.path << " " << c.body;
        }
    }
    std::string deep(100000, '[');
    // Tone stop is left out, as it takes any body. One drain after the loop is enough to show that
    // none of the four queued anything.
    for (const char* path :
         {"/api/audio/heal", "/api/audio/tone", "/api/audio/band/save", "/api/audio/band/apply"}) {
        expect_reply(post(path, deep), 400, "invalid JSON: nesting deeper than 256 levels", k_text);
    }
    EXPECT_EQ(drain(), json::array());
}

// Values are not percent-decoded, so %31 is not read as 1. Names are case-sensitive, the last
// duplicate wins, and a leading plus is allowed.
TEST_F(AudioApi, FramesQueryIsReadRaw) {
    struct Case {
        std::optional<std::string_view> query;
        // Anything that is not a whole unsigned 64-bit number gives 0. The largest such value,
        // 18446744073709551615, is kept, and one more overflows to 0.
        std::uint64_t since;
        // The result stays within 1 to 512: 0 is raised to 1 and 100000 gives 512. Text that does
        // not parse, such as -5, 1e3 or nothing, gives the default of 512.
        std::size_t max;
    } cases[] = {
        {std::nullopt, 0, 512},
        {"", 0, 512},
        {"since=abc", 0, 512},
        {"since=%31", 0, 512},
        {"since=+5", 5, 512},
        {"since=5&since=7", 7, 512},
        {"since", 0, 512},
        {"Since=5", 0, 512},
        {"since=5=6", 0, 512},
        {"since=18446744073709551615", 18446744073709551615ull, 512},
        {"since=18446744073709551616", 0, 512},
        {"since=-1", 0, 512},
        {"max=0", 0, 1},
        {"max=-5", 0, 512},
        {"max=100000", 0, 512},
        {"max=7&x=1&since=3", 3, 7},
        {"max=+9", 0, 9},
        {"max=", 0, 512},
        {"max=512", 0, 512},
        {"max=1e3", 0, 512},
    };
    for (const auto& c : cases) {
        auto q = audio::parse_frames_query(c.query);
        EXPECT_EQ(q.since, c.since) << c.query.value_or("(none)");
        EXPECT_EQ(q.max, c.max) << c.query.value_or("(none)");
    }
}

TEST_F(AudioApi, FramesPageTheRingAndReportGaps) {
    expect_reply(get("/api/audio/frames"), 200,
                 R"({"count":0,"dropped":false,"frames":[],"lastSeq":0})", k_bare);
    record_frames(300); // seq 1..300, the ring keeps 45..300
    struct Case {
        const char* target;
        std::size_t count;
        // True when frames after since have already left the ring. With since=1 the next frame
        // would be 2 but the oldest held is 45, so there is a gap; with since=44 the next is 45
        // and nothing is missing. A since of 0 has no earlier position to compare with and reports
        // no gap, although 1 to 44 are gone.
        bool dropped;
        // Looked at only when frames come back, so the 0 in the empty rows is never compared. With
        // since=44 and max=0 the single frame is 45: a short page starts at the oldest frame.
        std::uint64_t first;
    } cases[] = {
        {"/api/audio/frames", 256, false, 45},
        {"/api/audio/frames?since=abc", 256, false, 45},
        {"/api/audio/frames?since=%31", 256, false, 45},
        {"/api/audio/frames?since=1", 256, true, 45},
        {"/api/audio/frames?since=+290", 10, false, 291},
        {"/api/audio/frames?since=44&max=0", 1, false, 45},
        {"/api/audio/frames?since=100&max=-5", 200, false, 101},
        {"/api/audio/frames?max=100000", 256, false, 45},
        {"/api/audio/frames?since=300", 0, false, 0},
        {"/api/audio/frames?since=18446744073709551615", 0, false, 0},
    };
    for (const auto& c : cases) {
        auto r = get(c.target);
        ASSERT_EQ(r.result_int(), 200);
        auto j = json::parse(r.body());
        EXPECT_EQ(j["count"], c.count) << c.target;
        EXPECT_EQ(j["frames"].size(), c.count) << c.target;
        EXPECT_EQ(j["dropped"], c.dropped) << c.target;
        // lastSeq is the newest frame recorded, not the last one in the page, so it is 300 even
        // when the page is empty.
        EXPECT_EQ(j["lastSeq"], 300) << c.target;
        if (c.count) {
            EXPECT_EQ(j["frames"][0]["seq"], c.first) << c.target;
        }
    }
}

TEST_F(AudioApi, ReportsKeepDeclaredOrderAndAFailedWriteIsStillJson) {
    auto status = get("/api/audio/status");
    EXPECT_EQ(status.result_int(), 200);
    EXPECT_EQ(status[http::field::content_type], k_bare);
    // The start of the raw text is compared because parsing into json would sort the keys and hide
    // their declared order.
    EXPECT_TRUE(status.body().starts_with(R"({"active":false,"sample_rate":)")) << status.body();
    auto pcm = get("/api/audio/pcm/diagnose");
    EXPECT_EQ(pcm.result_int(), 200);
    EXPECT_TRUE(pcm.body().starts_with(R"({"mode":0,)")) << pcm.body();
    EXPECT_EQ(get("/api/audio/diagnose").result_int(), 200);

    nlohmann::ordered_json bad;
    bad["zeta"] = 1;
    // The byte FF cannot occur in UTF-8, so writing this report as JSON fails. The reply must
    // still be a 200 that parses, with the failure in its error field.
    bad["name"] = "mic \xFF";
    auto r = audio::report_reply(bad, "audio/devices");
    ASSERT_EQ(r.result_int(), 200);
    auto j = json::parse(r.body());
    EXPECT_TRUE(j["error"].get<std::string>().starts_with("serialize: ")) << r.body();

    // The failure text can itself hold quotes, backslashes and bad bytes. They must come out
    // escaped, with the bad byte replaced by U+FFFD, or the error reply would not parse either.
    auto quoted = audio::serialize_failure("audio/status", "bad \"byte\" \\ \xFF");
    EXPECT_EQ(quoted.result_int(), 200);
    EXPECT_EQ(json::parse(quoted.body()),
              (json{{"error", "serialize: bad \"byte\" \\ \xEF\xBF\xBD"}}));
    EXPECT_EQ(quoted[http::field::content_type], k_bare);
}

TEST_F(AudioApi, SnapshotIsTheLiveFrameWhileCaptureRuns) {
    auto sim = std::make_shared<zl::platform::SimulatedCapture>();
    zl::audio_capture::set_backend(sim);
    zl::audio_capture::init_state([](std::string_view, const std::string&) {});
    // The stored record says mic while the capture reports system, so source shows which of the
    // two answered.
    post("/api/audio/snapshot", R"({"source":"mic","active":true})");
    auto bns = std::make_shared<CollectChannel>();
    ASSERT_TRUE(zl::audio_commands::start_system_audio(bns));
    // Active with an empty ring: the page's record.
    expect_reply(get("/api/audio/snapshot"), 200, R"({"active":true,"source":"mic"})", k_bare);
    // Interleaved stereo: 4096 frames of two floats, both channels holding the same 440 Hz sine at
    // 48 kHz.
    std::vector<float> sig(2 * 4096);
    for (std::size_t i = 0; i < 4096; ++i)
        sig[2 * i] = sig[2 * i + 1] =
            float(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    // A block of 960 floats is 480 frames, or 10 ms. The 8192 floats make eight full blocks and a
    // last one of 512, which is why the length is capped by what is left.
    for (std::size_t at = 0; at < sig.size(); at += 960)
        ASSERT_TRUE(sim->deliver_interleaved(
            std::span(sig).subspan(at, std::min<std::size_t>(960, sig.size() - at)), 2));
    auto live = json::parse(get("/api/audio/snapshot").body());
    EXPECT_EQ(live.size(), 14u);
    EXPECT_EQ(live["source"], "system");
    EXPECT_EQ(live["active"], true);
    EXPECT_TRUE(live.contains("seq") && live.contains("tMs")) << live.dump();
    // A second read gives the same bytes, so reading neither consumes the frame nor stamps it
    // anew.
    EXPECT_EQ(get("/api/audio/snapshot").body(), live.dump());

    ASSERT_TRUE(zl::audio_capture::stop_system_audio());
    // Once capture stops, the stored record answers again exactly as posted, including its active
    // flag, which does not follow the capture.
    expect_reply(get("/api/audio/snapshot"), 200, R"({"active":true,"source":"mic"})", k_bare);
    zl::audio_capture::shutdown();
    zl::audio_capture::set_backend(nullptr);
}
