// Which connections make room at the cap, as a table of looks at the connections: who goes
// first, who keeps a pause, and who goes alone when nothing else may.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/eviction.hpp"

namespace {

using namespace std::chrono_literals;
using zelvora_lab::static_server::Activity;
using zelvora_lab::static_server::choose_evictions;
using zelvora_lab::static_server::ConnectionView;
using zelvora_lab::static_server::EvictionRule;

// Read against the cases below: a waiting connection has a grace of 250ms, a silent one four times
// that before it goes along with others, a transfer may fall 500ms behind the floor, and a stall
// of 30s ends any transfer.
constexpr EvictionRule k_rule{250ms, 4, 500ms, 30s};

// Never carries a token, and both transfer durations stay zero, so such a view is judged by its
// wait and by whether it spoke.
ConnectionView waiting(std::chrono::milliseconds waited, bool spoke = true) {
    return {Activity::waiting, false, spoke, waited, {}, {}};
}
// A positive behind means slower than the floor rate and a negative one means ahead of it. Passing
// nullopt leaves the field at the view's own default, the state of a transfer that has not had to
// wait yet.
ConnectionView transfer(Activity kind, bool token, std::chrono::milliseconds stalled,
                        std::optional<std::chrono::milliseconds> behind) {
    ConnectionView v{kind, token, true, {}, stalled, {}};
    if (behind)
        v.behind = *behind;
    return v;
}
ConnectionView reply(bool token, std::chrono::milliseconds stalled,
                     std::optional<std::chrono::milliseconds> behind) {
    return transfer(Activity::reply, token, stalled, behind);
}
// A body is built with a token, so it ranks with the authorised requests and goes only when no
// tokenless or refused one may.
ConnectionView body(std::chrono::milliseconds stalled, std::chrono::milliseconds behind) {
    return transfer(Activity::body, true, stalled, behind);
}
const ConnectionView k_handling{Activity::handling, true, true, {}, {}, {}};
const ConnectionView k_refused{Activity::refused, false, true, {}, {}, {}};

// The go list holds indices into connections, and the vector comparison checks their order too.
// Limits count as reached when equal: four graces are 1s, so a silent connection at 900ms stays
// while one at exactly 1s goes, and a reply exactly 30s stalled goes while one at 29s stays.
TEST(Eviction, WhoGoesAtTheCap) {
    struct Case {
        const char* what;
        std::vector<ConnectionView> connections;
        std::vector<std::size_t> go;
    } cases[] = {
        {"nothing open", {}, {}},
        // waiting for a request
        {"every connection past the grace goes in one pass",
         {waiting(300ms), waiting(100ms), waiting(5s)},
         {0, 2}},
        {"none past it: the longest waiting that spoke goes alone",
         {waiting(100ms), waiting(200ms), waiting(50ms)},
         {1}},
        {"a silent one goes with the others only past four graces",
         {waiting(900ms, false), waiting(1s, false), waiting(300ms)},
         {1, 2}},
        {"a silent one within the grace never goes", {waiting(200ms, false)}, {}},
        {"a silent one past one grace may go alone", {waiting(300ms, false), waiting(100ms)}, {0}},
        {"a handler at work stays", {k_handling, k_handling}, {}},
        {"a refused request's leftovers go", {k_refused, waiting(10ms)}, {0}},
        // transfers: judged by their average against the floor rate
        {"a reply that pauses while ahead of the floor stays",
         {reply(false, 2s, -10s), reply(true, 5s, -30s)},
         {}},
        {"a reply that has not had to wait yet stays", {reply(false, 0ms, std::nullopt)}, {}},
        {"a reply behind the floor by the slow grace goes",
         {reply(false, 600ms, 500ms), reply(false, 100ms, 400ms)},
         {0}},
        {"a reply stalled for the allowance goes however far ahead",
         {reply(false, 30s, -60s), reply(false, 29s, -60s)},
         {0}},
        {"a body behind the floor goes", {body(700ms, 700ms), body(100ms, -1s)}, {0}},
        // who goes first
        {"tokenless and refused before an authorised request under way",
         {reply(true, 1s, 2s), reply(false, 1s, 2s), k_refused, waiting(1s)},
         {1, 2, 3}},
        {"authorised ones go when no other may",
         {reply(true, 1s, 2s), body(1s, 1s), reply(false, 1s, -5s)},
         {0, 1}},
        {"authorised ones behind the floor go before an idle one within its grace",
         {reply(true, 1s, 2s), waiting(100ms)},
         {0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_evictions(c.connections, k_rule), c.go) << c.what;
}

} // namespace
