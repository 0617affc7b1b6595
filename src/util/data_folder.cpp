/*
 * Opens one folder directly inside the data folder as a descriptor, and tests whether the data
 * folder can hold files at present. Opening goes in two steps, the parent by its path and then the
 * child relative to the parent's descriptor, so the child is made, opened and inspected within one
 * and the same parent. The write check first rules out a link that leads to no folder, then makes
 * the folder, then takes a probe file through create, write, sync and delete. Concurrent checks
 * share one atomic counter for their probe names.
 */
#include "util/data_folder.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "util/home.hpp"

namespace zelvora_lab::util {

namespace {

std::string reason(int err) {
    return std::error_code(err, std::generic_category()).message();
}

tl::unexpected<FolderError> failed(int err) {
    return tl::unexpected(FolderError{FolderError::Kind::failed, reason(err)});
}

std::atomic<unsigned> g_probes{0};

} // namespace

tl::expected<UniqueFd, FolderError> open_data_subfolder(const std::filesystem::path& dir,
                                                        bool create) {
    // `/d/store` splits into `/d` and `store`. A trailing slash would leave the name empty, so
    // `dir` must come without one.
    const std::filesystem::path data = dir.parent_path();
    const std::string name = dir.filename().string();
    if (create) {
        if (std::error_code ec = create_private_dirs(data, data))
            return tl::unexpected(FolderError{FolderError::Kind::failed, ec.message()});
    }
    // O_PATH is enough here, as the descriptor serves only as the base of the *at calls below.
    // There is no O_NOFOLLOW, so a data folder that is itself a link is followed.
    UniqueFd base(::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) {
        if (!create && errno == ENOENT)
            return UniqueFd();
        return failed(errno);
    }
    bool made = false;
    if (create) {
        // EEXIST is no failure yet: the entry may be a folder, a file or a link, and the openat
        // below decides which of them is accepted.
        made = ::mkdirat(base.get(), name.c_str(), S_IRWXU) == 0;
        if (!made && errno != EEXIST)
            return failed(errno);
    }
    UniqueFd fd(
        ::openat(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Saved before fstatat can overwrite it. The open's error alone does not tell a link from
        // a plain file, since O_DIRECTORY can give ENOTDIR for both, so the entry itself is looked
        // at.
        const int err = errno;
        struct stat st {};
        if (::fstatat(base.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            return tl::unexpected(
                FolderError{FolderError::Kind::linked,
                            dir.string() + " is a symbolic link, which is not followed"});
        }
        if (!create && err == ENOENT)
            return UniqueFd();
        return failed(err);
    }
    struct stat st {};
    // The umask may have narrowed a new folder's bits further, and an earlier version made its
    // folders 0755: ours, so narrowed.
    if (create && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() &&
        (made || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0))
        (void)::fchmod(fd.get(), S_IRWXU);
    return fd;
}

std::optional<std::string> folder_link_problem(const std::filesystem::path& dir) {
    // A missing folder is no link problem: lstat fails, nothing is reported, and
    // `data_folder_unwritable` goes on to create it.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(dir, ec).string();
    const std::string where = ec ? std::string() : " (" + target + ")";
    // stat follows the link, so from here on `st` describes the target and no longer the link.
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return "a link to a missing folder" + where;
        return "a link that cannot be followed" + where + ": " + reason(errno);
    }
    if (S_ISDIR(st.st_mode))
        return std::nullopt;
    if (S_ISREG(st.st_mode))
        return "a link to a file" + where;
    return "a link to something that is not a folder" + where;
}

std::optional<std::string> data_folder_unwritable(const std::filesystem::path& data) {
    if (auto linked = folder_link_problem(data))
        return linked;
    if (std::error_code ec = create_private_dirs(data, data))
        return ec.message();
    UniqueFd dir(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return reason(errno);
    // A name of this process and this probe alone, so that probes running together never meet.
    const std::string name = ".write-check-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_probes.fetch_add(1)) + ".tmp";
    // O_EXCL refuses an entry that already exists, so the unlinkat below removes a file made here
    // and not someone else's.
    UniqueFd probe(::openat(dir.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR));
    if (!probe)
        return reason(errno);
    // A full disk still lets an empty file be made: only bytes written and synced show whether
    // anything can be kept (some file systems tell only at the sync).
    static constexpr char k_bytes[] = "zelvora-lab write check\n";
    int err = 0;
    // A short write goes on from `done`, and an interrupted one is retried. A write of 0 bytes
    // counts as EIO, as the loop would otherwise never end. The `- 1` leaves out the literal's
    // closing null.
    for (std::size_t done = 0; done < sizeof k_bytes - 1 && err == 0;) {
        ssize_t n = ::write(probe.get(), k_bytes + done, sizeof k_bytes - 1 - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(probe.get()) != 0)
        err = errno;
    probe = UniqueFd();
    // The probe is removed even after a failed write or sync. That earlier error sits in `err`,
    // out of reach of close and unlinkat, and is reported first.
    const bool removed = ::unlinkat(dir.get(), name.c_str(), 0) == 0;
    if (err != 0)
        return reason(err);
    if (!removed)
        return reason(errno);
    return std::nullopt;
}

} // namespace zelvora_lab::util
