#pragma once
// Makes fsync(2) of folders fail with EIO while a guard lives. The test binary defines fsync
// itself, in front of the C library's: file descriptors of anything but a folder, and every call
// while no guard lives, go through to the real call.
namespace zl_test {

class FailFolderSync {
public:
    FailFolderSync();
    ~FailFolderSync();
    FailFolderSync(const FailFolderSync&) = delete;
    FailFolderSync& operator=(const FailFolderSync&) = delete;
    /// Folder syncs failed since the guard was made.
    static int failed();
};

} // namespace zl_test
