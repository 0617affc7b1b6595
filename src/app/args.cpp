/*
 * Turns the argument list and environment into either a settings record or a text to print with an
 * exit code. Arguments first pass a strict check of their own, are then reshaped for CLI11 and
 * parsed, and last the options left out are filled from the environment or from defaults. For each
 * option the command line wins over the environment, and the environment over the default. Errors
 * at any of these stages come out in one report format with exit code 2.
 */
#include "app/args.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "util/result.hpp"
#include "zelvora_lab/version.hpp"

namespace zelvora_lab::app {

namespace {

constexpr const char* k_short_about = "Zelvora Lab — audio-reactive fractal art studio";
constexpr const char* k_long_about =
    "Zelvora Lab — audio-reactive fractal art studio\n"
    "\n"
    "Headless calibration (command line introduced with release 3.0):\n"
    "The default invocation `zelvora-lab` with no arguments is unchanged: it boots the\n"
    "application normally with its visible window. `--headless` activates the unattended\n"
    "calibration mode for agent automation: a calibration sweep runs by itself, its results\n"
    "are written to a known path (~/.zelvora-lab/calibration/), and the process exits on\n"
    "completion or on timeout.";

constexpr const char* k_help_headless =
    "Runs the headless calibration run: the page starts a calibration sweep by itself through "
    "the query \"?calibration=sweep&autorun=1\"; the process exits when the sweep completes, "
    "which the page signals with the event \"calibration-sweep-complete\", or after the "
    "timeout, whichever comes first";
constexpr const char* k_help_clicks =
    "Click count per sweep config in --headless mode. Default 5 for a fast CI smoke run (about 4 "
    "minutes for a 4×4×3 matrix); raise for more statistically robust drift detection at the "
    "cost of CI time";
constexpr const char* k_help_mode =
    "The measurement path of the automatic sweep: \"mic-path\" tests the page's audio pipeline "
    "alone; \"system-path\" exercises the full pipeline through the native impulse generator";
constexpr const char* k_help_matrix =
    "Sweep matrix shape. \"default\" = full 4×4×3 = 48 configs (interactive); \"quick\" = 1 "
    "config for CI smoke (~5 seconds)";
constexpr const char* k_help_timeout =
    "The headless run's timeout in seconds: if the page has not sent the completion event by "
    "then, the process exits with code 1 and a timeout error";

// Defaults of the numeric options, kept as text and parsed like any other value.
const std::string& default_clicks_text() {
    static const std::string text = "5";
    return text;
}
const std::string& default_timeout_text() {
    static const std::string text = "300";
    return text;
}

// A decimal integer in the range of T, with one optional leading "+" ("+5" is 5).
template <typename T> std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    // The digit test refuses what is left of "++5", as well as "-1", " 5" and "0x10". Leading
    // zeros are fine: "007" is 7.
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    T value{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for T is reported through ec: 4294967296 fails for a 32-bit T, while
    // 4294967295 passes.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An empty result means valid, which is the convention CLI11 expects of a validator function.
// resolve relies on it too when it checks environment values.
template <typename T> std::string check_unsigned(const std::string& text) {
    if (parse_unsigned<T>(text))
        return {};
    return "invalid value '" + text + "': expected a decimal integer from 0 to " +
           std::to_string(std::numeric_limits<T>::max());
}

// Gives, for example, " [env: CALIBRATION_CLICKS] [default: 5]". A null default leaves the second
// part out, as for the flag.
std::string env_note(const char* name, const char* default_text) {
    std::string s = std::string(" [env: ") + name + "]";
    if (default_text)
        s += std::string(" [default: ") + default_text + "]";
    return s;
}

// Matches the bare option name alone, so "--calibration-mode=x" is not a match. A new option that
// takes a value must be added here, or the hyphen check and the empty-value handling will pass it
// by.
bool is_value_option(std::string_view a) {
    return a == "--calibration-clicks" || a == "--calibration-mode" ||
           a == "--calibration-matrix" || a == "--headless-timeout-sec";
}

// Formats a parse error as the parser's standard report: the error, a usage line, a pointer to
// --help.
std::string report(const std::string& program, const std::string& error) {
    return "error: " + error + "\n\nUsage: " + program +
           " [OPTIONS]\n\nFor more information, try '--help'.\n";
}

// "/usr/bin/zelvora-lab" gives "zelvora-lab". The fixed name also covers a path that ends in a
// slash, where nothing is left after the last one.
std::string program_name(const std::vector<std::string>& argv) {
    if (argv.empty())
        return "zelvora-lab";
    const std::string& path = argv.front();
    auto slash = path.rfind('/');
    std::string program = slash == std::string::npos ? path : path.substr(slash + 1);
    return program.empty() ? "zelvora-lab" : program;
}

// The options as the parser knows them, and the texts their values land in.
struct Options {
    bool headless_flag = false;
    std::string clicks_text, mode_text, matrix_text, timeout_text;
    CLI::Option* headless = nullptr;
    CLI::Option* clicks = nullptr;
    CLI::Option* mode = nullptr;
    CLI::Option* matrix = nullptr;
    CLI::Option* timeout = nullptr;
};

void add_options(CLI::App& cli, Options& o) {
    // CLI11 starts out with "-h,--help" as one flag. Redefining it as "-h" alone has to come
    // first, because it frees "--help" for the longer help on the next line.
    cli.set_help_flag("-h", "Print help (see more with '--help')");
    cli.set_help_all_flag("--help", "Print help");
    cli.set_version_flag("-V,--version", std::string(k_program_name) + " " + k_version,
                         "Print version");
    // Under the Throw policy a repeated option is an error, so no value silently overrides
    // another.
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    cli.allow_extras(false);
    cli.positionals_at_end(false);

    o.headless = cli.add_flag("--headless", o.headless_flag,
                              std::string(k_help_headless) + env_note("HEADLESS", nullptr));
    o.headless->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    o.clicks = cli.add_option("--calibration-clicks", o.clicks_text,
                              std::string(k_help_clicks) + env_note("CALIBRATION_CLICKS", "5"))
                   ->check(CLI::Validator(check_unsigned<std::uint32_t>, "UINT32"))
                   ->type_name("<CALIBRATION_CLICKS>");
    o.mode = cli.add_option("--calibration-mode", o.mode_text,
                            std::string(k_help_mode) + env_note("CALIBRATION_MODE", "system-path"))
                 ->type_name("<CALIBRATION_MODE>");
    o.matrix =
        cli.add_option("--calibration-matrix", o.matrix_text,
                       std::string(k_help_matrix) + env_note("CALIBRATION_MATRIX", "default"))
            ->type_name("<CALIBRATION_MATRIX>");
    o.timeout =
        cli.add_option("--headless-timeout-sec", o.timeout_text,
                       std::string(k_help_timeout) + env_note("HEADLESS_TIMEOUT_SEC", "300"))
            ->check(CLI::Validator(check_unsigned<std::uint64_t>, "UINT64"))
            ->type_name("<HEADLESS_TIMEOUT_SEC>");
    for (auto* opt : {o.clicks, o.mode, o.matrix, o.timeout}) {
        opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        // Each of these options takes exactly one value, so a second word after it is not absorbed
        // as another value.
        opt->expected(1);
    }
}

// Stricter than the parser's defaults: a value option never takes a value that begins with a
// hyphen (that is the next option), and the flag takes no value at all. The error, or nullopt.
std::optional<std::string> strict_value_error(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--")
            break;
        // The prefix "--headless=" is 11 characters long, so substr(11) is the value being
        // refused. "--headless=true" reports 'true'.
        if (a.rfind("--headless=", 0) == 0)
            return "unexpected value '" + a.substr(11) +
                   "' for '--headless': the flag takes no value";
        const bool value_option = is_value_option(a);
        // An empty next argument is accepted as an empty value, and testing for it first keeps
        // index 0 from being read on an empty string.
        if (value_option && i + 1 < argv.size() && !argv[i + 1].empty() && argv[i + 1][0] == '-') {
            return "a value is required for '" + a + "' but none was supplied (found '" +
                   argv[i + 1] + "')";
        }
        if (value_option)
            ++i;
    }
    return std::nullopt;
}

// The arguments as the parser takes them (reversed, without the program path). "--option="
// with nothing after the "=" gives the empty value. The parser would read it as the bare option
// and take the next argument as its value; handed over as the option and an empty argument, it
// keeps the empty text.
std::vector<std::string> parser_arguments(const std::vector<std::string>& argv) {
    std::vector<std::string> rest;
    bool options_done = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // After "--" nothing is an option any more, so later arguments are passed on as they are
        // even if they look like "--calibration-mode=".
        options_done = options_done || a == "--";
        const std::string name = a.ends_with('=') ? a.substr(0, a.size() - 1) : std::string();
        if (!options_done && is_value_option(name)) {
            rest.push_back(name);
            // The empty string right after the name is the option's value: "--calibration-mode="
            // becomes "--calibration-mode" followed by "". The reversal at the end keeps the two
            // next to each other.
            rest.emplace_back();
        } else {
            rest.push_back(a);
        }
    }
    std::reverse(rest.begin(), rest.end()); // CLI11 takes the arguments reversed
    return rest;
}

// Environment fallbacks for the options the command line left out, checked exactly as
// command-line values would be; then the record. The error, or the options to run with.
Result<Args> resolve(Options& o, const EnvLookup& env) {
    // Fills one option's text and returns an error or nullopt. The check is a parameter because
    // the numeric options need a range test while the two text options accept any value.
    auto fallback = [&](CLI::Option* opt, std::string& text, const char* name,
                        const std::string& def, auto check) -> std::optional<std::string> {
        // An option given on the command line ends the lookup at once, so a bad environment value
        // behind it goes unnoticed: with "--calibration-clicks 7", CALIBRATION_CLICKS=abc causes
        // no error.
        if (opt->count() > 0)
            return std::nullopt;
        // A variable that is set but empty counts as given. It fails the number check for clicks
        // and timeout, and becomes an empty text for mode and matrix.
        if (auto v = env(name)) {
            if (std::string e = check(*v); !e.empty()) {
                return e + " (from the environment variable " + name + ")";
            }
            text = *v;
        } else {
            text = def;
        }
        return std::nullopt;
    };
    auto any = [](const std::string&) { return std::string(); };
    Args args;
    std::optional<std::string> error;
    if (o.headless->count() > 0) {
        args.headless = true;
    } else if (auto v = env("HEADLESS")) {
        // Just these two exact spellings are accepted, so "1", "TRUE" and an empty value are
        // errors. With the variable unset, args.headless keeps its initial value.
        if (*v == "true") {
            args.headless = true;
        } else if (*v == "false") {
            args.headless = false;
        } else {
            error = "invalid value '" + *v +
                    "' for the environment variable HEADLESS: expected 'true' or 'false'";
        }
    }
    // Each step is skipped once an error is set, so the report names the first problem and not the
    // last.
    if (!error)
        error = fallback(o.clicks, o.clicks_text, "CALIBRATION_CLICKS", default_clicks_text(),
                         check_unsigned<std::uint32_t>);
    if (!error)
        error = fallback(o.mode, o.mode_text, "CALIBRATION_MODE", "system-path", any);
    if (!error)
        error = fallback(o.matrix, o.matrix_text, "CALIBRATION_MATRIX", "default", any);
    if (!error)
        error = fallback(o.timeout, o.timeout_text, "HEADLESS_TIMEOUT_SEC", default_timeout_text(),
                         check_unsigned<std::uint64_t>);
    if (error)
        return fail(*error);
    // Dereferencing without a test is valid because each numeric text has passed check_unsigned,
    // on the command line or from the environment, or is a built-in default that parses.
    args.calibration_clicks = *parse_unsigned<std::uint32_t>(o.clicks_text);
    args.calibration_mode = o.mode_text;
    args.calibration_matrix = o.matrix_text;
    args.headless_timeout_sec = *parse_unsigned<std::uint64_t>(o.timeout_text);
    return args;
}

} // namespace

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

// Nothing is printed and the process is not ended here; the caller gets the texts and the exit
// code. Only a run that passes every stage sets outcome.args, so a help or version request leaves
// it unset.
ParseOutcome parse_args(const std::vector<std::string>& argv, const EnvLookup& env) {
    const std::string program = program_name(argv);
    CLI::App cli{k_short_about, program};
    Options options;
    add_options(cli, options);

    ParseOutcome outcome;
    if (auto e = strict_value_error(argv)) {
        outcome.exit_code = 2;
        outcome.err = report(program, *e);
        return outcome;
    }
    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must stand before the general one. Otherwise "-h" would come out as an error with
    // code 2.
    try {
        cli.parse(parser_arguments(argv));
    } catch (const CLI::CallForHelp&) {
        outcome.out = cli.help();
        return outcome;
    } catch (const CLI::CallForAllHelp&) {
        // The long description replaces the short one just before the help is rendered, so
        // "--help" shows it and "-h" keeps the single line.
        cli.description(k_long_about);
        outcome.out = cli.help();
        return outcome;
    } catch (const CLI::CallForVersion&) {
        outcome.out = std::string(k_program_name) + " " + k_version + "\n";
        return outcome;
    } catch (const CLI::ParseError& e) {
        outcome.exit_code = 2;
        outcome.err = report(program, e.what());
        return outcome;
    }
    // Has to follow a successful parse, because the choice of fallbacks depends on how often the
    // parser saw each option.
    auto args = resolve(options, env);
    if (!args) {
        outcome.exit_code = 2;
        outcome.err = report(program, args.error());
        return outcome;
    }
    outcome.args = std::move(*args);
    return outcome;
}

} // namespace zelvora_lab::app
