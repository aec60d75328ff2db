#pragma once
// Runs the built program as a subprocess with a lock folder of its own, for the tests that
// look at what an operator sees: its output, its error stream and its exit status.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/TextFile.h"

namespace pgtest {

// The built program, beside the folder of this test binary.
inline std::filesystem::path ProgramaConstruido() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
           "ValdrinoExportadorPDV";
}

struct Saida {
    int status = -1;
    std::string saida, erros;
};

// `entrada` is fed on standard input; the files of the run are kept in `pasta`.
inline Saida RodaPrograma(const std::filesystem::path& pasta, const std::vector<std::string>& args,
                          const std::string& entrada = "") {
    const auto out = pasta / "run.stdout", err = pasta / "run.stderr", in = pasta / "run.stdin";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << entrada;
    std::filesystem::create_directories(pasta / "travas");
    std::string cmd = "VEX_LOCK_DIR='" + (pasta / "travas").string() + "' '" +
                      ProgramaConstruido().string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + out.string() + "' 2>'" + err.string() + "' <'" + in.string() + "'";
    const int st = std::system(cmd.c_str());
    Saida r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.saida = readTextFile(out);
    r.erros = readTextFile(err);
    return r;
}

// The program started in the background, as RodaPrograma starts it (its output in the same
// files of `pasta`); killed and waited for when the object goes, if it still runs.
class ProgramaEmCurso {
public:
    ProgramaEmCurso(const std::filesystem::path& pasta, const std::vector<std::string>& args)
        : out_(pasta / "run.stdout"), err_(pasta / "run.stderr") {
        std::filesystem::create_directories(pasta / "travas");
        // Everything the child needs is built before the fork: the test process has threads.
        const std::string programa = ProgramaConstruido().string();
        std::vector<std::string> textos{programa};
        textos.insert(textos.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& t : textos) argv.push_back(t.data());
        argv.push_back(nullptr);
        std::string trava = "VEX_LOCK_DIR=" + (pasta / "travas").string();
        std::vector<char*> envp{trava.data()};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("VEX_LOCK_DIR=", 0) != 0) envp.push_back(*e);
        envp.push_back(nullptr);
        const std::string out = out_.string(), err = err_.string();
        // Emptied before the child starts, so that nobody reads an earlier run's output as this
        // one's.
        std::ofstream(out_, std::ios::trunc);
        std::ofstream(err_, std::ios::trunc);
        pid_ = fork();
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int i = ::open("/dev/null", O_RDONLY);
            if (o < 0 || e < 0 || i < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(i, 0) < 0)
                _exit(127);
            execve(programa.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }
    ~ProgramaEmCurso() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ProgramaEmCurso(const ProgramaEmCurso&) = delete;
    ProgramaEmCurso& operator=(const ProgramaEmCurso&) = delete;

    bool iniciado() const { return pid_ > 0; }
    bool rodando() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == 0) return true;
        termina(st);
        return false;
    }
    void sinal(int s) {
        if (pid_ > 0) ::kill(pid_, s);
    }
    // Waits at most `limite` for the program to end: its exit status (-1 when a signal ended
    // it), or nothing when it still runs.
    std::optional<int> espera(std::chrono::steady_clock::duration limite) {
        const auto fim = std::chrono::steady_clock::now() + limite;
        while (rodando()) {
            if (std::chrono::steady_clock::now() >= fim) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    // Waits at most `limite` for `texto` in the program's output; false when the program ended
    // without writing it, or the time ran out.
    bool aguardaSaida(const std::string& texto, std::chrono::steady_clock::duration limite) {
        const auto fim = std::chrono::steady_clock::now() + limite;
        while (saida().find(texto) == std::string::npos) {
            if (!rodando()) return saida().find(texto) != std::string::npos;
            if (std::chrono::steady_clock::now() >= fim) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string saida() const { return readTextFile(out_); }
    std::string erros() const { return readTextFile(err_); }

private:
    void termina(int st) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid_ = 0;
    }

    std::filesystem::path out_, err_;
    pid_t pid_ = 0;
    int status_ = -1;
};

}  // namespace pgtest
