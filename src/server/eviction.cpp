/*
 * Sorts one look at the connections into two tiers and a single fallback, then returns the first
 * of these that is not empty. A connection in `handling` enters none of them, so it is never
 * picked.
 */
#include "server/eviction.hpp"

namespace zelvora_lab::static_server {

bool keeps_no_pace(const ConnectionView& c, const EvictionRule& rule) {
    // An empty `behind` leaves only the stall test.
    return (c.behind && *c.behind >= rule.slow_grace) || c.stalled >= rule.stall_allowance;
}

std::vector<std::size_t> choose_evictions(std::span<const ConnectionView> connections,
                                          const EvictionRule& rule) {
    std::vector<std::size_t> first;  // showed no token, or refused
    std::vector<std::size_t> second; // authorised requests under way
    std::optional<std::size_t> longest;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const ConnectionView& c = connections[i];
        switch (c.activity) {
        case Activity::waiting: {
            // With a 2 s grace and a factor of 4, a silent connection enters the first tier at 8
            // s; between 2 s and 8 s it can only be the fallback.
            const auto past = c.spoke ? rule.wait_grace : rule.wait_grace * rule.silent_factor;
            if (c.waited >= past)
                first.push_back(i);
            else if ((c.spoke || c.waited >= rule.wait_grace) &&
                     (!longest || c.waited > connections[*longest].waited))
                longest = i;
            break;
        }
        case Activity::refused:
            first.push_back(i);
            break;
        case Activity::body:
        case Activity::reply:
            if (keeps_no_pace(c, rule))
                (c.authorised ? second : first).push_back(i);
            break;
        case Activity::handling:
            break;
        }
    }
    if (!first.empty())
        return first;
    // Authorised transfers that keep no pace go before a connection still within its waiting
    // limit.
    if (!second.empty())
        return second;
    if (longest)
        return {*longest};
    return {};
}

} // namespace zelvora_lab::static_server
