#pragma once
// The byte channels that pages have made, by window label and channel id. A channel is held
// here until the page has opened its stream and a command has taken it; from then on only its
// users hold it (a feed, a running generator), and when the last of them lets go its pipe
// closes and the page's stream ends. The page's close, a new page in the window and the
// window's end drop it too.
//
// Threads: every method is safe from any thread (one lock, held only for the table itself).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "shell/byte_channel.hpp"
#include "util/result.hpp"

namespace zelvora_lab::shell {

class ChannelTable {
public:
    /// How a channel is reached: by the page's stream request, or by a command's argument.
    enum class Use { open, hand };

    /// The channel `id` of `window`, made on first use. Fails when its pipe cannot be made.
    Result<std::shared_ptr<PipeChannel>> get(const std::string& window, const std::string& id,
                                             Use use);
    /// Forgets every channel of `window`.
    void drop_window(std::string_view window);
    /// Forgets one channel; whoever still holds it keeps it until it lets go.
    void close(const std::string& window, const std::string& id);

private:
    struct Entry {
        std::weak_ptr<PipeChannel> channel;
        std::shared_ptr<PipeChannel> hold;
        bool opened = false;
        bool handed = false;
    };
    std::mutex m_lock;
    std::map<std::pair<std::string, std::string>, Entry> m_entries;
};

} // namespace zelvora_lab::shell
