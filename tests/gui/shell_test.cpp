// The WebKitGTK shell under the test tier's X display: commands, events and byte channels
// between fixture pages and the host, checked from the page side and the host side.
#include "shell_harness.hpp"

#include <atomic>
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
    EXPECT_EQ(h.title("other"),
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
    for (const auto& w : echo_windows) EXPECT_NE(w.find(k_origin), std::string::npos) << w;
}

TEST(ShellCommands, PageFromAnotherLocalPortIsRefused) {
    Harness h;
    int echoes = 0;
    h.commands["echo"] = [&](const zl::shell::CommandCall&, zl::shell::Reply r) { ++echoes, r.ok(1); };
    int code = h.run([&] {
        h.open("main", title_probe("echo"), "http://127.0.0.1:45679");
        h.open("controls", title_probe("echo"), "http://localhost:45678"); // our port: allowed
        h.exit_when([&] {
            return h.title("main").starts_with("refused") && h.title("controls").starts_with("answered");
        });
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(echoes, 1);
    // The navigation to the foreign origin is refused as well, so the page never got there.
    EXPECT_TRUE(h.title("main").starts_with("refused: command echo not allowed on window main"))
        << h.title("main");
}

} // namespace
