#pragma once
// A private sound server for one test: its own runtime folder under a temp folder, its own
// socket (clients reach it through PULSE_SERVER), a null sink as the default output and a
// source remapped from the sink's monitor as the default input. Stopped by pid, folder removed.
// Plus a player that streams a generated signal into the default sink from a thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

namespace zl_test {

class PrivatePulse {
public:
    /// Starts the server and waits until it accepts clients; nullptr (and `why`) on failure.
    static std::unique_ptr<PrivatePulse> start(std::string& why, unsigned rate = 48000);
    ~PrivatePulse();
    /// The PULSE_SERVER value, "unix:<folder>/native".
    const std::string& server() const { return m_server; }
    /// Sets PULSE_SERVER in this process.
    void use() const;
    pid_t pid() const { return m_pid; }

private:
    std::string m_dir;
    std::string m_server;
    pid_t m_pid = -1;
};

/// Plays `signal(sample_index)` (mono, float) into the default sink in 5 ms writes until
/// destroyed. `on_written(end_index, latency_us)` runs on the player's thread after each write
/// returns: samples before `end_index` are with the server, the last of them plays in about
/// `latency_us`.
class Player {
public:
    using Signal = std::function<float(std::uint64_t)>;
    using Written = std::function<void(std::uint64_t, std::uint64_t)>;
    explicit Player(Signal signal, unsigned rate = 48000, Written on_written = {});
    ~Player();
    bool ok() const { return m_ok.load(); }
    /// Frames handed to the server so far.
    std::uint64_t written() const { return m_written.load(); }
    /// The server's reported playback latency in microseconds (last write).
    std::uint64_t latency_us() const { return m_latency_us.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ok{false};
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_latency_us{0};
    std::thread m_thread;
};

} // namespace zl_test
