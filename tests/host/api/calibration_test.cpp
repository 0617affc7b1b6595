// POST /api/calibration/save over the real gateway and loopback sockets: the file-name rule, the
// folder under HOME, bodies stored byte for byte, and failures that leave no partial file.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "api/calibration.hpp"
#include "support/page_endpoints.hpp"
#include "util/safe_filename.hpp"

using namespace zl_test;
namespace fs = std::filesystem;

namespace {

// Sends saves to a running server and then looks at the disk under the test's HOME to see what
// each one left behind. The name rule is first checked alone as a plain function, then through the
// route, where a refused name must come back as a 400 with the rule's reason. The remaining tests
// make the steps after the name check fail in turn: finding HOME, creating the folder, and putting
// the finished file in place. The calibration folder does not exist until a save needs it, and
// some tests depend on that.
class CalibrationSave : public PageEndpoints {
protected:
    void SetUp() override {
        PageEndpoints::SetUp();
        zelvora_lab::api::calibration::register_routes();
    }
    fs::path folder() const { return home() / ".zelvora-lab" / "calibration"; }
    // The query is appended exactly as given, question mark and percent escapes included, so each
    // case decides its own encoding.
    std::optional<HttpReply> save(std::string_view query, std::string_view body) {
        return call("POST", "/api/calibration/save" + std::string(query), body);
    }
    // Needs an existing folder, since the iterator throws on a missing one. A set is used because
    // directories are read in no fixed order.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(folder()))
            names.insert(e.path().filename().string());
        return names;
    }
};

} // namespace

// The first broken rule gives the reason, in the order empty, length, leading dot, characters,
// double dot. So 129 slashes are too long rather than badly spelled, ".." is hidden, and "a/..md"
// fails on its slash before its dots are looked at.
TEST(SafeFilename, RulesInOrder) {
    using zelvora_lab::util::check_safe_filename;
    const std::string too_long = "filename too long (>128 chars)";
    const std::string hidden = "filename starts with '.' (hidden files disallowed)";
    const std::string bad_char =
        "filename contains disallowed character (allowed: A-Z a-z 0-9 . _ -)";
    const std::string dots = "filename contains '..'";
    struct Case {
        // A std::string, so that a name can hold a zero byte: built with length 3 it keeps all of
        // "a\0b", where a C string would end after the a and pass.
        std::string name;
        std::optional<std::string> reason;
    } cases[] = {
        {"", "filename is empty"},
        {std::string(129, 'a'), too_long},
        {std::string(129, '/'), too_long},
        {std::string(128, 'a'), std::nullopt},
        {".", hidden},
        {"..", hidden},
        {"../x", hidden},
        {"a/b", bad_char},
        {"a b.md", bad_char},
        {"\xc3\xa4.md", bad_char},
        {std::string("a\0b", 3), bad_char},
        {"a..md", dots},
        {"a/..md", bad_char},
        {"sweep-2026-05-18T09-30-00-123Z-summary.md", std::nullopt},
        {"A-z_0.9", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_safe_filename(c.name), c.reason) << c.name;
}

TEST_F(CalibrationSave, WritesTheBodyAndAnswersThePath) {
    const std::string name = "sweep-2026-05-18T09-30-00-123Z-01.jsonl";
    const std::string body = "{\"config\":{}}\n{\"idx\":0}\n\xff\x00 raw";
    auto r = save("?filename=" + name, std::string(body.data(), body.size() + 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 200) << r->body();
    EXPECT_EQ(r->body(), (folder() / name).string());
    EXPECT_TRUE(r->body().ends_with("/.zelvora-lab/calibration/" + name));
    EXPECT_EQ((*r)[boost::beast::http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(read_file(folder() / name), body);

    // The second body is shorter than the first, so a write over the old file that did not cut it
    // would leave a tail.
    ASSERT_EQ(save("?filename=" + name, "second")->result_int(), 200);
    EXPECT_EQ(read_file(folder() / name), "second") << "a second save replaces the file";
    ASSERT_EQ(save("?filename=empty.md", "")->result_int(), 200);
    EXPECT_EQ(read_file(folder() / "empty.md"), "");
    // The whole folder is compared, so any leftover from the three saves would show up as an extra
    // name.
    EXPECT_EQ(listing(), (std::set<std::string>{name, "empty.md"})) << "no temporary file stays";
    // Mode 0644: everyone may read the file and only its owner may write it.
    EXPECT_EQ(fs::status(folder() / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

// A filename that is present but empty is an unsafe name, not a missing parameter, so the two get
// different replies.
TEST_F(CalibrationSave, RefusesMissingAndUnsafeNamesBeforeTouchingTheDisk) {
    auto& log = LogCapture::instance();
    log.mark();
    struct Case {
        const char* query;
        const char* reply;
    } cases[] = {
        {"", "missing ?filename= query param"},
        {"?name=a.md", "missing ?filename= query param"},
        {"?filename=", "unsafe filename: filename is empty"},
        {"?filename=../x", "unsafe filename: filename starts with '.' (hidden files disallowed)"},
        {"?filename=a..md", "unsafe filename: filename contains '..'"},
        {"?filename=a%20b.md",
         "unsafe filename: filename contains disallowed character (allowed: A-Z a-z 0-9 . _ -)"},
        {"?filename=x%2Fy.md",
         "unsafe filename: filename contains disallowed character (allowed: A-Z a-z 0-9 . _ -)"},
    };
    for (const auto& c : cases) {
        auto r = save(c.query, "body");
        ASSERT_TRUE(r) << c.query;
        EXPECT_EQ(r->result_int(), 400) << c.query;
        EXPECT_EQ(r->body(), c.reply) << c.query;
    }
    EXPECT_FALSE(fs::exists(folder()));
    // Where "../x" would land if it were joined to the calibration folder.
    EXPECT_FALSE(fs::exists(home() / ".zelvora-lab" / "x"));
    // The log may not be available to this test, so the replies and the disk are checked before
    // this point.
    if (!log.available())
        return;
    auto warnings = log.messages("warn", "zelvora_lab::api::calibration");
    // Seven requests but five warnings: the two without a filename parameter are answered and not
    // logged.
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_EQ(warnings[1], "api: calibration save rejected filename \"../x\": filename starts "
                           "with '.' (hidden files disallowed)");
    // The reply alone cannot show that the name was decoded, because a percent sign is a
    // disallowed character too. The logged name has a real space, which proves that decoding comes
    // before the check.
    EXPECT_EQ(warnings[3], "api: calibration save rejected filename \"a b.md\": filename contains "
                           "disallowed character (allowed: A-Z a-z 0-9 . _ -)");
}

TEST_F(CalibrationSave, HomeFolderFailures) {
    {
        // Unset and empty HOME are both refused. Each ScopedEnv ends with its block, so the last
        // part of the test runs with HOME back in place.
        ScopedEnv no_home("HOME", std::nullopt);
        auto r = save("?filename=a.md", "x");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 500);
        EXPECT_EQ(r->body(), "could not resolve user home directory");
    }
    {
        ScopedEnv empty_home("HOME", std::string());
        EXPECT_EQ(save("?filename=a.md", "x")->body(), "could not resolve user home directory");
    }
    // A file in the folder's place makes creation fail even for root, which missing permissions
    // would not.
    write_file(folder(), "a file where the folder belongs");
    auto r = save("?filename=a.md", "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    EXPECT_TRUE(r->body().starts_with("could not create calibration dir: ")) << r->body();
    EXPECT_EQ(read_file(folder()), "a file where the folder belongs");
}

TEST_F(CalibrationSave, AFailedWriteLeavesNoPartialFile) {
    ASSERT_EQ(save("?filename=keep.md", "old")->result_int(), 200);
    // A file cannot be renamed over a directory, so this save gets as far as the last step with
    // its data already written. The listing below then shows whether the temporary file was
    // removed.
    fs::create_directories(folder() / "busy.md" / "inner");
    auto r = save("?filename=busy.md", std::string(100000, 'x'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 500);
    const std::string path = (folder() / "busy.md").string();
    EXPECT_TRUE(r->body().starts_with("write " + path + ": rename: ")) << r->body();
    EXPECT_TRUE(fs::is_directory(folder() / "busy.md" / "inner"));
    EXPECT_EQ(listing(), (std::set<std::string>{"keep.md", "busy.md"}));
    EXPECT_EQ(read_file(folder() / "keep.md"), "old");
}
