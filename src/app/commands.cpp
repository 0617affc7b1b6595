#include "app/commands.hpp"

#include "api/token.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cmath>
#include <limits>

#include "api/token.hpp"
#include "app/menu.hpp"
#include "log/log_init.hpp"
#include "platform/opener.hpp"
#include "rt/runtime.hpp"

namespace zelvora_lab::app {

namespace {

enum class Runs { at_once, task };

/// Reads the arguments of one call; every failure names the key, the command and the reason.
class Args {
public:
    Args(const shell::CommandCall& call, shell::Shell& shell) : m_call(call), m_shell(shell) {}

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
    template <typename U> Result<U> unsigned_int(const char* key, const char* type_name) const {
        auto v = find(key);
        if (!v)
            return fail(v.error());
        const json& j = **v;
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
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
            return fail(prefix(key) + "invalid value: `" + (*v)->dump() + "`, expected f32");
        }
        return static_cast<float>(d);
    }
    Result<std::shared_ptr<shell::ByteChannel>> channel(const char* key) const {
        auto v = find(key);
        if (!v)
            return fail(v.error());
        auto ch = m_shell.channel(**v, m_call.window);
        if (!ch)
            return fail(prefix(key) + ch.error());
        return *ch;
    }

private:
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

Result<json> to_answer(Result<void> r) {
    if (!r)
        return fail(r.error());
    return json(nullptr);
}

std::string unavailable(std::string_view name) {
    return std::string(name) + " is not available in this build";
}

} // namespace

CommandServices CommandServices::defaults() {
    CommandServices s;
    s.open_url = platform::open_url;
    s.api_token = []() -> Result<std::string> {
        auto t = api::token::token();
        if (!t)
            return fail("no API token is available: " + t.error());
        return *t;
    };
    s.spawn_task = [](std::function<void()> task) { rt::runtime().post(std::move(task)); };
    s.spawn_blocking = [](std::function<void()> task) {
        rt::runtime().post_blocking(std::move(task));
    };
    s.set_math_mode_check = menu::set_math_mode_check;
    s.set_agent_feed_check = menu::set_agent_feed_check;
    return s;
}

app::WindowDef controls_window_def(std::string url) {
    app::WindowDef def;
    def.label = "controls";
    def.url = std::move(url);
    def.title = "Zelvora Lab \u2014 Controls";
    def.width = 320;
    def.height = 920;
    def.min_width = 300;
    def.min_height = 480;
    return def;
}

Result<std::string> controls_address(std::string_view main_url) {
    auto parsed = boost::urls::parse_uri(main_url);
    if (!parsed)
        return fail("the render window's address does not parse: " + std::string(main_url));
    boost::urls::url u(*parsed);
    u.set_encoded_query("window=controls");
    return std::string(u.buffer());
}

std::optional<std::string> pcm_mode_error(std::uint8_t mode) {
    if (mode == 1 || mode == 2)
        return std::nullopt;
    return "invalid pcm mode " + std::to_string(mode) + " (expected 1 = mono, 2 = stereo)";
}

Dispatcher::Dispatcher(shell::Shell& shell, CommandServices services)
    : m_shell(shell), m_services(std::move(services)) {}

shell::CommandHandler Dispatcher::handler() {
    return [this](const shell::CommandCall& call, shell::Reply reply) {
        return dispatch(call, std::move(reply));
    };
}

bool Dispatcher::dispatch(const shell::CommandCall& call, shell::Reply reply) {
    const std::string& name = call.name;
    Args args(call, m_shell);
    // A task: its arguments are already read; the body runs off the main thread and answers
    // from there.
    auto task = [&](std::function<Result<json>()> body) {
        m_services.spawn_task([body = std::move(body), reply]() { reply.answer(body()); });
    };
    // A task that waits on the sound server: on the blocking pool.
    auto blocking_task = [&](std::function<Result<json>()> body) {
        m_services.spawn_blocking([body = std::move(body), reply]() { reply.answer(body()); });
    };

    if (name == "open_url") {
        auto url = args.string("url");
        if (!url)
            return reply.err(url.error()), true;
        if (!platform::is_web_url(*url)) {
            return reply.err("only http and https addresses are opened"), true;
        }
        reply.answer(to_answer(m_services.open_url(*url)));
        return true;
    }
    if (name == "eula_decline") {
        log_init::plain(log_init::Level::info, "zelvora_lab", "eula: declined \u2014 exiting");
        m_shell.exit(0);
        reply.ok(nullptr);
        return true;
    }
    if (name == "get_api_token") {
        auto token = m_services.api_token();
        if (!token)
            return reply.err(token.error()), true;
        reply.ok(*token);
        return true;
    }
    if (name == "open_controls_window") {
        if (m_shell.has_window("controls")) {
            (void)m_shell.focus("controls");
            reply.ok(nullptr);
            return true;
        }
        if (!m_shell.has_window("main"))
            return reply.err("main window not found"), true;
        auto main_url = m_shell.url("main");
        if (!main_url)
            return reply.err(main_url.error()), true;
        auto address = controls_address(*main_url);
        if (!address)
            return reply.err(address.error()), true;
        if (auto r = m_shell.create_window(controls_window_def(*address)); !r) {
            return reply.err(r.error()), true;
        }
        shell::Shell* sh = &m_shell;
        m_shell.on_window_event("controls", [sh](shell::WindowEvent ev) {
            if (ev == shell::WindowEvent::destroyed)
                (void)sh->emit("controls:closed", nullptr);
        });
        (void)m_shell.emit("controls:opened", nullptr);
        reply.ok(nullptr);
        return true;
    }
    if (name == "close_controls_window") {
        if (m_shell.has_window("controls"))
            (void)m_shell.close("controls");
        reply.ok(nullptr);
        return true;
    }
    if (name == "set_math_mode_check" || name == "set_agent_feed_check") {
        auto on = args.boolean("on");
        if (!on)
            return reply.err(on.error()), true;
        auto& setter = name == "set_math_mode_check" ? m_services.set_math_mode_check
                                                     : m_services.set_agent_feed_check;
        reply.answer(to_answer(setter(*on)));
        return true;
    }
    if (name == "start_pcm_emit") {
        auto channel = args.channel("channel");
        if (!channel)
            return reply.err(channel.error()), true;
        auto mode = args.unsigned_int<std::uint8_t>("mode", "u8");
        if (!mode)
            return reply.err(mode.error()), true;
        task([this, ch = *channel, m = *mode]() -> Result<json> {
            if (auto e = pcm_mode_error(m))
                return fail(*e);
            if (!m_bodies.start_pcm_emit)
                return fail(unavailable("start_pcm_emit"));
            return to_answer(m_bodies.start_pcm_emit(ch, m));
        });
        return true;
    }
    if (name == "stop_pcm_emit" || name == "stop_calibration_impulse") {
        bool pcm = name == "stop_pcm_emit";
        task([this, pcm, n = name]() -> Result<json> {
            auto& body = pcm ? m_bodies.stop_pcm_emit : m_bodies.stop_calibration_impulse;
            if (!body)
                return fail(unavailable(n));
            return to_answer(body());
        });
        return true;
    }
    if (name == "start_system_audio") {
        auto channel = args.channel("onAudio");
        if (!channel)
            return reply.err(channel.error()), true;
        blocking_task([this, ch = *channel]() -> Result<json> {
            if (!m_bodies.start_system_audio)
                return fail(unavailable("start_system_audio"));
            return to_answer(m_bodies.start_system_audio(ch));
        });
        return true;
    }
    if (name == "start_calibration_impulse") {
        ImpulseArgs a;
        auto ch = args.channel("onAudio");
        if (!ch)
            return reply.err(ch.error()), true;
        a.on_audio = *ch;
        auto interval = args.unsigned_int<std::uint32_t>("intervalMs", "u32");
        if (!interval)
            return reply.err(interval.error()), true;
        auto count = args.unsigned_int<std::uint32_t>("count", "u32");
        if (!count)
            return reply.err(count.error()), true;
        auto freq = args.f32("frequencyHz");
        if (!freq)
            return reply.err(freq.error()), true;
        auto burst = args.unsigned_int<std::uint32_t>("burstDurMs", "u32");
        if (!burst)
            return reply.err(burst.error()), true;
        a.interval_ms = *interval;
        a.count = *count;
        a.frequency_hz = *freq;
        a.burst_dur_ms = *burst;
        // The answer waits for the generator's thread to start its train.
        blocking_task([this, a]() -> Result<json> {
            if (!m_bodies.start_calibration_impulse)
                return fail(unavailable("start_calibration_impulse"));
            return m_bodies.start_calibration_impulse(a);
        });
        return true;
    }
    if (name == "stop_system_audio") {
        if (!m_bodies.stop_system_audio)
            return reply.err(unavailable(name)), true;
        reply.answer(to_answer(m_bodies.stop_system_audio()));
        return true;
    }
    if (name == "system_audio_status" || name == "system_audio_diagnose" ||
        name == "list_audio_input_devices") {
        auto& body = name == "system_audio_status"     ? m_bodies.system_audio_status
                     : name == "system_audio_diagnose" ? m_bodies.system_audio_diagnose
                                                       : m_bodies.list_audio_input_devices;
        if (!body)
            return reply.err(unavailable(name)), true;
        if (name == "system_audio_status") {
            reply.answer(body());
            return true;
        }
        // The diagnosis and the listing ask the sound server: never on the main thread.
        blocking_task([body]() { return body(); });
        return true;
    }
    return false;
}

} // namespace zelvora_lab::app
