/*
 * Finds or makes a pipe channel under one lock, keyed by window and id. An entry holds the channel
 * weakly, plus strongly until both uses have come through `get`.
 */
#include "shell/channel_table.hpp"

namespace zelvora_lab::shell {

Result<std::shared_ptr<PipeChannel>> ChannelTable::get(const std::string& window,
                                                       const std::string& id, Use use) {
    std::lock_guard guard(m_lock);
    // Entries whose channel every user has let go of are gone for good.
    std::erase_if(m_entries,
                  [](const auto& kv) { return !kv.second.hold && kv.second.channel.expired(); });
    auto key = std::make_pair(window, id);
    auto it = m_entries.find(key);
    std::shared_ptr<PipeChannel> ch;
    if (it == m_entries.end()) {
        auto made = PipeChannel::create(id);
        if (!made)
            return fail(made.error());
        ch = *made;
        it = m_entries.emplace(key, Entry{ch, ch}).first;
    } else {
        // Can fail even after the sweep above: the last user may let go on another thread in
        // between.
        ch = it->second.channel.lock();
        if (!ch)
            return fail("channel " + id + " is closed");
    }
    Entry& e = it->second;
    (use == Use::open ? e.opened : e.handed) = true;
    // `ch` still holds the channel past this reset, so the caller gets a live one.
    if (e.opened && e.handed)
        e.hold.reset();
    return ch;
}

void ChannelTable::drop_window(std::string_view window) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_entries, [&](const auto& kv) { return kv.first.first == window; });
}

void ChannelTable::close(const std::string& window, const std::string& id) {
    std::lock_guard guard(m_lock);
    m_entries.erase(std::make_pair(window, id));
}

} // namespace zelvora_lab::shell
