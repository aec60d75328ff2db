// The single-instance guard across two processes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ShellTestSupport.h"
#include "app/shell/InstanceLock.h"
#include "app/shell/Principal.h"
#include "config/DataModules.h"

namespace {

using namespace shelltest;

// A child process that holds the lock until the parent closes the pipe.
class OutraInstancia {
public:
    OutraInstancia() {
        int pronto[2], fim[2];
        if (pipe(pronto) != 0 || pipe(fim) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(pronto[0]);
            close(fim[1]);
            pdv::InstanceLock lock;
            char c = lock.acquired() ? 'y' : 'n';
            (void)!write(pronto[1], &c, 1);
            (void)!read(fim[0], &c, 1);  // returns when the parent closes its end
            _exit(0);                    // no atexit handlers: the test cluster is the parent's
        }
        close(pronto[1]);
        close(fim[0]);
        fim_ = fim[1];
        char c = 0;
        if (read(pronto[0], &c, 1) != 1) c = 0;
        close(pronto[0]);
        adquiriu_ = c == 'y';
    }
    ~OutraInstancia() { termina(); }
    void termina() {
        if (pid_ <= 0) return;
        close(fim_);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    bool adquiriu() const { return adquiriu_; }

private:
    pid_t pid_ = -1;
    int fim_ = -1;
    bool adquiriu_ = false;
};

class InstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("VEX_LOCK_DIR");
        antigo_ = old ? old : "";
        setenv("VEX_LOCK_DIR", pasta_.path().c_str(), 1);
        pdv::setFrontEnd(&fe);
    }
    void TearDown() override {
        pdv::setFrontEnd(nullptr);
        if (antigo_.empty()) unsetenv("VEX_LOCK_DIR");
        else setenv("VEX_LOCK_DIR", antigo_.c_str(), 1);
    }
    TempDir pasta_;
    std::string antigo_;
    RecordingFrontEnd fe;
};

TEST_F(InstanceGuardTest, ASecondProcessSeesTheFirstAndTheLockIsFreedWhenItEnds) {
    OutraInstancia outra;
    ASSERT_TRUE(outra.adquiriu());
    {
        pdv::InstanceLock lock;
        EXPECT_FALSE(lock.acquired());
    }
    outra.termina();
    pdv::InstanceLock lock;
    EXPECT_TRUE(lock.acquired());
}

TEST_F(InstanceGuardTest, ASecondInstanceSaysSoAndEndsWithoutTouchingAnyDatabase) {
    OutraInstancia outra;
    ASSERT_TRUE(outra.adquiriu());
    FakeControles c;
    int execucoes = 0;
    pdv::TFPrincipal principal(c, {[&] { ++execucoes; }, [&] { ++execucoes; }});
    principal.FormCreate();
    EXPECT_TRUE(principal.Encerra);
    EXPECT_EQ(fe.messages, (std::vector<std::string>{"ValdrinoExportadorPDV Já Está Sendo Executado!"}));

    // Without data modules any database access would throw.
    pdv::LiberaDataModules();
    EXPECT_NO_THROW(principal.FormShow());
    EXPECT_EQ(c.encerramentos, 1);
    EXPECT_FALSE(c.timer);
    EXPECT_FALSE(c.tmTempo);
    EXPECT_EQ(c.titulo, pdv::kTituloPrincipal);
    EXPECT_FALSE(principal.conectado());
    EXPECT_EQ(execucoes, 0);
}

TEST_F(InstanceGuardTest, TheFirstInstanceGoesOn) {
    FakeControles c;
    pdv::TFPrincipal principal(c, {});
    principal.FormCreate();
    EXPECT_FALSE(principal.Encerra);
    EXPECT_TRUE(fe.messages.empty());
}

}  // namespace
