#pragma once
// Runs the built executable as a subprocess, stamps every line it prints with the time it
// arrived and reads the child's own peak memory (wait4), so that phases can be split off.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/Connection.h"
#include "schema/AtualizaBanco.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"

namespace bench {

struct Line {
    double at = 0;  // seconds since the start of the run
    std::string text;
};

struct ToolRun {
    int status = -1;
    double seconds = 0;
    long maxRssKb = 0;
    double cpuSeconds = 0;  // user + system time of the tool's own process
    std::vector<Line> lines;
    std::string errors;

    // Seconds at the first (or last) line that contains `part` (status lines carry a
    // wall-clock stamp in front); -1 when none.
    double first(const std::string& part) const {
        for (const auto& l : lines)
            if (l.text.find(part) != std::string::npos) return l.at;
        return -1;
    }
    double last(const std::string& part) const {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->text.find(part) != std::string::npos) return it->at;
        return -1;
    }
};

inline std::string projectRoot() {
    return VEX_SOURCE_DIR;
}

inline std::filesystem::path executable() {
    // The benchmarks sit in <build>/bench, the tool in <build>.
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
           "ValdrinoExportadorPDV";
}

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder with arquivo.ini pointing at `central` on the benchmark's cluster; the PDVs are
// reached on `pdvPort` when one is given (a relay in front of the cluster, say).
inline std::filesystem::path toolFolder(const std::string& name, const std::string& central,
                                        int pdvPort = 0) {
    const auto dir = std::filesystem::temp_directory_path() /
                     (name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "travas");
    const auto port = std::to_string(pgtest::cluster().port);
    std::ofstream ini(dir / "arquivo.ini", std::ios::trunc);
    ini << "[bd]\nhost=127.0.0.1\nnome=" << central << "\n"
        << "[dadosbanco]\nlogin=postgres\nsenha=\nporta=" << port << "\ntimeout=5\n"
        << "[pdv]\nlogin=postgres\nsenha=\nporta=" << (pdvPort ? std::to_string(pdvPort) : port)
        << "\ntimeout=5\n";
    return dir;
}

// `mode` is "--export" or "--once"; `extra` goes after it. Without `verbose` the tool prints
// only its summary, so no line stamps a phase.
inline ToolRun runTool(const std::string& mode, const std::filesystem::path& dir,
                       const std::vector<std::string>& extra = {}, bool verbose = true) {
    const std::string exe = executable().string();
    const std::string dirText = dir.string();
    const std::string lockDir = (dir / "travas").string();
    const std::string errPath = (dir / "stderr.txt").string();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setenv("VEX_LOCK_DIR", lockDir.c_str(), 1);
        int in = open("/dev/null", O_RDONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in >= 0) dup2(in, 0);
        dup2(out[1], 1);
        if (err >= 0) dup2(err, 2);
        // The phase times are read off the status lines, which only --verbose prints.
        std::vector<const char*> argv{exe.c_str(), mode.c_str()};
        for (const std::string& e : extra) argv.push_back(e.c_str());
        if (verbose) argv.push_back("--verbose");
        for (const char* a : {"--dir", dirText.c_str()}) argv.push_back(a);
        argv.push_back(nullptr);
        execv(exe.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    ToolRun r;
    FILE* f = fdopen(out[0], "r");
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) > 0) {
        std::string text(buf, static_cast<size_t>(n));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        Line l;
        l.at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        l.text = std::move(text);
        r.lines.push_back(std::move(l));
    }
    free(buf);
    fclose(f);
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0) {
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.maxRssKb = ru.ru_maxrss;
    r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.errors = readText(errPath);
    return r;
}

// CPU seconds the benchmark's cluster has used so far: the postmaster's own and that of every
// server process it has reaped (a backend counts once its session has ended, so the sessions
// that just ended are given a moment to be reaped first).
inline double serverCpuSeconds() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string pid = readText(pgtest::cluster().dataDir + "/postmaster.pid");
    const std::string stat = readText("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    // Fields after the command name, which ends with the last ')': state is field 3, utime 14.
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f{"", "", ""};
    for (std::string x; in >> x;) f.push_back(x);
    double ticks = 0;
    for (int i = 14; i <= 17; ++i) ticks += std::stod(f.at(static_cast<std::size_t>(i)));
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs a shell command; returns wall seconds and the peak memory of its largest process.
struct ShellRun {
    double seconds = 0;
    long maxRssKb = 0;
};

inline ShellRun runShell(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0) {
    }
    ShellRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.maxRssKb = ru.ru_maxrss;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("command failed: " + command);
    return r;
}

inline void psqlFile(const std::string& db, const std::string& vars, const std::string& files) {
    runShell("PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 \"" +
             pgtest::conninfo(db) + "\" " + vars + " " + files + " >/dev/null");
}

// Base schema plus the whole catalogue, as the tool leaves a database; copied per database.
inline std::string modelDatabase() {
    const std::string name = pgtest::createDatabase("modelo");
    pgtest::execSql(name, readText(projectRoot() + "/schema/base/base_schema.sql"));
    db::Connection c;
    pgtest::pointAt(c, name);
    c.connect();
    pdv::AtualizaBanco(c);
    c.disconnect();
    return name;
}

inline std::string copyOf(const std::string& templ, const std::string& name) {
    pgtest::execSql("postgres", "CREATE DATABASE " + name + " TEMPLATE " + templ);
    return name;
}

// A demo store of `products` products and 100 clients on central, and one offline register
// (codcaixa 1, "001") whose PDV database has the schema and nothing exported yet; every other
// roster row is left out of the runs.
struct LojaDeUmPDV {
    std::string central, pdv;
};
inline LojaDeUmPDV lojaDeUmPDV(int products) {
    const std::string model = modelDatabase();
    LojaDeUmPDV loja{copyOf(model, "central_copy"), ""};
    psqlFile(loja.central, "-v produtos=" + std::to_string(products) + " -v clientes=100",
             "-f " + projectRoot() + "/scripts/demo/central.sql");
    pgtest::execSql(model,
                    "insert into caixa (codcaixa, numerocaixa, codmodeloserie, codvenda) "
                    "values (1, '001', 1, '0')");
    loja.pdv = copyOf(model, "pdv_copy");
    pgtest::execSql(loja.central, "update caixa set nomedb = '" + loja.pdv +
                                      "' where codcaixa = 1; update caixa set pdvoffline = false "
                                      "where codcaixa <> 1");
    return loja;
}

}  // namespace bench
