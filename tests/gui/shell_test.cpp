// The WebKitGTK shell under the test tier's X display: commands, events and byte channels
// between fixture pages and the host, checked from the page side and the host side.
#include "shell_harness.hpp"

#include "app/commands.hpp"
#include "app/menu.hpp"
#include "shell/gtk/main_thread.hpp"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace zl_gui;

// Calls `echo` and an unknown command, and reports what came back.
const char* k_call_script = R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const out = {label: H.window.label};
  try { out.echo = await H.core.invoke('echo', {text: 'hi ' + H.window.label}); }
  catch (e) { out.echoError = e; }
  try { await H.core.invoke('no_such_command'); } catch (e) { out.unknown = e; }
  await H.core.invoke('report', out);
})();
)JS";

TEST(ShellCommands, RoundTripFromBothLabelsAndRefusalElsewhere) {
    Harness h;
    std::map<std::string, json> reports;
    std::vector<std::string> echo_windows;
    h.commands["echo"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        echo_windows.push_back(c.window + " " + c.origin);
        r.ok(json{{"text", c.args.at("text")}, {"window", c.window}});
    };
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        reports[c.window] = c.args;
        r.ok(nullptr);
    };
    int code = h.run([&] {
        h.open("main", k_call_script);
        h.open("controls", k_call_script);
        h.open("other", title_probe("echo")); // a label outside the permission set
        h.exit_when([&] { return reports.size() == 2 && h.title("other").starts_with("refused"); });
    });
    EXPECT_EQ(
        h.title("other"),
        "refused: command echo not allowed on window other from origin http://127.0.0.1:45678");
    ASSERT_EQ(code, 0);
    for (const char* label : {"main", "controls"}) {
        const json& r = reports[label];
        EXPECT_EQ(r["echo"]["text"], std::string("hi ") + label) << r.dump();
        EXPECT_EQ(r["echo"]["window"], label);
        EXPECT_EQ(r["unknown"], "command no_such_command not found");
    }
    EXPECT_EQ(reports.count("other"), 0u); // its report was refused too
    ASSERT_EQ(echo_windows.size(), 2u);
    for (const auto& w : echo_windows)
        EXPECT_NE(w.find(k_origin), std::string::npos) << w;
}

// A host listener of a page event that throws: the page's send is answered with the error,
// and the shell goes on to answer the next call.
TEST(ShellEvents, AListenerThatThrowsAnswersThePageWithItsError) {
    Harness h;
    json report;
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        report = c.args;
        r.ok(nullptr);
    };
    h.shell.listen("boom", [](const json&, std::string_view) {
        throw std::runtime_error("the listener broke");
    });
    int code = h.run([&] {
        h.open("main", R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const out = {};
  try { await H.event.emit('boom', 1); out.boom = 'answered'; } catch (e) { out.boom = String(e); }
  await H.core.invoke('report', out);
})();
)JS");
        h.exit_when([&] { return !report.is_null(); });
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(report["boom"], "the host failed on the message: the listener broke");
}

TEST(ShellCommands, PageFromAnotherLocalPortIsRefused) {
    Harness h;
    int echoes = 0;
    h.commands["echo"] = [&](const zl::shell::CommandCall&, zl::shell::Reply r) {
        ++echoes, r.ok(1);
    };
    int code = h.run([&] {
        h.open("main", title_probe("echo"), "http://127.0.0.1:45679", false);
        h.open("controls", title_probe("echo"), "http://localhost:45678"); // our port: allowed
        h.exit_when([&] {
            return h.title("main").starts_with("refused") &&
                   h.title("controls").starts_with("answered");
        });
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(echoes, 1);
    // The navigation to the foreign origin is refused as well, so the page never got there.
    EXPECT_TRUE(h.title("main").starts_with("refused: command echo not allowed on window main"))
        << h.title("main");
}

// Listens to the events of the scenario and reports every record it got, once asked.
const char* k_event_script = R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const got = [];
  for (const name of ['to-all', 'to-one', 'from-page', 'peer']) {
    await H.event.listen(name, (r) => got.push([r.event, r.payload]));
  }
  await H.event.listen('collect', () => H.core.invoke('report', {got}));
  await H.core.invoke('ready', {});
})();
)JS";

TEST(ShellEvents, ToAllToOneAndFromThePage) {
    Harness h;
    std::map<std::string, json> reports;
    int ready = 0;
    std::vector<std::pair<std::string, json>> host_heard;
    h.commands["ready"] = [&](const zl::shell::CommandCall&, zl::shell::Reply r) {
        r.ok(nullptr);
        if (++ready < 2)
            return;
        (void)h.shell.emit("to-all", json{{"n", 1}});
        (void)h.shell.emit_to("controls", "to-one", "only controls");
        // The page's own sends: emit reaches the host and both windows, emitTo one window.
        (void)h.shell.evaluate("main", R"JS(
            window.__ZELV_HOST__.event.emit('from-page', {from: 'main'})
              .then(() => window.__ZELV_HOST__.event.emitTo('controls', 'peer', 7))
              .then(() => window.__ZELV_HOST__.event.emit('collect', null));
        )JS");
    };
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        reports[c.window] = c.args["got"];
        r.ok(nullptr);
    };
    int code = h.run([&] {
        h.shell.listen("from-page", [&](const json& payload, std::string_view from) {
            host_heard.emplace_back(std::string(from), payload);
        });
        h.open("main", k_event_script);
        h.open("controls", k_event_script);
        h.exit_when([&] { return reports.size() == 2; });
    });
    ASSERT_EQ(code, 0);
    json from_page = json::array({"from-page", {{"from", "main"}}});
    EXPECT_EQ(reports["main"], json::array({json::array({"to-all", {{"n", 1}}}), from_page}));
    EXPECT_EQ(reports["controls"], json::array({json::array({"to-all", {{"n", 1}}}),
                                                json::array({"to-one", "only controls"}), from_page,
                                                json::array({"peer", 7})}));
    ASSERT_EQ(host_heard.size(), 1u);
    EXPECT_EQ(host_heard[0].first, "main");
}

// A payload sent as JSON text: the other window gets it parsed, in order with other events; a
// text that is not JSON reaches no listener and runs nothing; the host refuses an oversized one
// and a body on any message but emit_to.
const char* k_json_text_receiver = R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const got = [];
  await H.event.listen('big', (r) => got.push(['big', r.payload && r.payload.s, r.payload && r.payload.pad.length]));
  await H.event.listen('peer', (r) => got.push(['peer', r.payload]));
  await H.event.listen('collect', () => H.core.invoke('report', {got, pwned: !!window.__pwned}));
  await H.core.invoke('ready', {});
})();
)JS";

const char* k_json_text_sender = R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const out = {};
  const s = '\u2028 </script> "); window.__pwned = 1; ("\\ \u00fc \uD83D\uDE00';
  await H.event.emitToJson('controls', 'big', JSON.stringify({s, pad: 'x'.repeat(1 << 20)}));
  await H.event.emitToJson('controls', 'big', '"a"); window.__pwned = 1; ("');
  try { await H.event.emitToJson('controls', 'big', 'x'.repeat(16 * 1024 * 1024 + 1)); }
  catch (e) { out.tooLarge = e; }
  const raw = JSON.parse(await window.webkit.messageHandlers.zelv.postMessage('{"kind":"invoke","cmd":"report"}\n{}'));
  out.bodyElsewhere = raw.err;
  await H.event.emitTo('controls', 'peer', 7);
  out.s = s;
  await H.core.invoke('report', out);
  await H.event.emit('collect', null);
})();
)JS";

TEST(ShellEvents, PayloadAsJsonTextArrivesParsedAndInOrder) {
    Harness h;
    std::map<std::string, json> reports;
    int ready = 0;
    h.commands["ready"] = [&](const zl::shell::CommandCall&, zl::shell::Reply r) {
        r.ok(nullptr);
        if (++ready == 2)
            (void)h.shell.evaluate("main", k_json_text_sender);
    };
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        reports[c.window] = c.args;
        r.ok(nullptr);
    };
    int code = h.run([&] {
        h.open("main", "window.__ZELV_HOST__.core.invoke('ready', {})");
        h.open("controls", k_json_text_receiver);
        h.exit_when([&] { return reports.size() == 2; });
    });
    ASSERT_EQ(code, 0);
    const json& sent = reports["main"];
    const json& got = reports["controls"];
    EXPECT_EQ(got["got"],
              json::array({json::array({"big", sent["s"], 1 << 20}), json::array({"peer", 7})}))
        << got.dump().substr(0, 400);
    EXPECT_EQ(got["pwned"], false);
    EXPECT_EQ(sent["tooLarge"], "event big too large: 16777217 bytes (at most 16777216)");
    EXPECT_EQ(sent["bodyElsewhere"], "only emit_to carries a payload as JSON text");
}

// Counts the channel's frames, checks their order and content, and reports at the end.
const char* k_channel_script = R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const total = 10000;
  let received = 0, errors = 0, firstError = '';
  let ackEvery = 1; // until the host says how often it wants to hear
  // Held for the whole run: a channel the page lets go of is closed once it is collected,
  // which a busy page may do before the last frame.
  const ch = window.__channelUnderTest = new H.core.Channel();
  ch.onmessage = (buf) => {
    const b = new Uint8Array(buf);
    const seq = b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
    let ok = b.length === 1024 && seq === received;
    for (let i = 4; ok && i < b.length; i++) ok = b[i] === ((seq + i) & 255);
    if (!ok && !errors++) firstError = 'frame ' + received + ': length ' + b.length + ' seq ' + seq;
    ++received;
    if (received % ackEvery === 0) H.core.invoke('ack', {received});
    if (received === total) H.core.invoke('report', {received, errors, firstError});
  };
  ackEvery = (await H.core.invoke('stream', {channel: ch, frames: total})).ackEvery;
})();
)JS";

TEST(ShellChannels, TenThousandFramesArriveInOrderWithoutDrops) {
    Harness h;
    json report;
    std::shared_ptr<zl::shell::ByteChannel> channel;
    std::thread sender;
    std::atomic<int> acked{0};
    // The page acknowledges what it got; the sender keeps no more frames in flight than the
    // pipe holds (1 MB asked; less when the system is short of pipe buffers), so a slow machine
    // delays frames but never overflows the channel.
    h.commands["ack"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        acked = c.args["received"].get<int>();
        r.ok(nullptr);
    };
    h.commands["stream"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        auto ch = h.shell.channel(c.args["channel"], c.window);
        if (!ch)
            return r.err(ch.error());
        channel = *ch;
        int frames = c.args["frames"];
        auto* pipe = dynamic_cast<zl::shell::PipeChannel*>(channel.get());
        // One page of the pipe per frame in flight: the kernel packs 1 KB writes three to a page.
        const int window = pipe ? static_cast<int>(pipe->capacity() / 4096) - 1 : 1;
        const int ack_every = std::max(1, std::min(100, window / 4));
        sender = std::thread([channel = channel, frames, window, &acked, &h] {
            std::vector<std::uint8_t> frame(1024);
            for (int seq = 0; seq < frames; ++seq) {
                while (seq - acked.load() >= window && !h.shell.exiting()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                for (std::size_t i = 0; i < frame.size(); ++i)
                    frame[i] = static_cast<std::uint8_t>(seq + i);
                for (int k = 0; k < 4; ++k)
                    frame[k] = static_cast<std::uint8_t>(seq >> (8 * k));
                channel->send(frame);
            }
        });
        r.ok(json{{"ackEvery", ack_every}});
    };
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        report = c.args;
        r.ok(nullptr);
        h.shell.exit(0);
    };
    int code = h.run([&] { h.open("main", k_channel_script); }, 120000);
    if (sender.joinable())
        sender.join();
    ASSERT_EQ(code, 0) << "acknowledged " << acked << ", sent " << (channel ? channel->sent() : 0)
                       << ", dropped " << (channel ? channel->dropped() : 0);
    EXPECT_EQ(report["received"], 10000);
    EXPECT_EQ(report["errors"], 0) << report["firstError"];
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->sent(), 10000u);
    EXPECT_EQ(channel->dropped(), 0u);
}

// What a page's call holds for its answer is let go of on whichever thread ran the command; the
// object still goes on the main thread: there and then when that is where its last copy goes,
// else from the loop soon after.
TEST(ShellThreads, AHolderLetGoOfOnAnotherThreadIsDestroyedOnTheMainThread) {
    struct Probe {
        explicit Probe(std::function<void()> fn) : gone(std::move(fn)) {}
        Probe(const Probe&) = delete;
        Probe& operator=(const Probe&) = delete;
        ~Probe() { gone(); }
        std::function<void()> gone;
    };
    Harness h;
    std::thread::id main_id, destroyed_on;
    bool destroyed_at_once = false;
    std::atomic<bool> destroyed{false};
    bool pending_after_join = false;
    int code = h.run([&] {
        main_id = std::this_thread::get_id();
        auto here = zl::shell::shared_on_main<Probe>([&] { destroyed_at_once = true; });
        here.reset();
        auto there = zl::shell::shared_on_main<Probe>([&] {
            destroyed_on = std::this_thread::get_id();
            destroyed = true;
        });
        std::thread([p = std::move(there)]() mutable { p.reset(); }).join();
        pending_after_join = !destroyed;
        h.exit_when([&] { return destroyed.load(); });
    });
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(destroyed_at_once);
    EXPECT_TRUE(pending_after_join) << "destroyed on the worker thread";
    EXPECT_EQ(destroyed_on, main_id);
}

// Counts the host's window events in the render window and reports them when asked.
const char* k_controls_script = R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const seen = {opened: 0, closed: 0, menu: []};
  await H.event.listen('controls:opened', () => seen.opened++);
  await H.event.listen('controls:closed', () => seen.closed++);
  await H.event.listen('menu', (r) => seen.menu.push(r.payload));
  await H.event.listen('collect', () => H.core.invoke('report', seen));
  await H.core.invoke('open_controls_window');
  await H.core.invoke('open_controls_window');
  await H.core.invoke('ready');
})();
)JS";

TEST(ShellWindows, ControlsWindowOpensOnceAndClosesWithOneEvent) {
    Harness h;
    zl::app::Dispatcher dispatcher(h.shell);
    h.fallback = dispatcher.handler();
    json report;
    int windows_after_open = 0;
    std::string controls_url;
    h.commands["ready"] = [&](const zl::shell::CommandCall&, zl::shell::Reply r) {
        r.ok(nullptr);
        windows_after_open = h.shell.has_window("main") + h.shell.has_window("controls");
        controls_url = h.shell.url("controls").value_or("");
        (void)h.shell.evaluate("main", "window.__ZELV_HOST__.core.invoke('close_controls_window')");
        h.exit_when([&] {
            if (h.shell.has_window("controls"))
                return false;
            (void)h.shell.emit("collect", nullptr);
            return true;
        });
    };
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        report = c.args;
        r.ok(nullptr);
    };
    int code = h.run([&] { h.open("main", k_controls_script); });
    ASSERT_EQ(code, 0);
    // The loop ended on the first poll after "collect"; run it again until the report is in.
    EXPECT_EQ(windows_after_open, 2);
    EXPECT_EQ(controls_url, std::string(k_origin) + "/index.html?window=controls");
    EXPECT_FALSE(h.shell.has_window("controls"));
    for (int i = 0; i < 200 && report.is_null(); ++i)
        g_main_context_iteration(nullptr, FALSE), g_usleep(5000);
    EXPECT_EQ(report["opened"], 1) << report.dump();
    EXPECT_EQ(report["closed"], 1) << report.dump();
}

TEST(ShellMenu, ItemsGoToEveryWindowAndMarksSetFromCodeSendNothing) {
    Harness h;
    std::map<std::string, json> reports;
    int ready = 0;
    h.commands["ready"] = [&](const zl::shell::CommandCall&, zl::shell::Reply r) {
        r.ok(nullptr);
        if (++ready < 2)
            return;
        EXPECT_TRUE(zl::menu::set_math_mode_check(true)); // no "menu" event may follow
        EXPECT_TRUE(h.shell.activate_menu_item("main", "save-png"));
        EXPECT_TRUE(
            h.shell.activate_menu_item("controls", "toggle-agent-feed")); // a click flips it
        EXPECT_TRUE(h.shell.activate_menu_item("main", "undo"));
        (void)h.shell.emit("collect", nullptr);
    };
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        reports[c.window] = c.args["menu"];
        r.ok(nullptr);
    };
    const char* script = R"JS(
      (async () => {
        const H = window.__ZELV_HOST__, menu = [];
        await H.event.listen('menu', (r) => menu.push(r.payload));
        await H.event.listen('collect', () => H.core.invoke('report', {menu}));
        await H.core.invoke('ready');
      })();
    )JS";
    int code = h.run([&] {
        EXPECT_TRUE(zl::menu::install(h.shell));
        h.open("main", script);
        h.open("controls", script);
        h.exit_when([&] { return reports.size() == 2; });
    });
    ASSERT_EQ(code, 0);
    json expected = json::array({"save-png", "toggle-agent-feed", "undo"});
    EXPECT_EQ(reports["main"], expected);
    EXPECT_EQ(reports["controls"], expected);
}

// The page resizes its own window to a size of its page area; sizes out of range are refused.
const char* k_resize_script = R"JS(
(async () => {
  const W = window.__ZELV_HOST__.window;
  const out = {};
  try { await W.setInnerSize(0, 300); } catch (e) { out.refused = e; }
  await W.setInnerSize(580, 400);
  const end = Date.now() + 5000;
  let s = await W.innerSize();
  while ((s.width !== 580 || s.height !== 400) && Date.now() < end) {
    await new Promise((r) => requestAnimationFrame(r));
    s = await W.innerSize();
  }
  out.size = s;
  await window.__ZELV_HOST__.core.invoke('report', out);
})();
)JS";

TEST(ShellWindows, SetInnerSizeSizesTheAskingWindowsPage) {
    Harness h;
    json report;
    h.commands["report"] = [&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        report = c.args;
        r.ok(nullptr);
    };
    int code = h.run([&] {
        h.open("controls", k_resize_script);
        h.exit_when([&] { return !report.is_null(); });
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(report["size"], (json{{"width", 580}, {"height", 400}})) << report.dump();
    EXPECT_EQ(report["refused"], "setInnerSize needs a width and a height of 1 to 16384");
}

} // namespace
