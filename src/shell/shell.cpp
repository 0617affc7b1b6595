/*
 * Delivers one answer per command through state that copies of a Reply share, and validates
 * channel ids from page arguments. When the last copy goes with the flag still clear, the state's
 * destructor sends a failure.
 */
#include "shell/shell.hpp"

#include <atomic>

namespace zelvora_lab::shell {

struct Reply::State {
    Sink sink;
    std::atomic<bool> done{false};
    ~State() {
        if (!done.exchange(true) && sink)
            sink(fail("the command ended without an answer"));
    }
};

Reply::Reply(Sink sink) : m_state(std::make_shared<State>()) {
    m_state->sink = std::move(sink);
}

void Reply::answer(Result<json> result) const {
    // The atomic exchange lets one of several racing threads through to the sink.
    if (!m_state || m_state->done.exchange(true))
        return;
    if (m_state->sink)
        m_state->sink(std::move(result));
}

bool Reply::answered() const {
    return m_state && m_state->done.load();
}

Result<std::string> channel_id(const json& arg) {
    if (!arg.is_object())
        return fail("expected a channel");
    auto it = arg.find(k_channel_key);
    // The string test must precede get_ref, which throws on another type.
    if (it == arg.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
        it->get_ref<const std::string&>().size() > 128) {
        return fail("expected a channel");
    }
    for (char c : it->get_ref<const std::string&>()) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok)
            return fail("expected a channel");
    }
    return it->get<std::string>();
}

} // namespace zelvora_lab::shell
