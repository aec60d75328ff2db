#include "app/shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace pdv {

InstanceLock::InstanceLock(std::string name, std::string folder) {
    if (folder.empty()) {
        const char* env = std::getenv("VEX_LOCK_DIR");  // lets tests keep to their own folder
        folder = env && *env ? env : "/tmp";
    }
    const std::string path = folder + "/" + name + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // Without a lock file we cannot tell; do not keep the tool from running.
        acquired_ = true;
        return;
    }
    ::fchmod(fd_, 0666);  // other users' instances must be able to open it too
    acquired_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace pdv
