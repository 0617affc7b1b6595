// Clients that ask for replies and never read them, for the reliability bench: holds <count>
// connections to 127.0.0.1:<port>, each with a receive buffer of 1 KiB, each sending <pipelined>
// GET requests for <path> at once and then reading nothing. A connection the server closes is
// opened again at once. Prints "ready" once every connection has sent its requests, and, when it
// ends, "reconnects <n>". Ends when its standard input closes or after <seconds> (120 unless
// given), whichever comes first.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace {

struct Client {
    std::size_t sent = 0; // bytes of the requests written so far
    bool connected = false;
};

int open_client(int ep, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int small = 1024; // set before connecting, so the window offered stays this small
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLRDHUP;
    ev.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <port> <count> <pipelined> <path> [seconds]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    const int pipelined = std::atoi(argv[3]);
    const std::string path = argv[4];
    const int seconds = argc > 5 ? std::atoi(argv[5]) : 120;
    std::string requests;
    for (int i = 0; i < pipelined; ++i)
        requests += "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event in{};
    in.events = EPOLLIN | EPOLLHUP;
    in.data.fd = 0;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, 0, &in);
    std::unordered_map<int, Client> clients;
    for (int i = 0; i < count; ++i) {
        if (int fd = open_client(ep, port); fd >= 0)
            clients[fd] = {};
    }
    long reconnects = 0;
    int done = 0; // connections that have sent all their requests once
    bool ready = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    epoll_event events[256];
    while (std::chrono::steady_clock::now() < end) {
        int n = ::epoll_wait(ep, events, 256, 200);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == 0) {
                char c;
                if (::read(0, &c, 1) <= 0)
                    goto out;
                continue;
            }
            auto it = clients.find(fd);
            if (it == clients.end())
                continue;
            Client& client = it->second;
            bool closed = (events[i].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
            if (!closed && (events[i].events & EPOLLOUT) && client.sent < requests.size()) {
                client.connected = true;
                ssize_t w = ::send(fd, requests.data() + client.sent, requests.size() - client.sent,
                                   MSG_NOSIGNAL);
                if (w > 0)
                    client.sent += static_cast<std::size_t>(w);
                else if (w < 0 && errno != EAGAIN)
                    closed = true;
                if (client.sent == requests.size()) {
                    // Sent: from now on only the closing of the connection matters.
                    epoll_event ev{};
                    ev.events = EPOLLRDHUP;
                    ev.data.fd = fd;
                    ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
                    if (!ready && ++done == count) {
                        ready = true;
                        std::printf("ready\n");
                        std::fflush(stdout);
                    }
                }
            }
            if (closed) {
                ::close(fd);
                clients.erase(it);
                ++reconnects;
                if (int again = open_client(ep, port); again >= 0)
                    clients[again] = {};
            }
        }
    }
out:
    std::printf("reconnects %ld\n", reconnects);
    std::fflush(stdout);
    return 0;
}
