// The host's state files: a failure of the atomic writer names the step that failed, and the
// data folder with everything in it is private to the user (folders 0700, files 0600), also
// where an earlier version left a file open to others.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "api/calibration.hpp"
#include "api/crash_recovery.hpp"
#include "api/export.hpp"
#include "support/fault_fsync.hpp"
#include "support/page_endpoints.hpp"
#include "support/server_fixture.hpp"
#include "util/atomic_file.hpp"
#include "util/home.hpp"

using namespace zl_test;
namespace fs = std::filesystem;
namespace util = zelvora_lab::util;
using Stage = util::AtomicWriteError::Stage;

namespace {

// lstat reports on a link itself rather than its target. A failed call gives 0, which matches none
// of the modes expected here, so a missing path fails the check.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename());
    return out;
}

} // namespace

// Each row makes one step of the atomic write fail: opening the sibling, renaming it, or syncing
// the folder. The last step comes after the rename, so its row reports an error although the
// target already holds the new text.
TEST(AtomicFile, EachFailureNamesTheStepThatFailed) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& dir)> arrange; // answers the target
        bool fail_folder_sync;
        Stage stage;
        const char* word;
        const char* text;
        bool replaced; // the target holds the new text afterwards
    } cases[] = {
        {"sibling in a missing folder", [](auto& d) { return d / "missing" / "k"; }, false,
         Stage::write_tmp, "write", "open: No such file or directory (os error 2)", false},
        {"target is a folder with content",
         [](auto& d) {
             // A file cannot be renamed over a folder, so the sibling is written well and the
             // rename is what fails.
             fs::create_directories(d / "k" / "inner");
             return d / "k";
         },
         false, Stage::rename, "rename", "rename: Is a directory (os error 21)", false},
        {"folder sync after a good rename",
         [](auto& d) {
             write_file(d / "k", "old");
             return d / "k";
         },
         true, Stage::sync_dir, "folder sync", "fsync: Input/output error (os error 5)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = c.arrange(dir.path());
        std::optional<util::AtomicWriteError> err;
        {
            // The optional turns the fault on for the rows that ask for it, and the inner block
            // ends it before the results are checked.
            std::optional<FailFolderSync> sync_fails;
            if (c.fail_folder_sync)
                sync_fails.emplace();
            err = util::write_file_atomic(target, "new", 0600);
        }
        ASSERT_TRUE(err);
        EXPECT_EQ(err->stage, c.stage);
        EXPECT_STREQ(util::stage_word(err->stage), c.word);
        EXPECT_EQ(err->text, c.text);
        // The file type is tested first, because in the second row the target is still a folder.
        EXPECT_EQ(fs::is_regular_file(target) && read_file(target) == "new", c.replaced);
        // In the first row the parent folder does not exist, and iterating over it would throw.
        if (fs::exists(target.parent_path())) {
            for (const auto& n : names_in(target.parent_path()))
                EXPECT_EQ(n.find(".tmp"), std::string::npos) << "no sibling stays: " << n;
        }
    }
}

namespace {

// Adds the state file routes to the page endpoints fixture. Crash recovery is reopened both before
// and after a test, so a test that calls delete_recovery_file_sync does not pass its effect on to
// the next one.
class StateFiles : public PageEndpoints {
protected:
    void SetUp() override {
        PageEndpoints::SetUp();
        zelvora_lab::api::crash_recovery::register_routes();
        zelvora_lab::api::crash_recovery::reopen_for_tests();
        zelvora_lab::api::calibration::register_routes();
        zelvora_lab::api::export_::register_routes();
    }
    void TearDown() override {
        zelvora_lab::api::crash_recovery::reopen_for_tests();
        PageEndpoints::TearDown();
    }
    fs::path data() const { return home() / ".zelvora-lab"; }
    // The three writers of state files, each with a body it accepts.
    struct Writer {
        const char* method;
        const char* target;
        const char* body;
        const char* folder;
    };
    // The folder is the one below data() that the route writes to; the tests use it to prepare or
    // inspect that place.
    static constexpr Writer k_writers[] = {
        {"PUT", "/api/store?key=zelvoraLabActiveTab.v1", "camera", "store"},
        {"POST", "/api/eula/accept", R"({"version":3})", "eula"},
        {"PUT", "/api/state/crash-recovery", R"({"v":10})", "state"},
    };
};

} // namespace

// The 500 reply joins the stage word and the error text of the atomic writer: "folder sync", then
// "fsync: Input/output error (os error 5)". A reply starting with "rename" would blame a step that
// had succeeded.
TEST_F(StateFiles, AFailedFolderSyncIsReportedAsSuchNotAsARename) {
    for (const auto& w : k_writers) {
        SCOPED_TRACE(w.target);
        FailFolderSync sync_fails;
        auto r = call(w.method, w.target, w.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 500);
        EXPECT_EQ(r->body(), "folder sync: fsync: Input/output error (os error 5)");
        // Shows that the injected fault was really hit, so the 500 does not come from some other
        // failure.
        EXPECT_GE(FailFolderSync::failed(), 1);
    }
}

// Runs the three writers once, then walks the whole data folder, so a file or folder that a route
// makes on the side is checked and counted too.
TEST_F(StateFiles, TheDataFolderIsPrivateAndEveryStateFileIs0600) {
    ASSERT_TRUE(fs::exists(data() / "api-port.json")) << "the started server published itself";
    for (const auto& w : k_writers) {
        auto r = call(w.method, w.target, w.body);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->result_int(), 200) << w.target << ": " << r->body();
    }
    std::size_t files = 0, folders = 0;
    // The recursive walk starts with the entries below data(), so the folder itself needs its own
    // check.
    EXPECT_EQ(mode_of(data()), 0700u);
    for (auto& e : fs::recursive_directory_iterator(data())) {
        SCOPED_TRACE(e.path().string());
        if (e.is_directory()) {
            EXPECT_EQ(mode_of(e.path()), 0700u);
            ++folders;
        } else {
            EXPECT_EQ(mode_of(e.path()), 0600u);
            ++files;
        }
    }
    // The exact counts keep the walk from passing on an empty or half-filled tree: three folders,
    // and api-port.json plus three written files.
    EXPECT_EQ(folders, 3u) << "store, eula, state";
    EXPECT_EQ(files, 4u) << "the discovery file and one file per writer";
}

// The folders exist at 0755 before the writers run, so a writer that set the mode only on creation
// would leave them open.
TEST_F(StateFiles, FoldersAnEarlierVersionMadeOpenAreNarrowed) {
    for (const auto& w : k_writers) {
        fs::create_directories(data() / w.folder);
        // Set explicitly, because the mode that create_directories gives depends on the umask.
        fs::permissions(data() / w.folder, fs::perms(0755));
    }
    fs::permissions(data(), fs::perms(0755));
    for (const auto& w : k_writers) {
        SCOPED_TRACE(w.target);
        auto r = call(w.method, w.target, w.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 200) << r->body();
        // Checked after each writer's own call, so the narrowing is tied to that route.
        EXPECT_EQ(mode_of(data() / w.folder), 0700u);
    }
    EXPECT_EQ(mode_of(data()), 0700u);
}

// Plants each file by hand at 0644 and sends nothing but a GET, so the change to 0600 must come
// from the read path.
TEST_F(StateFiles, FilesAnEarlierVersionLeftOpenAreNarrowedWhenRead) {
    struct Reader {
        const char* target;
        const char* folder;
        const char* file;
        const char* text;
        // The store wraps its text, so camera comes back as {"value":"camera"}; the other two
        // routes return the file's text unchanged.
        const char* body; // the reply's body, for the file's text
    } readers[] = {
        {"/api/store?key=zelvoraLabActiveTab.v1", "store", "zelvoraLabActiveTab.v1", "camera",
         R"({"value":"camera"})"},
        {"/api/eula/status", "eula", "accepted.json",
         R"({"acceptedAt":"2025-01-01T00:00:00+00:00","version":3})",
         R"({"acceptedAt":"2025-01-01T00:00:00+00:00","version":3})"},
        {"/api/state/crash-recovery", "state", "last-known-good.json", R"({"v":10})",
         R"({"v":10})"},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.target);
        fs::create_directories(data() / r.folder);
        write_file(data() / r.folder / r.file, r.text);
        fs::permissions(data() / r.folder / r.file, fs::perms(0644));
        auto reply = call("GET", r.target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_int(), 200);
        EXPECT_EQ(reply->body(), r.body) << "the narrowed file is read all the same";
        EXPECT_EQ(mode_of(data() / r.folder / r.file), 0600u);
    }
}

// The data folder is deleted before each row, so each of the four routes in turn has to create it,
// and its own folder below it, at 0700.
TEST_F(StateFiles, WhicheverWriterMakesTheDataFolderMakesItPrivate) {
    struct Writer {
        const char* method;
        const char* target;
        const char* body;
        const char* folder;
        mode_t file_mode;
    } writers[] = {
        {"PUT", "/api/store?key=k.v1", "v", "store", 0600},
        {"POST", "/api/eula/accept", R"({"version":3})", "eula", 0600},
        {"PUT", "/api/state/crash-recovery", "{}", "state", 0600},
        // Calibration results are the user's documents, not state: readable, in a private folder.
        {"POST", "/api/calibration/save?filename=sweep.md", "# sweep", "calibration", 0644},
    };
    const std::string token = auth(); // read from the discovery file before it goes
    for (const auto& w : writers) {
        SCOPED_TRACE(w.target);
        fs::remove_all(data());
        // Uses the saved token, since the discovery file that auth() reads went with the data
        // folder.
        auto r = fetch(port(), request_text(w.method, w.target, token, w.body));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->result_int(), 200) << r->body();
        EXPECT_EQ(mode_of(data()), 0700u);
        EXPECT_EQ(mode_of(data() / w.folder), 0700u);
        for (auto& e : fs::directory_iterator(data() / w.folder))
            EXPECT_EQ(mode_of(e.path()), w.file_mode) << e.path();
    }
}

// A link planted in place of a folder of the data folder (to ~/.ssh, say) is never followed:
// every route that writes or reads there answers a 500 that names the folder, logs it, and
// leaves the link's target as it was; so does the exit's removal of the crash-recovery file.
TEST_F(StateFiles, AFolderReplacedByALinkIsRefusedAndNothingLandsThroughIt) {
    // One row per method and route. Reads and writes of the same folder differ in the reply's
    // start, "could not open" against "could not create", and the DELETE answers with "remove: ".
    struct Call {
        const char* method;
        const char* target;
        const char* body;
        const char* folder;
        const char* reply; // the reply's start, before the folder's path
    } calls[] = {
        {"PUT", "/api/store?key=authorized_keys", "ssh-ed25519 AAAA", "store",
         "could not create store dir: "},
        {"GET", "/api/store?key=authorized_keys", "", "store", "could not open store dir: "},
        {"PUT", "/api/state/crash-recovery", R"({"v":10})", "state",
         "could not create state dir: "},
        {"GET", "/api/state/crash-recovery", "", "state", "could not open state dir: "},
        {"DELETE", "/api/state/crash-recovery", "", "state", "remove: "},
        {"POST", "/api/eula/accept", R"({"version":3})", "eula", "could not create eula dir: "},
        {"GET", "/api/eula/status", "", "eula", "could not open eula dir: "},
        {"PUT", "/api/export/png/file?name=frame.png", "png bytes", "qa",
         "could not create qa dir: "},
        {"POST", "/api/calibration/save?filename=sweep.md", "# sweep", "calibration",
         "could not create calibration dir: "},
    };
    TempDir outside;
    // What the link leads to: files under the names the routes use, which must stay as they are.
    const std::vector<std::string> planted = {"authorized_keys", "last-known-good.json",
                                              "accepted.json", "frame.png", "sweep.md"};
    for (const auto& name : planted)
        write_file(outside.path() / name, R"({"the user's":true})");
    auto& log = LogCapture::instance();
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // remove_all deletes a link itself and not what it leads to, so rows that share a folder,
        // such as the three for state, can plant the link again without touching the outside
        // files.
        fs::remove_all(data() / c.folder);
        fs::create_directory_symlink(outside.path(), data() / c.folder);
        // Moves the mark past the earlier rows, so a line logged for the same folder before cannot
        // satisfy this one.
        log.mark();
        auto r = call(c.method, c.target, c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->result_int(), 500);
        const std::string folder = (data() / c.folder).string();
        // For the first row this is "could not create store dir: ", the folder's path, and then
        // the refusal.
        EXPECT_EQ(r->body(), c.reply + folder + " is a symbolic link, which is not followed");
        // Without a captured log the reply is still checked and the log check is skipped.
        if (log.available()) {
            bool logged = false;
            for (const auto& line : log.lines())
                logged = logged || (line.find("\"level\":\"error\"") != std::string::npos &&
                                    line.find(folder + " is a symbolic link") != std::string::npos);
            EXPECT_TRUE(logged) << "a log line names the folder";
        }
        // The link must still stand: replacing it with a real folder would also keep the outside
        // files intact, but is not a refusal.
        EXPECT_TRUE(fs::is_symlink(data() / c.folder));
    }
    // The state folder is still a link here, left by the rows above, and last-known-good.json
    // exists behind it, so a removal that followed the link would show in the set below.
    zelvora_lab::api::crash_recovery::delete_recovery_file_sync();
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(outside.path())) {
        left.insert(e.path().filename());
        EXPECT_EQ(read_file(e.path()), R"({"the user's":true})") << e.path();
    }
    // Comparing sets of names catches a file that was added as well as one that was removed; the
    // loop above catches changed contents.
    EXPECT_EQ(left, std::set<std::string>(planted.begin(), planted.end()))
        << "nothing came or went";
}

// The folders must end at 0700 whatever the umask. Under 0277 a plain mkdir with 0700 would give
// 0500, where the owner cannot create the next level, so the mode has to be put right before going
// down to "b".
TEST(PrivateDirs, CreatesTheChainAt0700UnderAnyUmask) {
    struct Case {
        const char* name;
        mode_t umask;
        const char* below; // "" for the base itself
    } cases[] = {
        {"base only, umask 022", 022, ""},
        {"two levels, umask 022", 022, "a/b"},
        {"two levels, umask 0", 0, "a/b"},
        {"two levels, umask 0277", 0277, "a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path base = dir.path() / "home" / ".zelvora-lab";
        const fs::path target = *c.below ? base / c.below : base;
        // The umask belongs to the whole process, so it is put back right after the call, before a
        // check can leave the test.
        const mode_t old = ::umask(c.umask);
        const auto ec = util::create_private_dirs(base, target);
        ::umask(old);
        ASSERT_FALSE(ec) << ec.message();
        // Climbs from the target to the base and checks both ends: for "a/b" that is b, a and
        // .zelvora-lab. The "home" folder above the base is not checked.
        for (fs::path p = target;; p = p.parent_path()) {
            EXPECT_EQ(mode_of(p), 0700u) << p;
            if (p == base)
                break;
        }
    }
    TempDir dir;
    write_file(dir.path() / "file", "x");
    // A regular file in the middle of the chain is an error and is not replaced.
    EXPECT_EQ(util::create_private_dirs(dir.path(), dir.path() / "file" / "sub"),
              std::make_error_code(std::errc::not_a_directory));
    // A target that climbs out of the base through ".." is refused as an invalid argument.
    EXPECT_EQ(util::create_private_dirs(dir.path(), dir.path() / ".." / "x"),
              std::make_error_code(std::errc::invalid_argument));
}
