#include "util/data_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "util/home.hpp"

namespace zelvora_lab::util {

namespace {

tl::unexpected<FolderError> failed(int err) {
    return tl::unexpected(FolderError{FolderError::Kind::failed,
                                      std::error_code(err, std::generic_category()).message()});
}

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

} // namespace zelvora_lab::util
