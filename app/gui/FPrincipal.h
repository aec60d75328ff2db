#pragma once
// The main window: the roster grid, the status line, the progress bar and the scheduler's
// controls around the behaviour in TFPrincipal.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/FrontEnd.h"
#include "app/shell/Principal.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class QScrollBar;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace pdv {

// What one roster panel shows, copied out of the roster so that the grid never moves the
// dataset's current row.
struct LinhaCaixaGrade {
    QString numerocaixa, ip, exportacao, importacao;
    QString nomedb;  // with ip, tells which panel a run is working on
};

class FPrincipalWindow : public QWidget, public ControlesPrincipal, public FrontEnd {
    Q_OBJECT
public:
    explicit FPrincipalWindow(Execucoes execucoes, QWidget* parent = nullptr);

    TFPrincipal& principal() { return principal_; }

    // ControlesPrincipal
    void setTitulo(const std::string& texto) override;
    void setLegendaAutomatico(const std::string& texto) override;
    bool automatico() const override;
    void setAutomaticoHabilitado(bool habilitado) override;
    void setBotoesHabilitados(bool habilitados) override;
    void setTextoTempo(const std::string& texto) override;
    void setTimer(bool habilitado, int intervaloMs) override;
    bool timerHabilitado() const override { return timerHabilitado_; }
    void setTmTempo(bool habilitado) override;
    bool tmTempoHabilitado() const override { return tmTempoHabilitado_; }
    void encerrar() override;
    void listaCaixaAtualizada() override;

    // FrontEnd
    void setStatus(const std::string& text) override;
    std::string status() const override;
    void setProgressMax(int max) override;
    int progressMax() const override { return progressMax_; }
    void setProgressPosition(int position) override;
    int progressPosition() const override { return progressPosition_; }
    void processEvents() override;
    bool showAlert(const std::string& text, TTipoAlerta kind, const std::string& confirmCaption,
                   const std::string& cancelCaption) override;
    void showError(const std::string& message) override;
    void showMessage(const std::string& text) override;
    bool stopRequested() const override { return fechando_; }
    void pdvEmTrabalho(const std::string& ip, const std::string& nomedb) override;

    // Fills the grid with these rows (one white panel each).
    void mostraLinhas(const std::vector<LinhaCaixaGrade>& linhas);

    QWidget* DBCtrlGrid1;
    // The grid stays disabled (no row can be picked), so it scrolls through a bar of its own.
    QScrollBar* rolagemGrade;
    QLabel* lbStatus;
    QProgressBar* pbPrincipal;
    QToolButton* btnExportacao;
    QToolButton* btnImportacao;
    QLabel* lbTempo;
    QCheckBox* cbAutomatico;
    QWidget* imgLogo;
    QTimer* Timer;
    QTimer* tmTempo;

signals:
    // The grid now shows panel `linha` (0-based), the PDV a run is working on.
    void pdvSeguido(int linha);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Runs one event handler; an error that escapes it goes to the standard error box and the
    // rest of the event is skipped.
    void evento(const std::function<void()>& handler);
    void releLista();
    void ajustaBarra();

    TFPrincipal principal_;
    QScrollArea* rolagem_;
    QWidget* conteudoGrade_;
    QVBoxLayout* linhasGrade_;
    std::vector<LinhaCaixaGrade> linhas_;
    int linhaAtual_ = -1;
    bool mostrado_ = false;
    bool fechando_ = false;
    bool timerHabilitado_ = false;
    bool tmTempoHabilitado_ = false;
    int progressMax_ = 0;
    int progressPosition_ = 0;
};

}  // namespace pdv
