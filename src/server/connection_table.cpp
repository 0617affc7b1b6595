#include "server/connection_table.hpp"

#include <boost/asio/post.hpp>
#include <chrono>
#include <vector>

namespace zelvora_lab::static_server {

namespace {

using clock = std::chrono::steady_clock;

std::int64_t ticks(clock::time_point t) {
    return t.time_since_epoch().count();
}
clock::time_point from_ticks(std::int64_t t) {
    return clock::time_point(clock::duration(t));
}

} // namespace

void Connection::begin_wait() {
    if (m_activity.load(std::memory_order_relaxed) == Activity::waiting)
        return;
    m_waiting_since.store(ticks(clock::now()), std::memory_order_relaxed);
    m_authorised.store(false, std::memory_order_relaxed);
    // Released after the time it goes with: a look that sees the activity sees its time.
    m_activity.store(Activity::waiting, std::memory_order_release);
}

void Connection::end_wait() {
    requests.fetch_add(1, std::memory_order_relaxed);
    m_activity.store(Activity::handling, std::memory_order_relaxed);
}

void Connection::set_pace(clock::time_point floor_at, clock::time_point progress) {
    m_floor_at.store(ticks(floor_at), std::memory_order_relaxed);
    m_progress.store(ticks(progress), std::memory_order_relaxed);
    m_paced.store(true, std::memory_order_relaxed);
}

void Connection::start_transfer(Activity activity, clock::time_point progress) {
    m_paced.store(false, std::memory_order_relaxed);
    m_progress.store(ticks(progress), std::memory_order_relaxed);
    m_activity.store(activity, std::memory_order_release);
}

ConnectionView Connection::view(clock::time_point now) const {
    ConnectionView v;
    v.activity = m_activity.load(std::memory_order_acquire);
    v.authorised = m_authorised.load(std::memory_order_relaxed);
    v.spoke = spoke.load(std::memory_order_relaxed);
    if (v.activity == Activity::waiting)
        v.waited = now - from_ticks(m_waiting_since.load(std::memory_order_relaxed));
    if (v.activity == Activity::body || v.activity == Activity::reply) {
        v.stalled = now - from_ticks(m_progress.load(std::memory_order_relaxed));
        if (m_paced.load(std::memory_order_relaxed))
            v.behind = now - from_ticks(m_floor_at.load(std::memory_order_relaxed));
    }
    return v;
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
    const auto now = clock::now();
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& c : m_list)
        n += c->view(now).activity == Activity::waiting;
    return n;
}

int ConnectionTable::make_room(const EvictionRule& rule) {
    struct Victim {
        std::shared_ptr<Connection> connection;
        std::uint64_t served; // its requests when picked
        Activity activity;    // what it did when picked
    };
    std::vector<Victim> victims;
    {
        const auto now = clock::now();
        std::vector<ConnectionView> views;
        std::vector<Connection*> seen;
        std::lock_guard lock(m_mutex);
        views.reserve(m_list.size());
        seen.reserve(m_list.size());
        for (const auto& c : m_list) {
            if (c->evicting.load(std::memory_order_relaxed))
                continue;
            views.push_back(c->view(now));
            seen.push_back(c.get());
        }
        for (std::size_t i : choose_evictions(views, rule)) {
            Connection& c = *seen[i];
            c.evicting.store(true, std::memory_order_relaxed);
            victims.push_back(
                {m_list[c.slot], c.requests.load(std::memory_order_relaxed), views[i].activity});
        }
        m_evicting.fetch_add(static_cast<int>(victims.size()), std::memory_order_relaxed);
    }
    for (auto& v : victims) {
        auto ex = v.connection->executor;
        boost::asio::post(ex, [this, c = std::move(v.connection), served = v.served,
                               activity = v.activity,
                               rule] { close_picked(c, served, activity, rule); });
    }
    return static_cast<int>(victims.size());
}

void ConnectionTable::close_picked(const std::shared_ptr<Connection>& victim, std::uint64_t served,
                                   Activity picked_as, const EvictionRule& rule) {
    if (!victim->stream) {
        release_eviction(*victim);
        return;
    }
    auto& socket = victim->stream->socket();
    boost::system::error_code ec;
    const ConnectionView now = victim->view(clock::now());
    // A request may have begun meanwhile, a transfer caught up, or a waiting connection's bytes
    // may be waiting to be read (a client that sent its request at once but whose connection
    // has not been read yet): that connection stays, and another one makes room.
    bool goes =
        victim->requests.load(std::memory_order_relaxed) == served && now.activity == picked_as;
    if (goes && picked_as == Activity::waiting)
        goes = socket.available(ec) == 0 && !ec;
    if (goes && (picked_as == Activity::body || picked_as == Activity::reply))
        goes = keeps_no_pace(now, rule);
    if (!goes) {
        release_eviction(*victim);
        return;
    }
    // A reply's connection is reset, so that the kernel does not keep its unsent bytes for a
    // client that does not read them.
    if (picked_as == Activity::reply)
        socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
    victim->stream->close();
    // Its task ends and removes it.
}

ConnectionTable& connections() {
    // Never destroyed: connection tasks still end while the runtime tears down at exit.
    static ConnectionTable* const table = new ConnectionTable;
    return *table;
}

} // namespace zelvora_lab::static_server
