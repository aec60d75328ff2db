#pragma once
// One running instance per user and folder: an exclusive lock on a file that every instance
// names the same; the system drops it when the process ends, however it ends.
#include <string>

namespace pdv {

// The folder of the lock file when none is configured: VEX_LOCK_DIR when set, else the
// user's runtime folder ($XDG_RUNTIME_DIR), else /tmp/ValdrinoExportadorPDV-<uid>.
std::string PastaTravaPadrao();

class InstanceLock {
public:
    // `folder` holds the lock file "<name>.lock"; empty takes PastaTravaPadrao(). A missing
    // folder is created for this user only.
    explicit InstanceLock(std::string name = "ValdrinoExportadorPDV", std::string folder = "");
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process holds the lock.
    bool acquired() const { return acquired_; }
    // Why the lock could not even be tried (folder others can write to, a link or no file in
    // its place, no permission); empty when it was tried. Either way without the lock the
    // tool must not run.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    bool acquired_ = false;
    std::string path_;
    std::string error_;
};

}  // namespace pdv
