/*
 * Checks the JSON log format, the filter directives and the logger that combines them. A Record
 * holds a level, a target and fields; format_event turns it into one line of JSON, while a Logger
 * first asks its Filter and then writes to a descriptor. The format tests parse that line back,
 * and the logger tests read it from a pipe whose write end must be closed before the reader sees
 * the end. The last test installs the process-wide logger, which can happen only once per process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "log/log_init.hpp"

using namespace zelvora_lab::log_init;
using nlohmann::json;

namespace {

// Formats one record and parses the line back.
json line_of(Level level, std::string_view target, std::vector<Field> fields) {
    // The first newline must also be the last character, so a newline inside a value has to be
    // escaped. The parse then throws if the rest is not valid JSON.
    std::string out;
    EXPECT_TRUE(ZelvJson::format_event(Record{level, target, fields}, out));
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
    return json::parse(out.substr(0, out.size() - 1));
}

// A logger writing into a pipe; `drain` returns what it wrote.
struct PipeLogger {
    // The ends are public because a test may run its own reader; one that closes the write end
    // must set it to -1, or the destructor closes that number again.
    int fds[2];
    std::unique_ptr<Logger> logger;
    // The filter text must be valid, since the parse result is dereferenced without a check.
    explicit PipeLogger(const char* filter) {
        EXPECT_EQ(pipe(fds), 0);
        logger = std::make_unique<Logger>(*Filter::parse(filter), fds[1]);
    }
    ~PipeLogger() {
        close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    std::string drain() {
        // Read returns 0 only once no write end is open, so closing comes first and nothing can be
        // logged afterwards. Until then the output waits in the pipe, so drain suits only small
        // amounts; a full pipe would block the logger.
        close(fds[1]);
        fds[1] = -1;
        std::string s;
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

} // namespace

TEST(LogLine, KeysOrderAndShape) {
    std::string out;
    // The fields are given out of order to show that the output sorts them, and the message field
    // moves out of them into msg.
    std::vector<Field> f = {{"message", "hello"}, {"b", 1}, {"a", true}};
    ASSERT_TRUE(ZelvJson::format_event(Record{Level::warn, "api::files", f}, out));
    // compact, sorted keys
    ASSERT_EQ(
        out.rfind("{\"fields\":{\"a\":true,\"b\":1},\"level\":\"warn\",\"module\":\"api.files\","
                  "\"msg\":\"hello\",\"side\":\"host\",\"ts\":\"",
                  0),
        0u)
        << out;
    auto j = json::parse(out);
    std::string ts = j["ts"];
    // The 24 characters are 10 for the date, T, 8 for the time, a dot, 3 for milliseconds and Z,
    // which puts T at index 10 and the dot at 19.
    ASSERT_EQ(ts.size(), 24u) << ts;
    EXPECT_EQ(ts[10], 'T');
    EXPECT_EQ(ts[19], '.');
    EXPECT_EQ(ts.back(), 'Z');
}

TEST(LogLine, ValueTable) {
    struct Case {
        const char* name;
        Value value;
        json expect;          // in fields
        std::string msg_text; // when the field is "message"
    };
    // Floats switch to exponent form at 1e16 and for very small values: 0.00001 stays plain while
    // 1.5e-7 does not. NaN and the infinities have no JSON number, so they become strings, as do
    // the 128-bit integers.
    const std::vector<Case> cases = {
        {"i64", Value(std::int64_t{-42}), -42, "-42"},
        {"u64", Value(std::uint64_t{18446744073709551615ull}), 18446744073709551615ull,
         "18446744073709551615"},
        {"float integral", Value(2.0), 2.0, "2.0"},
        {"float small", Value(0.00001), 0.00001, "0.00001"},
        {"float below plain", Value(1.5e-7), 1.5e-7, "1.5e-7"},
        {"float big", Value(1e16), 1e16, "1e16"},
        {"float under big", Value(9999999999999998.0), 9999999999999998.0, "9999999999999998.0"},
        {"float shortest", Value(0.1), 0.1, "0.1"},
        {"float negative", Value(-3.25), -3.25, "-3.25"},
        {"float zero", Value(0.0), 0.0, "0.0"},
        {"nan", Value(std::nan("")), "NaN", "NaN"},
        {"inf", Value(HUGE_VAL), "inf", "inf"},
        {"-inf", Value(-HUGE_VAL), "-inf", "-inf"},
        {"bool", Value(false), false, "false"},
        {"text", Value(std::string("a\"b\\c\x01")), "a\"b\\c\x01", "a\"b\\c\x01"},
        {"i128 min", Value(static_cast<int128>(static_cast<uint128>(1) << 127)),
         "-170141183460469231731687303715884105728", "-170141183460469231731687303715884105728"},
        {"u128", Value(~static_cast<uint128>(0)), "340282366920938463463374607431768211455",
         "340282366920938463463374607431768211455"},
        {"bytes", Value(ByteString{{0, 171, 255}}), "[00 ab ff]", "[00 ab ff]"},
        {"error", Value(ErrorText{"disk full"}), "disk full", "disk full"},
        {"debug", Value(DebugText{"Point { x: 1 }"}), "Point { x: 1 }", "Point { x: 1 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto j = line_of(Level::info, "m", {Field("v", c.value)});
        EXPECT_EQ(j["fields"]["v"], c.expect);
        // The same value as the message must become plain text in msg and leave the fields empty.
        auto m = line_of(Level::info, "m", {Field("message", c.value)});
        EXPECT_EQ(m["msg"], c.msg_text);
        EXPECT_EQ(m["fields"], json::object());
    }
    // the exact number text, not only its value
    std::string out;
    // The comparisons above treat 2.0 and 2 as equal numbers, so only the raw text shows that the
    // decimal point and the exponent form survive.
    std::vector<Field> f = {{"x", 2.0}, {"y", 1e16}, {"z", 1.5e-7}};
    ZelvJson::format_event(Record{Level::info, "m", f}, out);
    EXPECT_NE(out.find("{\"x\":2.0,\"y\":1e16,\"z\":1.5e-7}"), std::string::npos) << out;
}

TEST(LogLine, FieldsMessageAndModuleRules) {
    auto j = line_of(Level::debug, "a::b::c", {{"k", 1}, {"k", 2}});
    EXPECT_EQ(j["module"], "a.b.c");
    EXPECT_EQ(j["msg"], "");
    EXPECT_EQ(j["fields"], json({{"k", 2}})) << "a later field replaces the earlier";
    auto empty = line_of(Level::info, "m", {{"message", "x"}});
    EXPECT_EQ(empty["fields"], json::object());
    auto lf = line_of(Level::info, "m", {{"message", "two\nlines"}});
    EXPECT_EQ(lf["msg"], "two\nlines");
    // Pairs of colons are replaced from the left: the first two become a dot and the third stays.
    auto tricky = line_of(Level::info, "a:::b", {});
    EXPECT_EQ(tricky["module"], "a.:b");
}

TEST(LogLine, InvalidUtf8StillOneValidLine) {
    std::string out;
    // Each byte that cannot belong to a valid sequence becomes one U+FFFD. The bytes ed a0 80
    // would encode a surrogate, which UTF-8 forbids, so they give three; the valid three-byte
    // character at the end of the path is kept.
    std::vector<Field> f = {{"message", std::string("bad \xff\xfe end \xc3")},
                            {"path", std::string("\xed\xa0\x80/ok/\xe2\x82\xac")}};
    ASSERT_TRUE(ZelvJson::format_event(Record{Level::info, "m", f}, out));
    auto j = json::parse(out); // throws on invalid UTF-8
    EXPECT_EQ(j["msg"], "bad \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
    EXPECT_EQ(j["fields"]["path"], "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD/ok/\xe2\x82\xac");
}

TEST(LogFilter, DirectiveTable) {
    // The more specific target wins: with api=trace and api.store=error, a warning from api.store
    // is dropped although api admits it. A target without a level admits even trace, level names
    // ignore case, and spaces around the parts are ignored.
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        bool admitted;
    } cases[] = {
        {"info,zelvora_lab=debug", Level::info, "api.files", true},
        {"info,zelvora_lab=debug", Level::debug, "api.store", false},
        {"info,zelvora_lab=debug", Level::debug, "zelvora_lab::api", true},
        {"info,zelvora_lab=debug", Level::trace, "zelvora_lab::api", false},
        {"info,zelvora_lab=debug", Level::debug, "WebKit", false},
        {"warn,api=trace,api.store=error", Level::trace, "api.files", true},
        {"warn,api=trace,api.store=error", Level::warn, "api.store", false},
        {"warn,api=trace,api.store=error", Level::info, "audio.spectrum", false},
        {"api.store=off", Level::error, "api.store", false},
        {"api.store=off", Level::error, "other", true}, // no bare level: errors only
        {"", Level::warn, "anything", false},
        {"", Level::error, "anything", true},
        {"DEBUG", Level::debug, "x", true},
        {" info , static_server = trace ", Level::trace, "static_server", true},
        {"zelvora_lab", Level::trace, "zelvora_lab::x", true},
    };
    for (const auto& c : cases) {
        auto f = Filter::parse(c.filter);
        ASSERT_TRUE(f) << c.filter;
        EXPECT_EQ(f->enabled(c.level, c.target), c.admitted) << c.filter << " " << c.target;
    }
    // An unknown level, an empty target, a space inside a target and a second equals sign each
    // make the whole filter invalid.
    for (const char* bad : {"a=loud", "=info", "a b=info", "x=info=debug"}) {
        EXPECT_FALSE(Filter::parse(bad)) << bad;
    }
    // The result is the most detailed level of any directive, so debug wins here although the
    // default for other targets is info.
    EXPECT_EQ(Filter::parse("info,zelvora_lab=debug")->most_verbose(), Level::debug);
}

TEST(LogSink, DefaultFilterEventsAndPlainRecords) {
    PipeLogger p("info,zelvora_lab=debug");
    std::vector<Field> info_f = {{"message", "api: read"}};
    p.logger->write_event(Record{Level::info, "api.files", info_f});
    std::vector<Field> dbg_f = {{"message", "dropped"}};
    p.logger->write_event(Record{Level::debug, "api.store", dbg_f});
    // The zelvora_lab directive admits this debug record, while the Gtk one below falls under the
    // plain info level and is dropped.
    p.logger->write_plain(Level::debug, "zelvora_lab::api", "plain 7",
                          PlainOrigin{"zelvora_lab::api", "src/api/api.cpp", 42});
    p.logger->write_plain(Level::debug, "Gtk", "dropped", PlainOrigin{});
    auto text = p.drain();
    std::vector<json> lines;
    size_t start = 0;
    // Each line is parsed on its own, so two records run together without a newline would make the
    // parse throw.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(json::parse(text.substr(start, nl - start)));
    }
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0]["module"], "api.files");
    // A plain record gets the fixed module name log; its real target and source position are found
    // in the log fields instead.
    EXPECT_EQ(lines[1]["module"], "log");
    EXPECT_EQ(lines[1]["msg"], "plain 7");
    EXPECT_EQ(lines[1]["level"], "debug");
    std::vector<std::string> keys;
    // The parsed object iterates in key order whatever the order in the text, so this checks which
    // keys exist and not how they were written.
    for (auto& [k, v] : lines[1]["fields"].items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"log.file", "log.line", "log.module_path", "log.target"}));
    EXPECT_TRUE(lines[1]["fields"]["log.line"].is_number_integer());
    EXPECT_EQ(lines[1]["fields"]["log.target"], "zelvora_lab::api");
}

TEST(LogSink, ConcurrentThreadsNeverInterleave) {
    PipeLogger p("trace");
    constexpr int k_threads = 8, k_lines = 400;
    std::string drained;
    // The messages alone come to 1.2 million bytes, far more than a pipe normally holds. Without a
    // reader running alongside, the writers would block and their joins would never return.
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(p.fds[0], buf, sizeof buf)) > 0)
            drained.append(buf, static_cast<size_t>(n));
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own letter and length, from 200 to 550 characters, so a line
            // mixed from two threads fails to parse or does not match its thread number.
            std::string payload(200 + t * 50, static_cast<char>('a' + t));
            for (int i = 0; i < k_lines; ++i) {
                std::vector<Field> f = {{"message", payload}, {"thread", t}, {"i", i}};
                p.logger->write_event(Record{Level::info, "bench", f});
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // The order matters: closing before the writers have finished would lose lines, and joining
    // the reader before closing would wait forever for the end of the pipe.
    close(p.fds[1]);
    p.fds[1] = -1;
    reader.join();
    int count = 0;
    size_t start = 0;
    for (size_t nl; (nl = drained.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto j = json::parse(drained.substr(start, nl - start));
        int t = j["fields"]["thread"];
        EXPECT_EQ(j["msg"], std::string(200 + t * 50, static_cast<char>('a' + t)));
        ++count;
    }
    // The total of 8 * 400 = 3200 lines also catches records that were lost without damaging any
    // other.
    EXPECT_EQ(count, k_threads * k_lines);
}

TEST(LogInit, SecondInitIsRefused) {
    int devnull = ::open("/dev/null", O_WRONLY);
    // This passes only if nothing in the process has installed a logger before. The descriptor is
    // left open because the installed logger outlives the test.
    ASSERT_TRUE(init_with(std::nullopt, devnull));
    auto again = init_with(std::string("debug"), devnull);
    ASSERT_FALSE(again);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(again.error().rfind("failed to set global default subscriber", 0), 0u);
}
