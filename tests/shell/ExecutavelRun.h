#pragma once
// Runs the built program as a subprocess with a lock folder of its own, for the tests that
// look at what an operator sees: its output, its error stream and its exit status.
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ShellTestSupport.h"

namespace shelltest {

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
    r.saida = readFile(out);
    r.erros = readFile(err);
    return r;
}

}  // namespace shelltest
