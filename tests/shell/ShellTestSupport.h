#pragma once
// Fakes and fixtures shared by the tests of the application shell.
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/Principal.h"
#include "config/FrontEnd.h"
#include "support/ExecutavelRun.h"
#include "support/RecordingFrontEnd.h"

namespace shelltest {

using pgtest::ProgramaConstruido;
using pgtest::ProgramaEmCurso;
using pgtest::RodaPrograma;
using pgtest::Saida;

// A fresh folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);

// The window's controls as plain state, with the check box under the test's control.
class FakeControles : public pdv::ControlesPrincipal {
public:
    void setTitulo(const std::string& t) override { titulo = t; }
    void setLegendaAutomatico(const std::string& t) override { legenda = t; }
    bool automatico() const override { return marcado; }
    void setAutomaticoHabilitado(bool h) override { automaticoHabilitado = h; }
    void setBotoesHabilitados(bool h) override { botoesHabilitados = h; }
    void setTextoTempo(const std::string& t) override { textoTempo = t; }
    void setTimer(bool h, int ms) override {
        timer = h;
        intervalo = ms;
    }
    bool timerHabilitado() const override { return timer; }
    void setTmTempo(bool h) override { tmTempo = h; }
    bool tmTempoHabilitado() const override { return tmTempo; }
    void encerrar() override { ++encerramentos; }

    bool marcado = true;
    std::string titulo = pdv::kTituloPrincipal;
    std::string legenda = "Envio / Recebimento Automático";
    std::string textoTempo = "lbTempo";
    bool automaticoHabilitado = true;
    bool botoesHabilitados = true;
    bool timer = false;
    int intervalo = 0;
    bool tmTempo = false;
    int encerramentos = 0;
};

using pgtest::RecordingFrontEnd;

// A central database at the last schema version (base schema + every catalogue entry).
std::string CriaBancoCentral();

// A TCP port on 127.0.0.1 that nobody listens on.
int PortaFechada();

// Writes arquivo.ini for a central database of the test cluster (or `portaCentral` instead
// of the cluster's port) and the PDV section.
void EscreveIni(const std::filesystem::path& pasta, const std::string& banco, int portaCentral,
                int portaPdv, int timeoutPdv = 2);

}  // namespace shelltest
