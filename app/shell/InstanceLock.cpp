#include "app/shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pdv {
namespace {

std::string Erro(const std::string& oQue, int erro) { return oQue + ": " + std::strerror(erro); }

// Empty when `pasta` is a real folder that only this user (or root) can write to: otherwise
// another user could put a link or a file of their own where the lock file goes.
std::string VerificaPasta(const std::string& pasta) {
    if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST)
        return Erro("não foi possível criar a pasta " + pasta, errno);
    struct stat st;
    if (::lstat(pasta.c_str(), &st) != 0) return Erro("pasta " + pasta, errno);
    if (!S_ISDIR(st.st_mode)) return "a pasta " + pasta + " não é uma pasta";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "a pasta " + pasta + " pertence a outro usuário";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "outros usuários podem gravar na pasta " + pasta;
    return {};
}

}  // namespace

std::string PastaTravaPadrao() {
    const char* env = std::getenv("VEX_LOCK_DIR");
    if (env && *env) return env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    return "/tmp/ValdrinoExportadorPDV-" + std::to_string(::geteuid());
}

InstanceLock::InstanceLock(std::string name, std::string folder) {
    if (folder.empty()) folder = PastaTravaPadrao();
    path_ = folder + "/" + name + ".lock";
    error_ = VerificaPasta(folder);
    if (!error_.empty()) return;

    // Never through a link; only a file this process creates gets its mode from here.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd_ = ::open(path_.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd_ < 0 && errno == EEXIST) fd_ = ::open(path_.c_str(), flags);
    if (fd_ < 0) {
        error_ = Erro("não foi possível abrir " + path_, errno);
        return;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = path_ + " não é um arquivo comum";
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        acquired_ = true;
    else if (errno != EWOULDBLOCK)
        error_ = Erro("não foi possível travar " + path_, errno);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace pdv
