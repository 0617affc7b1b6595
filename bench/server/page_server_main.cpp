// The page server alone, for load tests and the browser tier: serves the folder given as its first
// argument (with HOME taken from the environment) together with every /api route that needs no
// window (store, agreement, crash recovery, agent state, audio, export, files; with no panel the
// dialog routes answer 204), prints its port on one line and runs until it is killed. With
// "--held-panel" after the folder the file panel routes show a panel that the user never answers
// (it stays open until hidden).
// With "--free-port" it prints a port that the system reports free on 127.0.0.1 and exits, for
// peers that cannot bind port 0 and tell which port they got.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "api/audio.hpp"
#include "api/crash_recovery.hpp"
#include "api/eula.hpp"
#include "api/export.hpp"
#include "api/files.hpp"
#include "api/state.hpp"
#include "api/store.hpp"
#include "log/log_init.hpp"
#include "server/static_server.hpp"

namespace {

// A panel left open by its user: the answers are kept, never given.
class HeldPanel final : public zelvora_lab::api::files::FilePanel {
public:
    std::function<void()> show(zelvora_lab::api::files::PanelRequest,
                               zelvora_lab::api::files::PanelAnswer answer) override {
        std::lock_guard lock(m_mutex);
        m_held.push_back(std::move(answer));
        return [] {};
    }

private:
    std::mutex m_mutex;
    std::vector<zelvora_lab::api::files::PanelAnswer> m_held;
};

int print_free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("free port");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    ::close(fd);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--free-port")
        return print_free_port();
    bool held_panel = argc == 3 && std::string_view(argv[2]) == "--held-panel";
    if (argc != 2 && !held_panel) {
        std::fprintf(stderr, "usage: %s <frontend root> [--held-panel]\n", argv[0]);
        return 2;
    }
    if (auto logged = zelvora_lab::log_init::init(); !logged) {
        std::fprintf(stderr, "%s\n", logged.error().c_str());
        return 1;
    }
    zelvora_lab::api::store::register_routes();
    zelvora_lab::api::eula::register_routes();
    zelvora_lab::api::crash_recovery::register_routes();
    zelvora_lab::api::state::register_routes();
    zelvora_lab::api::audio::register_routes();
    zelvora_lab::api::export_::register_routes();
    if (held_panel)
        zelvora_lab::api::files::set_file_panel(std::make_shared<HeldPanel>());
    zelvora_lab::api::files::register_routes();
    auto started = zelvora_lab::static_server::start(std::filesystem::path(argv[1]), std::nullopt);
    if (!started) {
        std::fprintf(stderr, "static_server failed to start: %s\n", started.error().c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(started->port));
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
