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
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        m_error = ex.what();
        return false;
    }

    const std::optional<std::string>& error() const { return m_error; }

private:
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

} // namespace

Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
    json out;
    DepthLimitedSax sax(out, max_depth);
    bool ok = false;
    try {
        ok = json::sax_parse(text, &sax, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!ok || sax.error())
        return fail(sax.error().value_or("invalid JSON"));
    return out;
}

} // namespace zelvora_lab::util
