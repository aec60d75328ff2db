#pragma once
// One running instance per machine: an exclusive lock on a file that every instance names
// the same; the system drops it when the process ends, however it ends.
#include <string>

namespace pdv {

class InstanceLock {
public:
    // `folder` holds the lock file "<name>.lock" (system-wide by default).
    explicit InstanceLock(std::string name = "ValdrinoExportadorPDV", std::string folder = "");
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process holds the lock; false when another instance holds it.
    bool acquired() const { return acquired_; }

private:
    int fd_ = -1;
    bool acquired_ = false;
};

}  // namespace pdv
