// The single-instance guard across two processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "ShellTestSupport.h"
#include "app/shell/InstanceLock.h"
#include "app/shell/Principal.h"
#include "motor/DataModules.h"

namespace {

using namespace shelltest;

// A child process that holds the lock until the parent closes the pipe.
class OutraInstancia {
public:
    // Two pipes are used. The child sends one byte on pronto: 'y' if it took the lock, 'n' if not.
    // It then blocks reading fim until the parent closes the write end, so it holds the lock until
    // termina().
    OutraInstancia() {
        int pronto[2], fim[2];
        if (pipe(pronto) != 0 || pipe(fim) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // The child closes the ends it does not use. Its own write end of fim would otherwise
            // keep its read from ever seeing end of file.
            close(pronto[0]);
            close(fim[1]);
            pdv::InstanceLock lock;
            char c = lock.acquired() ? 'y' : 'n';
            (void)!write(pronto[1], &c, 1);
            (void)!read(fim[0], &c, 1);  // returns when the parent closes its end
            _exit(0);                    // no atexit handlers: the test cluster is the parent's
        }
        // The parent closes its unused ends. If the child ends before writing, read returns 0 and
        // adquiriu_ stays false.
        close(pronto[1]);
        close(fim[0]);
        fim_ = fim[1];
        char c = 0;
        if (read(pronto[0], &c, 1) != 1) c = 0;
        close(pronto[0]);
        adquiriu_ = c == 'y';
    }
    ~OutraInstancia() { termina(); }
    // Closing fim_ releases the child, and waitpid reaps it, so the lock is free on return.
    // Setting pid_ to -1 makes a later call from the destructor do nothing.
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
        // Saves any existing VEX_LOCK_DIR and points it at the temporary folder, so each
        // InstanceLock built without a folder uses it. An empty saved value is restored as absent.
        const char* old = getenv("VEX_LOCK_DIR");
        antigo_ = old ? old : "";
        setenv("VEX_LOCK_DIR", pasta_.path().c_str(), 1);
        // Messages are sent to fe, which records them. TearDown resets the front end to nullptr.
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

// While the child holds the lock, a lock in this process fails. Once termina() has reaped the
// child, a fresh lock succeeds.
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
    // Both callbacks count their calls, and neither may run while another instance holds the lock.
    pdv::TFPrincipal principal(c, {[&] { ++execucoes; }, [&] { ++execucoes; }});
    principal.FormCreate();
    EXPECT_TRUE(principal.Encerra);
    EXPECT_EQ(fe.messages, (std::vector<std::string>{"ValdrinoExportadorPDV Já Está Sendo Executado!"}));

    // Without data modules any database access would throw.
    pdv::LiberaDataModules();
    // FormShow must end the form once, start neither timer, keep the main title and stay
    // unconnected, without touching the freed data modules.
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
    // With no other holder, FormCreate leaves Encerra false and shows no message.
    pdv::TFPrincipal principal(c, {});
    principal.FormCreate();
    EXPECT_FALSE(principal.Encerra);
    EXPECT_TRUE(fe.messages.empty());
}

// The lock fails closed: whatever keeps it from being tried keeps the tool from starting, and
// nothing outside the lock file itself is ever changed.
TEST_F(InstanceGuardTest, ALockThatCannotBeTriedIsAnErrorAndTouchesNothingElse) {
    namespace fs = std::filesystem;
    struct Caso {
        const char* nome;
        std::function<void(const fs::path& pasta)> prepara;
        bool adquire;
        std::function<void(const fs::path& pasta)> confere;
    };
    const fs::path vitima = pasta_.path() / "vitima.txt";
    // lstat reads the mode of a link itself rather than of its target, and a missing path gives
    // -1. Only the permission bits are compared.
    auto modo = [](const fs::path& p) {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    // The link, the directory, the 0777 folder and the linked folder must all fail. An existing
    // file keeps mode 0640, a new file has no group or other bits, and a missing folder is created
    // as 0700.
    const Caso casos[] = {
        {"link_no_lugar_do_arquivo",
         [&](const fs::path& d) { fs::create_symlink(vitima, d / "ValdrinoExportadorPDV.lock"); },
         false, [&](const fs::path&) { EXPECT_EQ(modo(vitima), 0644); }},
        {"diretorio_no_lugar_do_arquivo",
         [](const fs::path& d) { fs::create_directory(d / "ValdrinoExportadorPDV.lock"); }, false,
         nullptr},
        {"pasta_que_outros_gravam", [](const fs::path& d) { ::chmod(d.c_str(), 0777); }, false,
         nullptr},
        {"pasta_que_e_um_link",
         [&](const fs::path& d) {
             // Replaces the case folder with a link to a separate 0700 folder, so the link alone
             // is what makes it unusable.
             fs::remove(d);
             fs::create_directory(d.string() + "-real");
             ::chmod((d.string() + "-real").c_str(), 0700);
             fs::create_symlink(d.string() + "-real", d);
         },
         false, nullptr},
        {"arquivo_de_outro_processo_mantem_o_modo",
         [&](const fs::path& d) {
             std::ofstream(d / "ValdrinoExportadorPDV.lock") << "";
             ::chmod((d / "ValdrinoExportadorPDV.lock").c_str(), 0640);
         },
         true, [&](const fs::path& d) { EXPECT_EQ(modo(d / "ValdrinoExportadorPDV.lock"), 0640); }},
        {"arquivo_novo_so_do_usuario", [](const fs::path&) {}, true,
         [&](const fs::path& d) { EXPECT_EQ(modo(d / "ValdrinoExportadorPDV.lock") & 077, 0); }},
        {"pasta_nova", [](const fs::path& d) { fs::remove(d); }, true,
         [&](const fs::path& d) { EXPECT_EQ(modo(d), 0700); }},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        // The victim file is rewritten and reset to 0644 in each case, and it must never change
        // whatever the lock does.
        std::ofstream(vitima) << "dados";
        ::chmod(vitima.c_str(), 0644);
        const fs::path pasta = pasta_.path() / k.nome;
        fs::create_directory(pasta);
        ::chmod(pasta.c_str(), 0700);
        k.prepara(pasta);
        pdv::InstanceLock lock("ValdrinoExportadorPDV", pasta.string());
        EXPECT_EQ(lock.acquired(), k.adquire) << lock.error();
        // error() is empty exactly when the lock was acquired. path() names the lock file in the
        // given folder even on failure.
        EXPECT_EQ(lock.error().empty(), k.adquire);
        EXPECT_EQ(lock.path(), (pasta / "ValdrinoExportadorPDV.lock").string());
        if (k.confere) k.confere(pasta);
        EXPECT_EQ(shelltest::readFile(vitima), "dados");
    }
}

TEST_F(InstanceGuardTest, AnInstanceThatCannotUseTheLockFileSaysWhichAndEnds) {
    const auto pasta = pasta_.path() / "aberta";
    std::filesystem::create_directory(pasta);
    ::chmod(pasta.c_str(), 0777);
    // A folder that anyone may write to, set by the variable, must make FormCreate end the form
    // with one message naming the lock file.
    setenv("VEX_LOCK_DIR", pasta.c_str(), 1);
    FakeControles c;
    pdv::TFPrincipal principal(c, {});
    principal.FormCreate();
    EXPECT_TRUE(principal.Encerra);
    ASSERT_EQ(fe.messages.size(), 1u);
    EXPECT_NE(fe.messages[0].find((pasta / "ValdrinoExportadorPDV.lock").string()),
              std::string::npos)
        << fe.messages[0];
}

}  // namespace
