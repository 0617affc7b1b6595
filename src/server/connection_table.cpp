#include "server/connection_table.hpp"

#include <boost/asio/post.hpp>
#include <chrono>
#include <vector>

namespace zelvora_lab::static_server {

namespace {
std::int64_t now_ticks() {
    // Never 0, which stands for "serving a request".
    auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    return t == 0 ? 1 : t;
}
} // namespace

void Connection::begin_wait() {
    std::int64_t idle = 0;
    waiting_since.compare_exchange_strong(idle, now_ticks(), std::memory_order_relaxed);
}

void Connection::evictable_from(std::chrono::steady_clock::time_point at) {
    auto t = at.time_since_epoch().count();
    evictable_at.store(t == 0 ? 1 : t, std::memory_order_relaxed);
}

void Connection::evictable_now() {
    evictable_at.store(now_ticks(), std::memory_order_relaxed);
}

std::shared_ptr<Connection> ConnectionTable::add(boost::asio::any_io_executor ex) {
    auto connection = std::make_shared<Connection>(std::move(ex));
    // A fresh connection waits for its first request from the moment it is accepted.
    connection->begin_wait();
    std::lock_guard lock(m_mutex);
    connection->slot = m_list.size();
    m_list.push_back(connection);
    m_open.fetch_add(1, std::memory_order_relaxed);
    return connection;
}

void ConnectionTable::remove(const std::shared_ptr<Connection>& connection) {
    {
        std::lock_guard lock(m_mutex);
        std::size_t slot = connection->slot;
        if (slot < m_list.size() && m_list[slot] == connection) {
            m_list[slot] = std::move(m_list.back());
            m_list[slot]->slot = slot;
            m_list.pop_back();
            m_open.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    release_eviction(*connection);
}

void ConnectionTable::release_eviction(Connection& connection) {
    if (connection.evicting.exchange(false, std::memory_order_relaxed))
        m_evicting.fetch_sub(1, std::memory_order_relaxed);
}

int ConnectionTable::waiting() {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& c : m_list)
        n += c->waiting_since.load(std::memory_order_relaxed) != 0;
    return n;
}

int ConnectionTable::make_room(std::chrono::milliseconds grace) {
    struct Victim {
        std::shared_ptr<Connection> connection;
        std::uint64_t served; // its requests when picked
        bool under_way;       // evictable with its request under way
    };
    std::vector<Victim> victims;
    {
        const std::int64_t now = now_ticks();
        const std::int64_t waited_since = now - std::chrono::steady_clock::duration(grace).count();
        const std::int64_t silent_since =
            now - std::chrono::steady_clock::duration(grace * k_silent_grace_factor).count();
        // The longest waiting of those not swept, if it has spoken or is past the grace.
        std::shared_ptr<Connection> longest;
        std::int64_t longest_since = 0;
        std::lock_guard lock(m_mutex);
        for (const auto& c : m_list) {
            if (c->evicting.load(std::memory_order_relaxed))
                continue;
            std::int64_t from = c->evictable_at.load(std::memory_order_relaxed);
            if (from != 0 && from <= now) {
                victims.push_back({c, 0, true});
                continue;
            }
            std::int64_t t = c->waiting_since.load(std::memory_order_relaxed);
            if (t == 0)
                continue;
            const bool spoke = c->spoke.load(std::memory_order_relaxed);
            if (t <= (spoke ? waited_since : silent_since)) {
                victims.push_back({c, 0, false});
            } else if ((spoke || t <= waited_since) && (longest_since == 0 || t < longest_since)) {
                longest = c;
                longest_since = t;
            }
        }
        if (victims.empty() && longest)
            victims.push_back({std::move(longest), 0, false});
        for (auto& v : victims) {
            v.served = v.connection->requests.load(std::memory_order_relaxed);
            v.connection->evicting.store(true, std::memory_order_relaxed);
        }
        m_evicting.fetch_add(static_cast<int>(victims.size()), std::memory_order_relaxed);
    }
    for (auto& v : victims) {
        auto ex = v.connection->executor;
        boost::asio::post(ex, [this, c = std::move(v.connection), served = v.served,
                               under_way = v.under_way] { close_picked(c, served, under_way); });
    }
    return static_cast<int>(victims.size());
}

void ConnectionTable::close_picked(const std::shared_ptr<Connection>& victim, std::uint64_t served,
                                   bool under_way) {
    boost::system::error_code ec;
    if (!victim->stream) {
        release_eviction(*victim);
        return;
    }
    auto& socket = victim->stream->socket();
    if (under_way) {
        // Still dropping that body, reading it too slowly, or writing a reply that is not taken
        // in (progress since moves the mark later). A reply's connection is reset, so that the
        // kernel does not keep its unsent bytes for a client that does not read them.
        std::int64_t from = victim->evictable_at.load(std::memory_order_relaxed);
        if (from != 0 && from <= now_ticks()) {
            if (victim->writing_reply)
                socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
            victim->stream->close();
            return;
        }
        release_eviction(*victim);
        return;
    }
    // A request may have begun meanwhile, or its bytes may be waiting to be read (a client that
    // sent its request at once but whose connection has not been read yet): that connection
    // stays, and another one makes room.
    if (victim->requests.load(std::memory_order_relaxed) == served &&
        victim->waiting_since.load(std::memory_order_relaxed) != 0 && socket.available(ec) == 0 &&
        !ec) {
        victim->stream->close();
        return; // its task ends and removes it
    }
    release_eviction(*victim);
}

ConnectionTable& connections() {
    // Never destroyed: connection tasks still end while the runtime tears down at exit.
    static ConnectionTable* const table = new ConnectionTable;
    return *table;
}

} // namespace zelvora_lab::static_server
