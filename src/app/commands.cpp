/*
 * Turns a named call from a page into typed arguments, a run of the matching body and an answer.
 * Dispatcher::dispatch finds the name in a constant table and builds a Call on its stack; the
 * table's function reads arguments through ArgReader and answers with an error at the first bad
 * one. Short work answers before dispatch returns, while tasks keep a copy of the reply and answer
 * later. Several tasks refer to the dispatcher's own set of bodies, so the dispatcher must outlive
 * them, and the bodies must be plugged in before calls arrive because no lock guards them.
 */
#include "app/commands.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cmath>
#include <limits>

#include "api/token.hpp"
#include "app/config.hpp"
#include "app/menu.hpp"
#include "log/log_init.hpp"
#include "platform/opener.hpp"
#include "rt/runtime.hpp"

namespace zelvora_lab::app {

namespace {

/// Reads the arguments of one call; every failure names the key, the command and the reason.
class ArgReader {
public:
    // Keeps references to the call and the shell, so a reader is usable only while dispatch runs.
    // What its public methods return stands on its own and may be moved into a task.
    ArgReader(const shell::CommandCall& call, shell::Shell& shell) : m_call(call), m_shell(shell) {}

    Result<std::string> string(const char* key) const {
        auto v = find(key);
        if (!v)
            return fail(v.error());
        if (!(*v)->is_string())
            return fail(type_error(key, **v, "a string"));
        return (*v)->get<std::string>();
    }
    Result<bool> boolean(const char* key) const {
        auto v = find(key);
        if (!v)
            return fail(v.error());
        if (!(*v)->is_boolean())
            return fail(type_error(key, **v, "a boolean"));
        return (*v)->get<bool>();
    }
    // Accepts any JSON number that is a whole value within U, however the page's number was
    // stored. For U = uint8_t, 2 and 2.0 both give 2, 300 fails as an invalid value, -1 fails in
    // the signed branch, and 2.5 fails as a floating point type. type_name serves only the failure
    // text.
    template <typename U> Result<U> unsigned_int(const char* key, const char* type_name) const {
        auto v = find(key);
        if (!v)
            return fail(v.error());
        const json& j = **v;
        // The unsigned test comes first so that a value above the int64 range is not read as
        // signed. A non-negative integer stored as signed is equally welcome.
        if (j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0)) {
            auto n = j.get<std::uint64_t>();
            if (n > std::numeric_limits<U>::max()) {
                return fail(prefix(key) + "invalid value: integer `" + std::to_string(n) +
                            "`, expected " + type_name);
            }
            return static_cast<U>(n);
        }
        if (j.is_number_integer()) {
            return fail(prefix(key) + "invalid value: integer `" +
                        std::to_string(j.get<std::int64_t>()) + "`, expected " + type_name);
        }
        if (j.is_number_float()) {
            double d = j.get<double>();
            // The range must be checked before the cast, since converting a double that does not
            // fit the integer type is undefined. A whole but too large value such as 300.0 for a
            // u8 falls through to the floating point failure below.
            if (std::floor(d) == d && d >= 0 &&
                d <= static_cast<double>(std::numeric_limits<U>::max())) {
                return static_cast<U>(d); // the page's numbers are doubles: 2.0 is 2
            }
            return fail(prefix(key) + "invalid type: floating point `" + j.dump() + "`, expected " +
                        type_name);
        }
        return fail(type_error(key, j, type_name));
    }
    Result<float> f32(const char* key) const {
        auto v = find(key);
        if (!v)
            return fail(v.error());
        if (!(*v)->is_number())
            return fail(type_error(key, **v, "f32"));
        double d = (*v)->get<double>();
        // Checked as a double before narrowing: 1e39 is finite here but exceeds the largest float,
        // about 3.4e38, and is refused. Smaller values may still lose precision in the cast.
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
            return fail(prefix(key) + "invalid value: `" + (*v)->dump() + "`, expected f32");
        }
        return static_cast<float>(d);
    }
    Result<std::shared_ptr<shell::ByteChannel>> channel(const char* key) const {
        auto v = find(key);
        if (!v)
            return fail(v.error());
        // The lookup is given the calling window along with the value. The shell's own reason is
        // appended to the usual prefix when it fails.
        auto ch = m_shell.channel(**v, m_call.window);
        if (!ch)
            return fail(prefix(key) + ch.error());
        return *ch;
    }

private:
    // Returns a pointer into the call's arguments, valid as long as the call is. A missing key, an
    // explicit null and arguments that are not an object all give the same failure, so the typed
    // readers never see null.
    Result<const json*> find(const char* key) const {
        const json& a = m_call.args;
        if (a.is_object()) {
            auto it = a.find(key);
            if (it != a.end() && !it->is_null())
                return &*it;
        }
        return fail(prefix(key) + "command " + m_call.name + " missing required key " + key);
    }
    std::string prefix(const char* key) const {
        return "invalid args `" + std::string(key) + "` for command `" + m_call.name + "`: ";
    }
    std::string type_error(const char* key, const json& got, const char* expected) const {
        // Scalars are quoted with their value, while arrays and objects are named by kind only,
        // which keeps large arguments out of the text. The string "2" sent for a u8 reads: invalid
        // type: string "2", expected u8. The last case means an object, as find has already turned
        // null away.
        std::string what = got.is_string()    ? "string " + got.dump()
                           : got.is_boolean() ? "boolean `" + got.dump() + "`"
                           : got.is_number()  ? "number `" + got.dump() + "`"
                           : got.is_array()   ? std::string("sequence")
                                              : std::string("map");
        return prefix(key) + "invalid type: " + what + ", expected " + expected;
    }
    const shell::CommandCall& m_call;
    shell::Shell& m_shell;
};

// Success without a value is answered as JSON null; a failure keeps its text.
Result<json> to_answer(Result<void> r) {
    if (!r)
        return fail(r.error());
    return json(nullptr);
}

std::string unavailable(std::string_view name) {
    return std::string(name) + " is not available in this build";
}

/// One call on its way through its command's body: the call, its argument reader and its
/// answer slot, with what the bodies reach.
struct Call {
    // These references are good only until dispatch returns, so a task must copy what it needs
    // from the call, such as its name.
    const shell::CommandCall& call;
    ArgReader args;
    shell::Reply reply;
    shell::Shell& shell;
    CommandServices& services;
    CommandBodies& bodies;

    /// A task: its arguments are already read; the body runs off the main thread and answers
    /// from there.
    void task(std::function<Result<json>()> body) {
        // The reply is copied and the body moved into the task, because this Call is gone by the
        // time the task may run. Whatever the body returns, value or failure, becomes the answer.
        services.spawn_task([body = std::move(body), r = reply]() { r.answer(body()); });
    }
    /// A task that waits on the sound server: on the blocking pool.
    void blocking_task(std::function<Result<json>()> body) {
        services.spawn_blocking([body = std::move(body), r = reply]() { r.answer(body()); });
    }
};

void open_url(Call& c) {
    auto url = c.args.string("url");
    if (!url)
        return c.reply.err(url.error());
    // The scheme is tested before the service is called, so a refused address never reaches the
    // opener.
    if (!platform::is_web_url(*url))
        return c.reply.err("only http and https addresses are opened");
    c.reply.answer(to_answer(c.services.open_url(*url)));
}

void eula_decline(Call& c) {
    log_init::plain(log_init::Level::info, "zelvora_lab", "eula: declined \u2014 exiting");
    c.shell.exit(0);
    c.reply.ok(nullptr);
}

void get_api_token(Call& c) {
    auto token = c.services.api_token();
    if (!token)
        return c.reply.err(token.error());
    c.reply.ok(*token);
}

void start_pcm_emit(Call& c) {
    auto channel = c.args.channel("channel");
    if (!channel)
        return c.reply.err(channel.error());
    auto mode = c.args.unsigned_int<std::uint8_t>("mode", "u8");
    if (!mode)
        return c.reply.err(mode.error());
    // Reading the mode as a u8 admits 0 to 255; the narrower test for 1 or 2 happens in the task,
    // before the check that a body is plugged in. The reference binds to the dispatcher's bodies,
    // not to the Call, and the channel is held by shared ownership.
    c.task([&bodies = c.bodies, ch = *channel, m = *mode]() -> Result<json> {
        if (auto e = pcm_mode_error(m))
            return fail(*e);
        if (!bodies.start_pcm_emit)
            return fail(unavailable("start_pcm_emit"));
        return to_answer(bodies.start_pcm_emit(ch, m));
    });
}

/// A stop that takes no arguments and runs as a task.
template <std::function<Result<void>()> CommandBodies::*Body> void stop_task(Call& c) {
    // The template argument selects the slot, so each instance is a plain function that fits the
    // command table. The slot is looked up when the task runs, and the name is copied because the
    // call does not last until then.
    c.task([&bodies = c.bodies, name = c.call.name]() -> Result<json> {
        auto& body = bodies.*Body;
        if (!body)
            return fail(unavailable(name));
        return to_answer(body());
    });
}

void start_system_audio(Call& c) {
    auto channel = c.args.channel("onAudio");
    if (!channel)
        return c.reply.err(channel.error());
    c.blocking_task([&bodies = c.bodies, ch = *channel]() -> Result<json> {
        if (!bodies.start_system_audio)
            return fail(unavailable("start_system_audio"));
        return to_answer(bodies.start_system_audio(ch));
    });
}

void stop_system_audio(Call& c) {
    // Runs on the dispatching thread and answers before returning, unlike the start, which goes to
    // the blocking pool.
    if (!c.bodies.stop_system_audio)
        return c.reply.err(unavailable(c.call.name));
    c.reply.answer(to_answer(c.bodies.stop_system_audio()));
}

void system_audio_status(Call& c) {
    if (!c.bodies.system_audio_status)
        return c.reply.err(unavailable(c.call.name));
    c.reply.answer(c.bodies.system_audio_status());
}

/// A query that asks the sound server: never on the main thread.
template <std::function<Result<json>()> CommandBodies::*Body> void sound_server_query(Call& c) {
    // The slot is tested at once, so an unplugged body is answered without using the pool. The
    // task then owns a copy of the function rather than a reference to the slot.
    auto& body = c.bodies.*Body;
    if (!body)
        return c.reply.err(unavailable(c.call.name));
    c.blocking_task([body]() { return body(); });
}

void start_calibration_impulse(Call& c) {
    // Arguments are read one by one and the first failure ends the call, so a page sees one bad
    // key at a time. The filled record is copied into the task and keeps the channel alive there.
    ImpulseArgs a;
    auto ch = c.args.channel("onAudio");
    if (!ch)
        return c.reply.err(ch.error());
    a.on_audio = *ch;
    auto interval = c.args.unsigned_int<std::uint32_t>("intervalMs", "u32");
    if (!interval)
        return c.reply.err(interval.error());
    auto count = c.args.unsigned_int<std::uint32_t>("count", "u32");
    if (!count)
        return c.reply.err(count.error());
    auto freq = c.args.f32("frequencyHz");
    if (!freq)
        return c.reply.err(freq.error());
    auto burst = c.args.unsigned_int<std::uint32_t>("burstDurMs", "u32");
    if (!burst)
        return c.reply.err(burst.error());
    a.interval_ms = *interval;
    a.count = *count;
    a.frequency_hz = *freq;
    a.burst_dur_ms = *burst;
    // The answer waits for the generator's thread to start its train.
    c.blocking_task([&bodies = c.bodies, a]() -> Result<json> {
        if (!bodies.start_calibration_impulse)
            return fail(unavailable("start_calibration_impulse"));
        return bodies.start_calibration_impulse(a);
    });
}

/// A menu check item's mark, set from the page.
template <std::function<Result<void>(bool)> CommandServices::*Setter> void set_check(Call& c) {
    auto on = c.args.boolean("on");
    if (!on)
        return c.reply.err(on.error());
    c.reply.answer(to_answer((c.services.*Setter)(*on)));
}

void open_controls_window(Call& c) {
    shell::Shell& sh = c.shell;
    // Opening twice is not an error: the existing panel is focused and the call succeeds, with no
    // second "controls:opened" event.
    if (sh.has_window("controls")) {
        (void)sh.focus("controls");
        return c.reply.ok(nullptr);
    }
    // The panel's address is derived from the render window's, so without that window there is
    // nothing to load.
    if (!sh.has_window("main"))
        return c.reply.err("main window not found");
    auto main_url = sh.url("main");
    if (!main_url)
        return c.reply.err(main_url.error());
    auto address = controls_address(*main_url);
    if (!address)
        return c.reply.err(address.error());
    if (auto r = sh.create_window(controls_window_def(*address)); !r)
        return c.reply.err(r.error());
    // Registered only once the window exists. The handler outlives this Call, so it holds the
    // shell's address rather than anything from the Call.
    sh.on_window_event("controls", [s = &sh](shell::WindowEvent ev) {
        if (ev == shell::WindowEvent::destroyed)
            (void)s->emit("controls:closed", nullptr);
    });
    (void)sh.emit("controls:opened", nullptr);
    c.reply.ok(nullptr);
}

void close_controls_window(Call& c) {
    // Closing a panel that is not open also succeeds. The "controls:closed" event is not sent here
    // but by the handler set at opening, when the window is destroyed, so it also covers a close
    // by the user.
    if (c.shell.has_window("controls"))
        (void)c.shell.close("controls");
    c.reply.ok(nullptr);
}

// Plain function pointers let the table be a compile-time constant; anything a command needs at
// run time comes through the Call.
struct Command {
    std::string_view name;
    void (*run)(Call&);
};

/// The host commands, in declared order: the dispatcher's one table, from which the permission
/// set's list of names comes too.
constexpr Command k_commands[] = {
    {"open_url", open_url},
    {"eula_decline", eula_decline},
    {"get_api_token", get_api_token},
    {"start_pcm_emit", start_pcm_emit},
    {"stop_pcm_emit", stop_task<&CommandBodies::stop_pcm_emit>},
    {"start_system_audio", start_system_audio},
    {"stop_system_audio", stop_system_audio},
    {"system_audio_status", system_audio_status},
    {"system_audio_diagnose", sound_server_query<&CommandBodies::system_audio_diagnose>},
    {"list_audio_input_devices", sound_server_query<&CommandBodies::list_audio_input_devices>},
    {"start_calibration_impulse", start_calibration_impulse},
    {"stop_calibration_impulse", stop_task<&CommandBodies::stop_calibration_impulse>},
    {"set_math_mode_check", set_check<&CommandServices::set_math_mode_check>},
    {"set_agent_feed_check", set_check<&CommandServices::set_agent_feed_check>},
    {"open_controls_window", open_controls_window},
    {"close_controls_window", close_controls_window},
};

} // namespace

CommandServices CommandServices::defaults() {
    CommandServices s;
    s.open_url = platform::open_url;
    // The token is asked for on each call, and a failure gains a lead-in that tells the page what
    // was missing.
    s.api_token = []() -> Result<std::string> {
        auto t = api::token::token();
        if (!t)
            return fail("no API token is available: " + t.error());
        return *t;
    };
    // The runtime is fetched when a task is posted, not when the defaults are built.
    s.spawn_task = [](std::function<void()> task) { rt::runtime().post(std::move(task)); };
    s.spawn_blocking = [](std::function<void()> task) {
        rt::runtime().post_blocking(std::move(task));
    };
    s.set_math_mode_check = menu::set_math_mode_check;
    s.set_agent_feed_check = menu::set_agent_feed_check;
    return s;
}

// The label must match the "controls" used by the open and close commands, and "main" must name
// the render window, whose presence open_controls_window checks first.
shell::WindowDef controls_window_def(std::string url) {
    shell::WindowDef def;
    def.label = "controls";
    def.url = std::move(url);
    def.title = "Zelvora Lab \u2014 Controls";
    def.width = 320;
    def.height = 920;
    def.min_width = 300;
    def.min_height = 480;
    // Beside the render window inside the screen's work area, and F11 in it works the render
    // window's full screen: the panel is there for a second screen or full-screen output.
    def.beside = "main";
    // The render window's full-screen button and the end of its info bar sit at the right of
    // its picture: the panel keeps off them (12 px margin, the 32 px button, room to aim).
    def.beside_clear = 64;
    def.fullscreen_of = "main";
    return def;
}

Result<std::string> controls_address(std::string_view main_url) {
    auto parsed = boost::urls::parse_uri(main_url);
    if (!parsed)
        return fail("the render window's address does not parse: " + std::string(main_url));
    // The parse result only views the caller's text, so an owning copy is made before editing.
    // Replacing the query leaves path and fragment alone: /view?x=1#top becomes
    // /view?window=controls#top. A relative address fails above, as parse_uri requires a scheme.
    boost::urls::url u(*parsed);
    u.set_encoded_query("window=controls");
    return std::string(u.buffer());
}

std::optional<std::string> pcm_mode_error(std::uint8_t mode) {
    if (mode == 1 || mode == 2)
        return std::nullopt;
    // std::to_string promotes the byte to int, so mode 3 prints as the digit 3 and not as a
    // character.
    return "invalid pcm mode " + std::to_string(mode) + " (expected 1 = mono, 2 = stereo)";
}

const std::vector<std::string>& host_command_names() {
    // Built once on first use, safely even if threads race to it, and kept for the rest of the
    // program, so callers may hold the reference. The order is the table's.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& c : k_commands)
            out.emplace_back(c.name);
        return out;
    }();
    return names;
}

Dispatcher::Dispatcher(shell::Shell& shell, CommandServices services)
    : m_shell(shell), m_services(std::move(services)) {}

shell::CommandHandler Dispatcher::handler() {
    // Captures the dispatcher by address, so it must not be moved or destroyed while the shell
    // holds this handler.
    return [this](const shell::CommandCall& call, shell::Reply reply) {
        return dispatch(call, std::move(reply));
    };
}

// True means the name was known, not that the command succeeded; failures travel in the reply. An
// unknown name returns false with no answer given here.
bool Dispatcher::dispatch(const shell::CommandCall& call, shell::Reply reply) {
    for (const auto& command : k_commands) {
        if (command.name == call.name) {
            // The reply is moved only after a match. The Call lives until run returns, which may
            // be before a task it started has finished.
            Call c{call, ArgReader(call, m_shell), std::move(reply), m_shell, m_services, m_bodies};
            command.run(c);
            return true;
        }
    }
    return false;
}

} // namespace zelvora_lab::app
