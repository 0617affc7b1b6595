// Throughput of GET and PUT /api/file through the real page server on loopback, at 1, 64 and
// 512 MiB, with the host's peak memory growth while the file travels (the client streams from
// and into a fixed buffer, so the growth is the server's). Figures only.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "api/files.hpp"
#include "api/token.hpp"
#include "server/static_server.hpp"

namespace {

namespace zl = zelvora_lab;
// The client moves data in pieces of at most this many bytes, so its own buffers stay at 1 MiB
// while the file grows to 512 MiB.
constexpr std::size_t k_chunk = 1 << 20;

struct Server {
    std::string dir;
    std::uint16_t port = 0;
    std::string auth;
    Server() {
        char tmpl[] = "/tmp/zl-files-bench-XXXXXX";
        // mkdtemp fills in the X's in place, which is why the template is a writable array and not
        // a pointer to a literal.
        dir = ::mkdtemp(tmpl);
        ::mkdir((dir + "/pages").c_str(), 0700);
        std::ofstream(dir + "/pages/index.html") << "<!doctype html>";
        ::setenv("HOME", dir.c_str(), 1);
        // Registration comes before the start, so the first request already finds its handler.
        zl::api::files::register_routes();
        auto started = zl::static_server::start(dir + "/pages", std::nullopt);
        if (!started)
            std::abort();
        port = started->port;
        // The line carries its own CRLF: get() adds just one more to end the headers, while put()
        // first appends Content-Length.
        auth = "Authorization: Bearer " + *zl::api::token::token() + "\r\n";
    }
};

// Built on first use and shared by both benchmarks, so the routes are registered and the server
// started once per process.
Server& server() {
    static Server s;
    return s;
}

// Matches the start of a line, so the field must include its colon. atol skips the blanks and
// stops at the unit: "VmRSS:   2048 kB" gives 2048. A field that is not found gives 0.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    }
    return 0;
}

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        std::abort();
    return fd;
}

// send may take fewer bytes than offered, so the loop moves on by what was taken. MSG_NOSIGNAL
// turns a closed peer into an error return, which aborts here, instead of a SIGPIPE.
void send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            std::abort();
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Reads one reply, dropping its body; returns the body's length.
std::uint64_t read_reply(int fd, std::string& buf) {
    std::string head;
    buf.resize(k_chunk);
    std::size_t end = std::string::npos;
    // Each pass searches the whole head again, so a blank line split between two receives is still
    // found.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            std::abort();
        head.append(buf.data(), static_cast<std::size_t>(n));
    }
    auto at = head.find("Content-Length: ");
    if (at == std::string::npos)
        at = head.find("content-length: ");
    // 16 is the length of "Content-Length: " in either spelling.
    std::uint64_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    // The last receive may have brought body bytes along. With the blank line at 100 and 1124
    // bytes read, 1020 of the body are already here.
    std::uint64_t got = head.size() - end - 4;
    while (got < length) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            std::abort();
        got += static_cast<std::uint64_t>(n);
    }
    return length;
}

std::uint64_t put(const std::string& path, std::uint64_t size, std::string& buf) {
    int fd = connect_to(server().port);
    std::string head = "PUT /api/file?path=" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       server().auth + "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    send_all(fd, head.data(), head.size());
    std::string chunk(k_chunk, 'z');
    for (std::uint64_t sent = 0; sent < size; sent += k_chunk)
        send_all(fd, chunk.data(),
                 static_cast<std::size_t>(std::min<std::uint64_t>(k_chunk, size - sent)));
    // Waiting for the reply makes the timed span cover the server's handling of the upload, not
    // just the sending.
    read_reply(fd, buf);
    ::close(fd);
    return size;
}

std::uint64_t get(const std::string& path, std::string& buf) {
    int fd = connect_to(server().port);
    std::string head =
        "GET /api/file?path=" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + server().auth + "\r\n";
    send_all(fd, head.data(), head.size());
    std::uint64_t n = read_reply(fd, buf);
    ::close(fd);
    return n;
}

// Writing 5 sets VmHWM back to the current resident size; otherwise the peak of an earlier, larger
// run would be reported again.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void run(benchmark::State& state, bool write) {
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
    const std::string path = server().dir + "/f-" + std::to_string(state.range(0)) + ".bin";
    std::string buf;
    // A GET needs its file first. Writing it before the reset keeps the upload's peak out of the
    // figure.
    if (!write)
        put(path, size, buf);
    reset_peak();
    long before = status_kib("VmRSS:");
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes += write ? put(path, size, buf) : get(path, buf);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // Peak minus the resident size at the start, KiB to MiB: 20480 before and 28672 at the peak
    // give 8.
    state.counters["rss_growth_MiB"] = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
    ::unlink(path.c_str());
}

void BM_FileGet(benchmark::State& state) {
    run(state, false);
}
void BM_FilePut(benchmark::State& state) {
    run(state, true);
}

} // namespace

// Real time, because the transfer is mostly work in the server and waiting on the socket, which
// the benchmark thread's CPU time would not show.
BENCHMARK(BM_FileGet)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilePut)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
