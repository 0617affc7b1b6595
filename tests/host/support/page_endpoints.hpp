#pragma once
// A started page server with the store and agreement endpoints installed, and calls that carry
// the token.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/eula.hpp"
#include "api/store.hpp"
#include "support/http_client.hpp"
#include "support/server_fixture.hpp"

namespace zl_test {

class PageEndpoints : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        zelvora_lab::api::store::register_routes();
        zelvora_lab::api::eula::register_routes();
    }
    std::optional<HttpReply> call(std::string_view method, std::string_view target,
                                  std::string_view body = "") {
        return fetch(port(), request_text(method, target, auth(), body));
    }
    /// The body of GET /api/store?key=<key>.
    std::string get_value(std::string_view key) {
        auto r = call("GET", "/api/store?key=" + std::string(key));
        EXPECT_TRUE(r);
        return r ? r->body() : "";
    }
    std::filesystem::path store() const { return home() / ".zelvora-lab" / "store"; }
    std::filesystem::path record() const {
        return home() / ".zelvora-lab" / "eula" / "accepted.json";
    }
};

} // namespace zl_test
