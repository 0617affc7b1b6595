// Byte channel throughput in the real WebKitGTK shell: a sender thread pushes 1 KB frames at a
// fixed rate into a page that draws a canvas every animation frame. Prints, per rate, the
// frames delivered per second, the drops, the page's drawn frames per second and the host main
// thread's CPU time per second (the rate 0 row is the drawing page alone).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

#include <gtk/gtk.h>

#include "app/config.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace zl = zelvora_lab;
using json = nlohmann::json;

namespace {

// User plus system time of the calling thread. Both readings are taken in main loop callbacks, so
// their difference is the main thread's cost and leaves out the sender.
double main_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Both listeners are in place before "ready" is invoked, as the host starts its timers on that
// command. "bench:start" zeroes the counts, so drawing done while the page settles is left out,
// and "bench:stop" sends them back as "report".
const char* k_script = R"JS(
(async () => {
  const H = window.__ZELV_HOST__;
  const c = document.createElement('canvas');
  c.width = 800; c.height = 600; document.body.appendChild(c);
  const g = c.getContext('2d');
  let draws = 0, frames = 0, t = 0;
  const draw = () => {
    t += 0.02; draws++;
    g.fillStyle = '#102'; g.fillRect(0, 0, 800, 600);
    for (let i = 0; i < 400; i++) {
      g.fillStyle = 'hsl(' + ((i * 7 + t * 50) % 360) + ',80%,60%)';
      g.fillRect(400 + Math.cos(i * 0.3 + t) * i, 300 + Math.sin(i * 0.3 + t) * i * 0.7, 6, 6);
    }
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  const ch = new H.core.Channel();
  ch.onmessage = (buf) => { frames++; };
  await H.event.listen('bench:start', () => { draws = 0; frames = 0; });
  await H.event.listen('bench:stop', () => H.core.invoke('report', {draws, frames}));
  await H.core.invoke('ready', {channel: ch});
})();
)JS";

// The host fills sent, dropped and cpu when the time is up; frames and draws come later, with the
// page's report.
struct Row {
    int rate;
    double seconds;
    std::uint64_t sent = 0, dropped = 0;
    double frames = 0, draws = 0, cpu = 0;
};

Row run_rate(int rate, double seconds) {
    auto cfg = zl::app::build_config();
    // Drops the configured windows, leaving the bare "main" window made below as the one under
    // test.
    cfg->windows.clear();
    zl::shell::GtkShell shell(*cfg);
    Row row{rate, seconds};
    std::shared_ptr<zl::shell::ByteChannel> channel;
    std::atomic<bool> stop{false};
    std::thread sender;
    double cpu0 = 0;
    // The handler and its timers capture locals by reference, which holds because run_rate stays
    // in shell.run until the report calls exit.
    shell.set_command_handler([&](const zl::shell::CommandCall& c, zl::shell::Reply r) {
        if (c.name == "ready") {
            channel = *shell.channel(c.args["channel"], c.window);
            r.ok(nullptr);
            // Let the page settle, then measure.
            g_timeout_add(
                1000,
                +[](gpointer d) -> gboolean {
                    (*static_cast<std::function<void()>*>(d))();
                    // Removes the source after one call, so the measurement starts once.
                    return G_SOURCE_REMOVE;
                },
                new std::function<void()>([&] {
                    (void)shell.emit("bench:start", nullptr);
                    // Read after the start event is emitted, so the cost of emitting it is not
                    // counted.
                    cpu0 = main_cpu_seconds();
                    // Rate 0 starts no sender, which also keeps the division by rate below from
                    // seeing zero.
                    if (rate > 0) {
                        sender = std::thread([&] {
                            std::vector<std::uint8_t> frame(1024, 7);
                            auto next = std::chrono::steady_clock::now();
                            // Rate 1000 gives a step of 1000000 ns, rate 100 one of 10 ms.
                            const auto step = std::chrono::nanoseconds(1'000'000'000 / rate);
                            while (!stop) {
                                channel->send(frame);
                                // The next time is counted from the schedule and not from now, so
                                // a late wake-up does not lower the average rate: the following
                                // sends catch up.
                                next += step;
                                std::this_thread::sleep_until(next);
                            }
                        });
                    }
                    g_timeout_add(
                        static_cast<guint>(seconds * 1000),
                        +[](gpointer d) -> gboolean {
                            (*static_cast<std::function<void()>*>(d))();
                            return G_SOURCE_REMOVE;
                        },
                        new std::function<void()>([&] {
                            // The sender is stopped and joined before the counters are read, so no
                            // send changes them afterwards. The join may wait for the sender's
                            // current sleep, which costs wall time but little CPU time.
                            stop = true;
                            if (sender.joinable())
                                sender.join();
                            row.cpu = main_cpu_seconds() - cpu0;
                            row.sent = channel->sent();
                            row.dropped = channel->dropped();
                            (void)shell.emit("bench:stop", nullptr);
                        }));
                }));
            return true;
        }
        if (c.name == "report") {
            row.frames = c.args["frames"];
            row.draws = c.args["draws"];
            r.ok(nullptr);
            // Ends shell.run; by now the row holds both the host's and the page's figures.
            shell.exit(0);
            return true;
        }
        return false;
    });
    shell.run([&](zl::shell::Shell& sh) -> zl::Result<void> {
        // The same origin as the base URL given to load_html below.
        sh.set_page_origin("http://127.0.0.1:45678");
        zl::shell::WindowDef def;
        def.label = "main";
        def.url = "about:blank";
        def.title = "bench";
        def.width = 800;
        def.height = 640;
        (void)shell.create_window(def);
        // The window first opens about:blank, so the load callback checks the URL, and this flag
        // keeps a repeated load from running the script twice.
        bool once = false;
        shell.on_loaded("main", [&, once]() mutable {
            if (once || shell.url("main").value_or("") != "http://127.0.0.1:45678/index.html")
                return;
            once = true;
            (void)shell.evaluate("main", k_script);
        });
        return shell.load_html("main", "<!doctype html><body style='margin:0'></body>",
                               "http://127.0.0.1:45678/index.html");
    });
    return row;
}

} // namespace

int main(int argc, char** argv) {

    std::vector<int> rates = {0, 100, 1000};
    // A rate on the command line replaces the whole list.
    if (argc > 1)
        rates = {std::atoi(argv[1])};
    const double seconds = 5;
    std::printf("%-8s %12s %10s %8s %12s %18s\n", "rate/s", "delivered/s", "sent", "dropped",
                "page fps", "main-thread ms/s");
    for (int rate : rates) {
        // One shell per process: run each rate in a child.
        std::fflush(stdout);
        // Output is flushed before the fork, as text still buffered would be copied into the child
        // and printed twice.
        pid_t pid = fork();
        if (pid == 0) {
            Row r = run_rate(rate, seconds);
            // Totals become per-second figures: 5000 frames in 5 s print as 1000.0, and 0.5 s of
            // CPU time as 100.0 ms/s.
            std::printf("%-8d %12.1f %10llu %8llu %12.1f %18.1f\n", r.rate, r.frames / r.seconds,
                        static_cast<unsigned long long>(r.sent),
                        static_cast<unsigned long long>(r.dropped), r.draws / r.seconds,
                        r.cpu * 1000 / r.seconds);
            // _exit does not flush stdio, so without this the row could be lost.
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        // Waiting here runs the rates one after another, so they do not compete for the CPU.
        waitpid(pid, &status, 0);
    }
}
