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
    const std::filesystem::path data = dir.parent_path();
    const std::string name = dir.filename().string();
    if (create) {
        if (std::error_code ec = create_private_dirs(data, data))
            return tl::unexpected(FolderError{FolderError::Kind::failed, ec.message()});
    }
    UniqueFd base(::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) {
        if (!create && errno == ENOENT)
            return UniqueFd();
        return failed(errno);
    }
    bool made = false;
    if (create) {
        made = ::mkdirat(base.get(), name.c_str(), S_IRWXU) == 0;
        if (!made && errno != EEXIST)
            return failed(errno);
    }
    UniqueFd fd(
        ::openat(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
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

std::optional<std::string> data_folder_unwritable(const std::filesystem::path& data) {
    if (std::error_code ec = create_private_dirs(data, data))
        return ec.message();
    UniqueFd dir(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return reason(errno);
    // A name of this process and this probe alone, so that probes running together never meet.
    const std::string name = ".write-check-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_probes.fetch_add(1)) + ".tmp";
    UniqueFd probe(::openat(dir.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR));
    if (!probe)
        return reason(errno);
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0)
        return reason(errno);
    return std::nullopt;
}

} // namespace zelvora_lab::util
