/*
 * Reads JSON through the library's event interface, so that nesting can be counted while the text
 * is read and the reading stopped at the limit. One reader passes the events on to the library's
 * document builder; the other drops them, and a class derived from it picks a single number out of
 * the top-level object. A handler that returns false ends the parse, and each reader notes the
 * failure for its caller to look up afterwards. Exceptions are caught around the parse and turned
 * into a failed result.
 */
#include "util/json.hpp"

#include <optional>
#include <string>

namespace zelvora_lab::util {

namespace {

using json = nlohmann::json;

// Builds the document like the library's own reader and stops at the first error or at the
// first container past the depth limit.
class DepthLimitedSax : public nlohmann::json_sax<json> {
public:
    // The builder writes into `out` as events arrive, so `out` must outlive this reader and may
    // hold half a document after a stop. `parse_json` therefore returns it only on success.
    DepthLimitedSax(json& out, std::size_t max_depth) : m_dom(out, false), m_max(max_depth) {}

    bool null() override { return m_dom.null(); }
    bool boolean(bool v) override { return m_dom.boolean(v); }
    bool number_integer(number_integer_t v) override { return m_dom.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return m_dom.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) override {
        return m_dom.number_float(v, s);
    }
    bool string(string_t& v) override { return m_dom.string(v); }
    bool binary(binary_t& v) override { return m_dom.binary(v); }
    // `enter` comes first, so a container past the limit never reaches the builder.
    bool start_object(std::size_t n) override { return enter() && m_dom.start_object(n); }
    bool key(string_t& v) override { return m_dom.key(v); }
    bool end_object() override {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t n) override { return enter() && m_dom.start_array(n); }
    bool end_array() override {
        --m_depth;
        return m_dom.end_array();
    }
    // Not passed on to the builder: the message is kept for `error`, and false ends the parse.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        m_error = ex.what();
        return false;
    }

    const std::optional<std::string>& error() const { return m_error; }

private:
    // The outermost container is level 1. With a limit of 2, `[[1]]` passes and `[[[` stops at the
    // third bracket; a limit of 0 leaves room for plain values alone.
    bool enter() {
        if (++m_depth > m_max) {
            m_error = "nesting deeper than " + std::to_string(m_max) + " levels";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> m_dom;
    std::size_t m_max;
    std::size_t m_depth = 0;
    std::optional<std::string> m_error;
};

// Reads a document and keeps nothing of it: each handler returns true to go on. `enter` and
// `leave` follow the nesting, so a derived reader can tell where a value lies.
class CheckingSax : public nlohmann::json_sax<json> {
public:
    explicit CheckingSax(std::size_t max_depth) : m_max(max_depth) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    // The library reports integers without a minus sign here and negative ones through
    // `number_integer`. The default `unsigned_value` falls back to `value`, so a derived reader
    // may override just one of them.
    bool number_unsigned(number_unsigned_t v) override { return unsigned_value(v); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    // `value` runs before `enter`, so a container is seen at the depth where it stands, not at
    // that of its contents: in `{"a":[1]}` the array is a value at depth 1, and the 1 inside it at
    // depth 2.
    bool start_object(std::size_t) override { return value() && enter(true); }
    bool key(string_t& k) override {
        on_key(k);
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return value() && enter(false); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        m_failed = true;
        return false;
    }

    bool failed() const { return m_failed; }

protected:
    /// Nesting of the value being read now: 0 for the top-level value.
    std::size_t depth() const { return m_depth; }
    bool top_is_object() const { return m_top_object; }
    virtual void on_key(const string_t&) {}
    virtual bool value() { return true; }
    virtual bool unsigned_value(number_unsigned_t) { return value(); }

private:
    // The depth is 0 here for the outermost container alone, so `m_top_object` is set once and
    // stays false for a text that is a plain value.
    bool enter(bool object) {
        if (m_depth == 0)
            m_top_object = object;
        if (++m_depth > m_max) {
            m_failed = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --m_depth;
        return true;
    }

    std::size_t m_max;
    std::size_t m_depth = 0;
    bool m_top_object = false;
    bool m_failed = false;
};

// Picks the unsigned value of one member of the top-level object.
class MemberSax final : public CheckingSax {
public:
    MemberSax(std::string_view name, std::size_t max_depth)
        : CheckingSax(max_depth), m_name(name) {}

    std::optional<std::uint64_t> found() const { return top_is_object() ? m_found : std::nullopt; }

private:
    // Keys of nested objects arrive at depth 2 or more and leave the flag untouched, even when
    // they have the same name.
    void on_key(const string_t& k) override {
        if (depth() == 1)
            m_at_member = k == m_name;
    }
    // Any other kind of value clears an earlier find, which makes the last duplicate count:
    // `{"n":1,"n":"x"}` stores 1, then none.
    bool value() override {
        take(std::nullopt);
        return true;
    }
    bool unsigned_value(number_unsigned_t v) override {
        take(v);
        return true;
    }
    // The flag falls with the first value after the key. In `{"n":{"n":5}}` the inner object is
    // taken as none at depth 1, and the 5 at depth 2 is passed over.
    void take(std::optional<std::uint64_t> v) {
        // A value directly after the member's key, before any nesting deeper than the object.
        if (depth() == 1 && m_at_member) {
            m_found = v;
            m_at_member = false;
        }
    }

    // A view, so the caller's name must stay alive until the parse is over.
    std::string_view m_name;
    bool m_at_member = false;
    std::optional<std::uint64_t> m_found;
};

bool run(std::string_view text, CheckingSax& sax) {
    try {
        // The last argument asks for strict reading: anything but white space after the value is
        // an error, so `1 2` fails.
        return json::sax_parse(text, &sax, json::input_format_t::json, true) && !sax.failed();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool json_is_valid(std::string_view text, std::size_t max_depth) {
    CheckingSax sax(max_depth);
    return run(text, sax);
}

std::optional<std::uint64_t> json_top_level_unsigned(std::string_view text, std::string_view name,
                                                     std::size_t max_depth) {
    MemberSax sax(name, max_depth);
    if (!run(text, sax))
        return std::nullopt;
    return sax.found();
}

Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
    json out;
    DepthLimitedSax sax(out, max_depth);
    bool ok = false;
    try {
        ok = json::sax_parse(text, &sax, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // The fallback text serves a parse that stopped without leaving a message.
    if (!ok || sax.error())
        return fail(sax.error().value_or("invalid JSON"));
    return out;
}

} // namespace zelvora_lab::util
