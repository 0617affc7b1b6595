// GET /api/data-folder over the real gateway: a data folder that can be written answers so and
// keeps no trace of the check; one that cannot names its path and the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "api/data_folder.hpp"
#include "support/page_endpoints.hpp"

using namespace zl_test;
namespace fs = std::filesystem;

namespace {

class DataFolderRoute : public PageEndpoints {
protected:
    void SetUp() override {
        PageEndpoints::SetUp();
        zelvora_lab::api::data_folder::register_routes();
        m_token = auth();
    }
    fs::path data() const { return home() / ".zelvora-lab"; }
    // The token is read from the discovery file, which the tests take away with its folder.
    std::string status() {
        auto r = fetch(port(), request_text("GET", "/api/data-folder", m_token));
        EXPECT_TRUE(r);
        if (!r)
            return "";
        EXPECT_EQ(r->result_int(), 200);
        EXPECT_EQ((*r)["Content-Type"], "application/json; charset=utf-8");
        return r->body();
    }
    std::string m_token;
};

} // namespace

TEST_F(DataFolderRoute, AFolderThatCanBeWrittenIsMadeWhenMissingAndKeepsNoTraceOfTheCheck) {
    fs::remove_all(data());
    EXPECT_EQ(status(), R"({"path":")" + data().string() + R"(","writable":true})");
    struct stat st {};
    ASSERT_EQ(::stat(data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const auto& e : fs::directory_iterator(data()))
        EXPECT_EQ(e.path().filename(), "api-port.json") << "only the republished discovery file";
}

TEST_F(DataFolderRoute, AFolderThatCannotBeWrittenNamesItsPathAndTheReason) {
    fs::remove_all(data());
    write_file(data(), "a file in the folder's place");
    EXPECT_EQ(status(), R"({"error":"Not a directory","path":")" + data().string() +
                            R"(","writable":false})");
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(status(),
              R"({"error":"could not resolve user home directory","path":null,"writable":false})");
}
