// System audio against a sound server that takes the connection and never answers: every call
// that asks the server gives up after the answer timeout with a text that says so, and while a
// start waits neither the async runtime's workers nor the dispatcher's thread wait with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/audio.hpp"
#include "app/audio_wiring.hpp"
#include "app/commands.hpp"
#include "audio/capture.hpp"
#include "audio/commands.hpp"
#include "audio/devices.hpp"
#include "support/fake_shell.hpp"
#include "support/page_endpoints.hpp"

using namespace zelvora_lab;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* k_no_answer = "the sound server did not answer within 5 s";

// A socket that accepts connections into its backlog and never reads or writes: a sound server
// that hangs. PULSE_SERVER points at it while the value lives.
class SilentServer {
public:
    SilentServer() {
        m_path = (m_dir.path() / "native").string();
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(m_fd, 64) == 0;
        m_env.emplace("PULSE_SERVER", "unix:" + m_path);
    }
    ~SilentServer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    zl_test::TempDir m_dir;
    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
    std::optional<zl_test::ScopedEnv> m_env;
};

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

TEST(SilentSoundServer, EveryCallThatAsksItGivesUpAfterTheTimeoutAndSaysWhy) {
    SilentServer server;
    ASSERT_TRUE(server.ok());
    audio_capture::set_backend(nullptr); // the libpulse backend
    audio_capture::init_state({});
    struct Case {
        const char* name;
        std::function<std::string()> call; // the failure text
        std::string expected;
    } cases[] = {
        {"start_system_audio",
         [] {
             auto r = audio_commands::start_system_audio(nullptr);
             return r ? std::string("started") : r.error();
         },
         std::string(k_no_answer) + " (capture connect failed: status 8)"},
        {"list_audio_input_devices",
         [] {
             auto r = audio_devices::list_audio_input_devices();
             return r ? std::string("listed") : r.error();
         },
         std::string("AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices) failed: 8 (") +
             k_no_answer + ")"},
        {"system_audio_diagnose",
         [] {
             auto d = audio_capture::system_audio_diagnose();
             return d.audio_capture_check + " / " + (d.notes.empty() ? "" : d.notes.front());
         },
         std::string("FAIL: OSStatus 8 / The probe's connection failed: ") + k_no_answer + "."},
    };
    // All at once: one answer timeout for the lot.
    const auto t0 = Clock::now();
    std::vector<std::future<std::pair<std::string, double>>> runs;
    for (auto& c : cases)
        runs.push_back(std::async(std::launch::async, [&c, t0] {
            auto text = c.call();
            return std::make_pair(text, seconds_since(t0));
        }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto [text, took] = runs[i].get();
        EXPECT_EQ(text, cases[i].expected);
        EXPECT_GE(took, 4.5);
        EXPECT_LE(took, 7.5) << "one answer timeout, not more";
    }
    EXPECT_EQ(audio_capture::system_audio_status().error, cases[0].expected);
    audio_capture::shutdown();
}

namespace {

// The page server (with the store routes) and the command dispatcher as the host wires them:
// commands on the process's async runtime and blocking pool.
class StartAgainstASilentServer : public zl_test::PageEndpoints {
protected:
    void SetUp() override {
        zl_test::PageEndpoints::SetUp();
        api::audio::register_routes();
        audio_capture::set_backend(nullptr);
        audio_capture::init_state([this](std::string_view event, const std::string& payload) {
            std::lock_guard lock(m_events_mutex);
            m_events.push_back(std::string(event) + "=" + payload);
        });
        dispatcher = std::make_unique<app::Dispatcher>(shell, app::CommandServices::defaults());
        app::plug_audio_commands(dispatcher->bodies());
    }
    void TearDown() override {
        audio_capture::shutdown();
        dispatcher.reset();
        zl_test::PageEndpoints::TearDown();
    }
    // Dispatches like the shell does; answers the time `dispatch` took and a future answer.
    std::pair<double, std::future<Result<nlohmann::json>>> dispatch(std::string name,
                                                                    nlohmann::json args) {
        auto answer = std::make_shared<std::promise<Result<nlohmann::json>>>();
        auto got = answer->get_future();
        shell::Reply reply([answer](Result<nlohmann::json> r) { answer->set_value(std::move(r)); });
        const auto t0 = Clock::now();
        EXPECT_TRUE(dispatcher->dispatch({std::move(name), std::move(args), "main", ""}, reply));
        return {seconds_since(t0), std::move(got)};
    }
    std::vector<std::string> events() {
        std::lock_guard lock(m_events_mutex);
        return m_events;
    }
    zl_test::FakeShell shell;
    std::unique_ptr<app::Dispatcher> dispatcher;

private:
    std::mutex m_events_mutex;
    std::vector<std::string> m_events;
};

} // namespace

TEST_F(StartAgainstASilentServer, NoWorkerAndNotTheDispatcherWaitsWhileTheStartWaits) {
    SilentServer server;
    ASSERT_TRUE(server.ok());
    const auto t0 = Clock::now();
    // The start waits about 5 s for the silent server: what happens meanwhile is seen by its
    // answer still being due, not by a stopwatch (a crowded machine is slow, not wrong).
    const auto still_waiting = [](auto& f) {
        return f.wait_for(0s) == std::future_status::timeout;
    };
    auto [took, started] =
        dispatch("start_system_audio", {{"onAudio", {{"__zelvChannel", "c1-x"}}}});
    EXPECT_TRUE(still_waiting(started)) << "the dispatcher hands the start on (" << took << " s)";

    // The diagnosis route probes the server too: four of them wait with the start.
    std::vector<std::future<std::optional<zl_test::HttpReply>>> diagnoses;
    for (int i = 0; i < 4; ++i)
        diagnoses.push_back(
            std::async(std::launch::async, [this] { return call("GET", "/api/audio/diagnose"); }));

    // Meanwhile /api requests spread over every worker answer at once.
    std::this_thread::sleep_for(200ms);
    std::vector<std::future<std::pair<int, double>>> requests;
    for (int i = 0; i < 16; ++i)
        requests.push_back(std::async(std::launch::async, [this] {
            const auto r0 = Clock::now();
            auto r = call("GET", "/api/store?key=zelvoraLabActiveTab.v1");
            return std::make_pair(r ? int(r->result_int()) : 0, seconds_since(r0));
        }));
    double slowest = 0;
    for (auto& f : requests) {
        auto [status, latency] = f.get();
        EXPECT_EQ(status, 200);
        slowest = std::max(slowest, latency);
    }
    EXPECT_TRUE(still_waiting(started))
        << "the requests did not wait for the start (slowest " << slowest << " s)";

    // The two reports that ask the server leave the dispatcher's thread at once too.
    auto [took_diag, diagnosed] = dispatch("system_audio_diagnose", nlohmann::json::object());
    auto [took_list, listed] = dispatch("list_audio_input_devices", nlohmann::json::object());
    EXPECT_TRUE(still_waiting(started)) << took_diag << " s, " << took_list << " s";

    for (auto& d : diagnoses) {
        auto r = d.get();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 200);
        EXPECT_NE(r->body().find(R"("audio_capture_check":"FAIL: OSStatus 8")"), std::string::npos)
            << r->body();
    }
    ASSERT_EQ(started.wait_for(60s), std::future_status::ready);
    auto answer = started.get();
    const std::string text = std::string(k_no_answer) + " (capture connect failed: status 8)";
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), text);
    EXPECT_GE(seconds_since(t0), 4.5);
    EXPECT_EQ(events(), std::vector<std::string>{"audio:system:state=error:" + text});
    ASSERT_EQ(diagnosed.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(diagnosed.get()->at("audio_capture_check"), "FAIL: OSStatus 8");
    ASSERT_EQ(listed.wait_for(60s), std::future_status::ready);
    auto list = listed.get();
    ASSERT_FALSE(list);
    EXPECT_NE(list.error().find(k_no_answer), std::string::npos) << list.error();
}
