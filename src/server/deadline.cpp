/*
 * Keeps one current timer wait and moves it only for a deadline earlier than its expiry; after a
 * later or cleared one, the handler re-arms or does nothing when it fires.
 */
#include "server/deadline.hpp"

namespace zelvora_lab::static_server {

Deadline::Deadline(const boost::asio::any_io_executor& executor)
    : m_state(std::make_shared<State>(executor)) {}

Deadline::~Deadline() {
    m_state->expire = nullptr;
    m_state->timer.cancel();
}

void Deadline::set(clock::time_point at, std::function<void()> expire) {
    State& s = *m_state;
    s.at = at;
    s.expire = std::move(expire);
    // With the timer armed for 10 s, a deadline at 60 s leaves it alone and one at 5 s re-arms it.
    if (!s.armed || s.timer.expiry() > at)
        arm(m_state);
}

void Deadline::clear() {
    m_state->expire = nullptr;
}

void Deadline::arm(const std::shared_ptr<State>& state) {
    State& s = *state;
    s.timer.expires_at(s.at);
    s.armed = true;
    const std::uint64_t generation = ++s.generation;
    s.timer.async_wait(
        [weak = std::weak_ptr<State>(state), generation](const boost::system::error_code& ec) {
            // Re-arming aborts the old wait, whose handler must not clear `armed` for the new one.
            auto state = weak.lock();
            if (!state || state->generation != generation)
                return;
            State& s = *state;
            s.armed = false;
            if (ec || !s.expire)
                return; // the next deadline arms it again
            if (clock::now() < s.at) {
                arm(state);
                return;
            }
            // Moved out first, so that `expire` may itself set a new deadline.
            auto expire = std::move(s.expire);
            s.expire = nullptr;
            expire();
        });
}

} // namespace zelvora_lab::static_server
