/*
 * Launches a PulseAudio daemon confined to a temporary folder and streams generated samples to it
 * from a thread. Starting writes a script, forks the daemon, points PULSE_SERVER at the new socket
 * and probes until a client connection succeeds. The object then owns both the process and the
 * folder. A Player connects to whatever server PULSE_SERVER names when its thread opens the
 * stream, so start the server first and destroy the player before it.
 */
#include "support/pulse_server.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <pulse/simple.h>

#include "platform/pulse_connection.hpp"

namespace zl_test {

std::unique_ptr<PrivatePulse> PrivatePulse::start(std::string& why, unsigned rate) {
    char tmpl[] = "/tmp/zl-pulse-XXXXXX";
    // mkdtemp fills in the X characters in place, so the template must be a writable array.
    if (!mkdtemp(tmpl)) {
        why = "mkdtemp failed";
        return nullptr;
    }
    // From here on an early return runs the destructor, which stops any child recorded in m_pid
    // and removes the folder.
    std::unique_ptr<PrivatePulse> p(new PrivatePulse());
    p->m_dir = tmpl;
    p->m_server = "unix:" + p->m_dir + "/native";
    const std::string script = p->m_dir + "/default.pa";
    {
        // The inner scope closes the stream, so the script is fully written before the daemon
        // reads it.
        std::ofstream f(script);
        f << "load-module module-native-protocol-unix socket=" << p->m_dir
          << "/native auth-anonymous=1\n"
          << "load-module module-null-sink sink_name=zl_null rate=" << rate << " channels=2\n"
          << "set-default-sink zl_null\n"
          << "load-module module-remap-source source_name=zl_mic master=zl_null.monitor "
             "source_properties=device.description=ZlTestMic\n"
          << "set-default-source zl_mic\n";
    }
    const std::string log = p->m_dir + "/server.log";
    const pid_t pid = fork();
    if (pid < 0) {
        why = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        setenv("HOME", p->m_dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", p->m_dir.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (p->m_dir + "/run").c_str(), 1);
        setenv("PULSE_STATE_PATH", (p->m_dir + "/state").c_str(), 1);
        // The daemon must not inherit a server address that this process set earlier.
        unsetenv("PULSE_SERVER");
        execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no",
               "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
               "--log-level=error", static_cast<char*>(nullptr));
        _exit(127);
    }
    p->m_pid = pid;
    // The probe below needs this address. The setting is process-wide and remains after start()
    // returns.
    p->use();
    // A quiet machine starts it in a tenth of a second; a crowded one has taken over 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has already reaped the child; clearing the pid keeps the destructor from
            // signalling a number the system may have reused.
            p->m_pid = -1;
            why = "pulseaudio exited at start (see its log)";
            return nullptr;
        }
        // The socket file alone does not prove readiness, so a real client connection decides.
        if (std::filesystem::exists(p->m_dir + "/native")) {
            int st = 0;
            if (zelvora_lab::platform::PulseConnection::connect("zl-test probe", st))
                return p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = "pulseaudio did not accept clients within 60 s";
    return nullptr;
}

PrivatePulse::~PrivatePulse() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Allows about 3 s (300 waits of 10 ms) for a clean exit after SIGTERM. If the loop reaps
        // the child, the next waitpid returns -1 rather than 0 and SIGKILL is skipped.
        for (int i = 0; i < 300 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir, ec);
}

void PrivatePulse::use() const {
    setenv("PULSE_SERVER", m_server.c_str(), 1);
}

// Opening the stream happens on the new thread, so ok() can still be false just after
// construction, and stays false if the connection fails.
Player::Player(Signal signal, unsigned rate, Written on_written) {
    m_thread =
        std::thread([this, signal = std::move(signal), rate, on_written = std::move(on_written)] {
            pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
            // At 48000 Hz this is 240 frames. The target length below is then 240 * 4 * 4 = 3840
            // bytes: four chunks of 4-byte floats, or 20 ms.
            const std::uint32_t chunk = rate / 200; // 5 ms
            // A short target length keeps writes paced with playback; prebuf stays at its default,
            // since prebuf 0 makes drain hang.
            pa_buffer_attr attr{static_cast<std::uint32_t>(-1), chunk * 4 * 4,
                                static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                static_cast<std::uint32_t>(-1)};
            int err = 0;
            pa_simple* s = pa_simple_new(nullptr, "zl-test player", PA_STREAM_PLAYBACK, nullptr,
                                         "signal", &spec, nullptr, &attr, &err);
            if (!s)
                return;
            m_ok = true;
            std::vector<float> buf(chunk);
            std::uint64_t at = 0;
            while (!m_stop.load()) {
                for (std::uint32_t i = 0; i < chunk; ++i)
                    buf[i] = signal(at + i);
                // The write blocks while the server's buffer is full, which paces the loop to
                // playback without a sleep.
                if (pa_simple_write(s, buf.data(), buf.size() * 4, &err) < 0)
                    break;
                at += chunk;
                // Both counters are stored before the callback, so it sees the same values through
                // written() and latency_us().
                m_written = at;
                m_latency_us = pa_simple_get_latency(s, &err);
                if (on_written)
                    on_written(at, m_latency_us.load());
            }
            // Freed without draining, so samples still queued at the server may not be heard.
            pa_simple_free(s);
        });
}

Player::~Player() {
    // The flag must be set before the join, or the loop would not end. The join keeps the members
    // alive while the thread uses them.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace zl_test
