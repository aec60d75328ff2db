/*
 * Drives the main window. It holds a scrolling roster of per-PDV panels read from the central
 * roster query, a status line, a progress bar, and buttons and timers that hand their work to
 * principal_. Each click or timer action runs through evento, which turns exceptions into an error
 * box and rereads the roster when no run is going on. Callbacks during a run may come from other
 * threads; repassa queues each one onto the window's thread, where it updates panels and collects
 * per-PDV counts and failures in resultados_. iniciaExecucao clears that state before a run, and
 * aposCiclo and avisaFalhas report it afterwards. The data check and the repair fill
 * conferencias_, which releLista merges into the panels.
 */
#include "app/gui/FPrincipal.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <memory>

#include "app/gui/FAlerta.h"
#include "app/headless/Conferencia.h"
#include "app/headless/Monitoramento.h"
#include "app/headless/Reparo.h"
#include "config/AppPaths.h"
#include "config/LocaleDateTime.h"
#include "config/Log.h"
#include "config/Settings.h"
#include "motor/DataModules.h"

namespace pdv {
namespace {

// These are the fixed window size in pixels, the height of one roster panel, and how many panels
// the grid shows without scrolling. The grid is therefore 6 × 44 = 264 pixels tall plus its frame.
constexpr int kLargura = 713;
constexpr int kAltura = 425;
constexpr int kAlturaPainel = 44;
constexpr int kPaineisVisiveis = 6;

// The static picture at the right of the bottom bar.
class Logo : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF r = rect().adjusted(2, 2, -2, -2);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor(0, 92, 170));
        g.setColorAt(1, QColor(0, 48, 100));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, 10, 10);
        QFont f = font();
        f.setBold(true);
        // The names take the width there is.
        f.setPixelSize(std::clamp(static_cast<int>(r.width() / 5.5), 10, 26));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r.adjusted(0, 0, 0, -r.height() / 3), Qt::AlignCenter, "Valdrino");
        f.setPixelSize(std::clamp(static_cast<int>(r.width() / 11), 8, 12));
        f.setBold(false);
        p.setFont(f);
        p.drawText(r.adjusted(2, r.height() / 2 - 4, -2, -2), Qt::AlignCenter | Qt::TextWordWrap,
                   "Exportador PDV Offline");
    }
};

// Colours set for every palette group: the grid is disabled and must not grey its texts out.
void pintaTexto(QLabel* l, const QColor& cor) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, cor);
    l->setPalette(p);
}

QLabel* rotulo(const QString& texto, const QColor& cor, const QFont& fonte, QWidget* pai) {
    auto* l = new QLabel(texto, pai);
    // The label font is a bold copy of the given font, so the caller's font is left unchanged.
    QFont negrito = fonte;
    negrito.setBold(true);
    l->setFont(negrito);
    pintaTexto(l, cor);
    return l;
}

// `modelo` is the widest text of the column: fixed columns line the panels up.
QLabel* valor(const QString& texto, const QString& modelo, const QFont& fonte, QWidget* pai) {
    auto* l = new QLabel(texto, pai);
    l->setFont(fonte);
    pintaTexto(l, QApplication::palette().color(QPalette::Active, QPalette::WindowText));
    // For example, the sample "0000" fixes the register-number column to that text's advance plus
    // 4 pixels, whatever the actual number is.
    l->setFixedWidth(QFontMetrics(fonte).horizontalAdvance(modelo) + 4);
    return l;
}

// Sets a fixed-width label's text, cut with an ellipsis where it does not fit; the whole text
// on hover.
void escreveCortado(QLabel* l, const QString& texto) {
    // The tooltip keeps the whole text, and progressoDoPainel reads it back from there. The 2
    // pixels leave room so the last character is not clipped.
    l->setToolTip(texto);
    l->setText(l->fontMetrics().elidedText(texto, Qt::ElideRight, l->width() - 2));
}

// The failure mark of a roster panel: a label that tells its click.
class MarcaFalha : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicada();

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // The signal is emitted before the base handler, and only for the left button.
        if (e->button() == Qt::LeftButton) emit clicada();
        QLabel::mousePressEvent(e);
    }
};

// A roster time stamp as the locale shows date-times; NULL shows nothing.
QString textoDataHora(const db::Field& f) {
    if (f.isNull()) return {};
    int ano, mes, dia, hora, minuto, segundo, micro;
    // The microseconds are read but not shown.
    f.asDateTime().parts(ano, mes, dia, hora, minuto, segundo, micro);
    return QString::fromStdString(DataHoraPadrao(HoraLocal(ano, mes, dia, hora, minuto, segundo)));
}

}  // namespace

FPrincipalWindow::FPrincipalWindow(Execucoes execucoes, QWidget* parent)
    : QWidget(parent), principal_(*this, std::move(execucoes)) {
    setObjectName("FPrincipal");
    setWindowTitle(kTituloPrincipal);
    // Tahoma when present; else a narrow face of similar width so the panels keep one line.
    const QStringList familias = QFontDatabase::families();
    // The first family found wins, and the window's own font is the last resort. The size is then
    // fixed at 8 points either way.
    QFont fonte = familias.contains("Tahoma")                  ? QFont("Tahoma")
                  : familias.contains("DejaVu Sans Condensed") ? QFont("DejaVu Sans Condensed")
                                                               : font();
    fonte.setPointSize(8);
    setFont(fonte);
    setFixedSize(kLargura, kAltura);

    auto* grade = new QScrollArea(this);
    grade->setObjectName("DBCtrlGrid1");
    grade->setFrameShape(QFrame::Box);
    grade->setLineWidth(1);
    grade->setWidgetResizable(true);
    grade->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grade->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height fits exactly kPaineisVisiveis panels inside the frame, so a seventh PDV makes the
    // grid's range non-empty.
    grade->setGeometry(0, 0, kLargura, kPaineisVisiveis * kAlturaPainel + 2 * grade->frameWidth());
    conteudoGrade_ = new QWidget;
    linhasGrade_ = new QVBoxLayout(conteudoGrade_);
    linhasGrade_->setContentsMargins(0, 0, 0, 0);
    linhasGrade_->setSpacing(0);
    // This stretch is always the layout's last item. Panels are inserted before it, and
    // mostraLinhas removes everything except it.
    linhasGrade_->addStretch(1);
    grade->setWidget(conteudoGrade_);
    conteudoGrade_->setFont(fonte);
    // The grid only shows the roster: nothing in it takes the focus or picks a row. It stays
    // enabled so that a failed PDV's mark opens its failures with one click.
    grade->setFocusPolicy(Qt::NoFocus);
    rolagem_ = grade;
    DBCtrlGrid1 = grade;

    // With more than six PDVs the bar beside the grid scrolls it; it mirrors the grid's own.
    rolagemGrade = new QScrollBar(Qt::Vertical, this);
    rolagemGrade->setObjectName("rolagemGrade");
    const int larguraBarra = rolagemGrade->sizeHint().width();
    rolagemGrade->setGeometry(kLargura - larguraBarra, 0, larguraBarra, grade->height());
    rolagemGrade->hide();
    QScrollBar* interna = grade->verticalScrollBar();
    connect(interna, &QScrollBar::rangeChanged, this,
            [this, grade, larguraBarra](int min, int max) {
                rolagemGrade->setRange(min, max);
                rolagemGrade->setPageStep(grade->verticalScrollBar()->pageStep());
                rolagemGrade->setSingleStep(kAlturaPainel);
                const bool precisa = max > min;
                rolagemGrade->setVisible(precisa);
                grade->resize(precisa ? kLargura - larguraBarra : kLargura, grade->height());
            });
    // The two bars are linked both ways. QScrollBar emits valueChanged only when the value
    // actually changes, so this does not loop.
    connect(interna, &QScrollBar::valueChanged, rolagemGrade, &QScrollBar::setValue);
    connect(rolagemGrade, &QScrollBar::valueChanged, interna, &QScrollBar::setValue);

    // The rows below are placed in absolute pixels from the grid's bottom edge: status, then
    // progress bar, then the button bar 44 pixels lower.
    const int yStatus = grade->geometry().bottom() + 3;
    lbStatus = new QLabel(this);
    lbStatus->setObjectName("lbStatus");
    lbStatus->setGeometry(4, yStatus, kLargura - 8, 18);

    pbPrincipal = new QProgressBar(this);
    pbPrincipal->setObjectName("pbPrincipal");
    pbPrincipal->setGeometry(4, yStatus + 20, kLargura - 8, 18);
    // A 0–1 range at 0 shows an empty bar rather than the busy animation an empty range would
    // give.
    pbPrincipal->setRange(0, 1);
    pbPrincipal->setValue(0);
    pbPrincipal->setTextVisible(false);

    const int yBarra = yStatus + 44;
    auto botao = [this, yBarra](const char* nome, const QString& legenda, QStyle::StandardPixmap icone,
                                int x) {
        auto* b = new QToolButton(this);
        b->setObjectName(nome);
        b->setText(legenda);
        b->setIcon(style()->standardIcon(icone));
        b->setIconSize(QSize(32, 32));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setGeometry(x, yBarra + 8, 96, 66);
        return b;
    };
    btnExportacao = botao("btnExportacao", "Exportar ", QStyle::SP_ArrowDown, 8);
    btnImportacao = botao("btnImportacao", "Importar", QStyle::SP_ArrowUp, 112);
    btnConferencia = botao("btnConferencia", "Conferir", QStyle::SP_FileDialogContentsView, 524);
    btnConferencia->setToolTip(QString::fromUtf8(
        "Confere, sem gravar nada, os dados de cada PDV com o que a exportação gravaria e se "
        "cada venda chegou ao banco central; o que diverge pode ser reparado em seguida"));
    btnExportacao->setToolTip(QString::fromUtf8(
        "Exporta agora os cadastros do banco central para todos os PDVs (sem importar vendas)"));
    btnImportacao->setToolTip(QString::fromUtf8(
        "Executa agora um ciclo completo: importa as vendas e os movimentos de todos os PDVs "
        "e depois exporta os cadastros para eles"));

    lbTempo = new QLabel("lbTempo", this);
    lbTempo->setObjectName("lbTempo");
    lbTempo->setGeometry(220, yBarra + 16, 300, 18);

    cbAutomatico = new QCheckBox("Envio / Recebimento Automático", this);
    cbAutomatico->setObjectName("cbAutomatico");
    cbAutomatico->setChecked(true);
    cbAutomatico->setGeometry(220, yBarra + 44, 300, 20);

    imgLogo = new Logo(this);
    imgLogo->setObjectName("imgLogo");
    imgLogo->setGeometry(626, yBarra + 2, kLargura - 632, kAltura - yBarra - 6);

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    tmTempo = new QTimer(this);
    tmTempo->setObjectName("tmTempo");
    tmTempo->setInterval(1000);

    connect(Timer, &QTimer::timeout, this, [this] {
        // ciclo is decided before TimerTimer runs, because the run itself changes emExecucao. Only
        // a timer tick that starts an automatic cycle resets the per-run state and reports the
        // cycle afterwards.
        const bool ciclo = automatico() && !principal_.emExecucao();
        if (ciclo) iniciaExecucao();
        evento([this] { principal_.TimerTimer(); });
        if (ciclo) aposCiclo();
    });
    connect(tmTempo, &QTimer::timeout, this,
            [this] { evento([this] { principal_.tmTempoTimer(); }); });
    connect(cbAutomatico, &QCheckBox::toggled, this,
            [this] { evento([this] { principal_.cbAutomaticoClick(); }); });
    connect(btnExportacao, &QToolButton::clicked, this, [this] {
        // Clicks while a run is going on are ignored.
        if (principal_.emExecucao()) return;
        iniciaExecucao();
        evento([this] { principal_.btnExportacaoClick(); });
        // An export resets the per-run state and reports new log failures, but it does not write
        // the cycle report.
        avisaFalhas();
    });
    connect(btnConferencia, &QToolButton::clicked, this, [this] {
        if (principal_.emExecucao()) return;
        // The data check does not call iniciaExecucao, so the last run's results stay on the
        // panels.
        evento([this] { confereDados(); });
    });
    connect(btnImportacao, &QToolButton::clicked, this, [this] {
        if (principal_.emExecucao()) return;
        iniciaExecucao();
        evento([this] { principal_.btnImportacaoClick(); });
        aposCiclo();
        avisaFalhas();
    });

    if (QScreen* tela = QGuiApplication::primaryScreen()) {
        const QRect area = tela->availableGeometry();
        move(area.x() + (area.width() - kLargura) / 2, area.y() + (area.height() - kAltura) / 2);
    }
}

// Every handler passes through here. An exception never leaves a slot; it becomes an error box
// instead.
void FPrincipalWindow::evento(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showError(e.what());
    } catch (...) {
        showError("Erro desconhecido");
    }
    // The runs refresh the roster when they end; show their new stamps.
    if (!principal_.emExecucao()) releLista();
}

void FPrincipalWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only the first show starts the sequence; later shows after a hide do nothing here.
    if (mostrado_) return;
    mostrado_ = true;
    // The show sequence runs once, after the window is on screen.
    QTimer::singleShot(0, this, [this] {
        evento([this] { principal_.FormShow(); });
        mostraAvisosSettings();
    });
}

void FPrincipalWindow::mostraAvisosSettings() {
    const Settings s = LeSettings(CaminhoArquivoIni());
    std::vector<std::string> avisos = s.avisos;
    // The permission warning, when present, is shown before the other warnings. Each warning is
    // escaped with EscapaLog and joined with " | " into one status line.
    if (!s.avisoPermissao.empty()) avisos.insert(avisos.begin(), s.avisoPermissao);
    if (avisos.empty()) return;
    std::string texto = "Aviso: ";
    for (std::size_t i = 0; i < avisos.size(); ++i)
        texto += (i ? " | " : "") + EscapaLog(avisos[i]);
    setStatus(texto);
}

void FPrincipalWindow::closeEvent(QCloseEvent* e) {
    fechando_ = true;  // a run going on stops at its next row
    QWidget::closeEvent(e);
}

void FPrincipalWindow::setTitulo(const std::string& texto) {
    setWindowTitle(QString::fromStdString(texto));
}

void FPrincipalWindow::setLegendaAutomatico(const std::string& texto) {
    cbAutomatico->setText(QString::fromStdString(texto));
}

bool FPrincipalWindow::automatico() const { return cbAutomatico->isChecked(); }

void FPrincipalWindow::setAutomaticoHabilitado(bool habilitado) {
    cbAutomatico->setEnabled(habilitado);
}

void FPrincipalWindow::setBotoesHabilitados(bool habilitados) {
    btnExportacao->setEnabled(habilitados);
    btnImportacao->setEnabled(habilitados);
    btnConferencia->setEnabled(habilitados);
}

void FPrincipalWindow::setTextoTempo(const std::string& texto) {
    lbTempo->setText(QString::fromStdString(texto));
}

void FPrincipalWindow::setTimer(bool habilitado, int intervaloMs) {
    timerHabilitado_ = habilitado;
    // A negative interval is stored as 0 and, like 0, leaves the timer stopped.
    Timer->setInterval(intervaloMs > 0 ? intervaloMs : 0);
    // A QTimer with interval 0 fires at every pass of the event loop; here it never fires.
    if (habilitado && intervaloMs > 0) Timer->start();
    else Timer->stop();
}

void FPrincipalWindow::setTmTempo(bool habilitado) {
    tmTempoHabilitado_ = habilitado;
    if (habilitado) tmTempo->start();
    else tmTempo->stop();
}

// fechando_ is set first, so a run still going on sees the window closing before the event loop is
// told to quit.
void FPrincipalWindow::encerrar() {
    fechando_ = true;
    close();
    QCoreApplication::quit();
}

void FPrincipalWindow::listaCaixaAtualizada() {
    // During a run the roster is not rebuilt here; evento rereads it when the run ends.
    if (!principal_.emExecucao()) releLista();
}

// Each row merges the roster query's fields with the latest data-check word and this run's counts
// and failures, matched by codcaixa. A row with no entry in either map shows those parts empty.
void FPrincipalWindow::releLista() {
    std::vector<LinhaCaixaGrade> linhas;
    try {
        db::Query& q = DM1().QListaCaixa;
        if (q.active()) {
            for (q.first(); !q.eof(); q.next()) {
                const int codcaixa = q.fieldByName("codcaixa").asInteger();
                LinhaCaixaGrade l;
                l.numerocaixa = QString::fromStdString(q.fieldByName("numerocaixa").asString());
                l.ip = QString::fromStdString(q.fieldByName("ip").asString());
                l.exportacao = textoDataHora(q.fieldByName("datahoraexportacao"));
                l.importacao = textoDataHora(q.fieldByName("datahoraimportacao"));
                l.falha = ultimaFalha(codcaixa);
                l.nomedb = QString::fromStdString(q.fieldByName("nomedb").asString());
                l.codcaixa = codcaixa;
                if (const auto c = conferencias_.find(codcaixa); c != conferencias_.end()) {
                    l.conferencia = c->second.first;
                    l.detalheConferencia = c->second.second;
                }
                if (const auto r = resultados_.find(codcaixa); r != resultados_.end()) {
                    l.resultado = TextoResultado(r->second);
                    l.falhas = r->second.falhas;
                    l.nFalhas = r->second.nFalhas;
                }
                linhas.push_back(l);
            }
            // The query is left back on its first row after the walk.
            q.first();
        }
    } catch (const std::exception&) {
        // No data modules or no roster yet: the grid stays empty.
    }
    mostraLinhas(linhas);
}

// linha is the row index used by the failure mark's click; the fitting trial in mostraLinhas
// passes -1 and no parent.
QFrame* FPrincipalWindow::criaPainel(const LinhaCaixaGrade& l, int linha, const QFont& f,
                                     QWidget* pai) {
    auto* painel = new QFrame(pai);
    painel->setObjectName("pnCaixa");
    painel->setFont(f);
    painel->setFixedHeight(kAlturaPainel);
    painel->setAutoFillBackground(true);
    QPalette fundo = painel->palette();
    fundo.setColor(QPalette::Window, Qt::white);
    painel->setPalette(fundo);
    auto* separador = new QWidget(painel);
    separador->setAutoFillBackground(true);
    QPalette cinza = separador->palette();
    cinza.setColor(QPalette::Window, QColor(200, 200, 200));
    separador->setPalette(cinza);
    // The 4000-pixel line is clipped to the panel, so it spans any panel width.
    separador->setGeometry(0, kAlturaPainel - 1, 4000, 1);
    const QColor texto = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    // This sample string sets the width of both date-time columns.
    const QString data = "00/00/0000 00:00:00";
    // Two lines: who the PDV is and its stamps; then the step at hand and what the last
    // run moved. Every text has a place of its own, so no text pushes another aside.
    auto* v = new QVBoxLayout(painel);
    v->setContentsMargins(6, 1, 4, 2);
    v->setSpacing(0);
    auto* h = new QHBoxLayout;
    h->setSpacing(3);
    v->addLayout(h);
    h->addWidget(rotulo("Nº Caixa : ", Qt::blue, f, painel));
    h->addWidget(valor(l.numerocaixa, "0000", f, painel));
    h->addWidget(rotulo("IP:", QColor(0, 128, 128), f, painel));
    h->addWidget(valor(l.ip, "000.000.000.000", f, painel));
    if (!l.conferencia.isEmpty()) {
        // The last data check after the register's address, where the line has room for it: a word,
        // and what differs on hover.
        auto* conferencia = valor(l.conferencia, QString::fromUtf8("inacessível"), f, painel);
        conferencia->setObjectName("conferenciaPDV");
        // Only the word "confere" is green; "diverge" and "inacessível" are red.
        pintaTexto(conferencia, l.conferencia == "confere" ? QColor(0, 128, 0) : QColor(Qt::red));
        conferencia->setToolTip(l.detalheConferencia);
        h->addWidget(conferencia);
    }
    h->addStretch(1);
    h->addWidget(rotulo("Última Exportação:", Qt::red, f, painel));
    h->addWidget(valor(l.exportacao, data, f, painel));
    h->addWidget(rotulo("Última Importação:", texto, f, painel));
    h->addWidget(valor(l.importacao, data, f, painel));

    auto* h2 = new QHBoxLayout;
    h2->setSpacing(3);
    v->addLayout(h2);
    h2->addWidget(rotulo("Banco:", QColor(0, 128, 128), f, painel));
    auto* banco = valor("", "pdv_loja_0000", f, painel);
    banco->setObjectName("nomedbPDV");
    escreveCortado(banco, l.nomedb);
    h2->addWidget(banco);
    auto* passo = valor("", "Exportando Promoção ScannTech 10", f, painel);
    passo->setObjectName("progressoPDV");
    pintaTexto(passo, QColor(90, 90, 90));
    h2->addWidget(passo);
    h2->addStretch(1);
    auto* resultado = valor("", "Recebidas 0000 vendas, 000 movimentos; enviadas 0000000 linhas",
                            f, painel);
    resultado->setObjectName("resultadoPDV");
    resultado->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    escreveCortado(resultado, l.resultado);
    h2->addWidget(resultado);
    if (!l.falha.isEmpty()) {
        // The PDV failed in the last run: a mark that says how often, the last failure on
        // hover, and all of them on a click.
        auto* marca = new MarcaFalha(painel);
        marca->setObjectName("marcaFalha");
        QFont negrito = f;
        negrito.setBold(true);
        marca->setFont(negrito);
        pintaTexto(marca, Qt::red);
        // The count is the largest of 1, the total counter and the kept list. For example, 120
        // failures with 50 kept shows "120 falhas".
        const int n = std::max({1, l.nFalhas, static_cast<int>(l.falhas.size())});
        marca->setText(QString::fromUtf8("\u26A0 ") +
                       (n == 1 ? QString("1 falha") : QString("%1 falhas").arg(n)));
        marca->setFixedWidth(QFontMetrics(negrito).horizontalAdvance(
                                 QString::fromUtf8("\u26A0 50 falhas")) + 4);
        marca->setToolTip(l.falha);
        marca->setCursor(Qt::PointingHandCursor);
        connect(marca, &MarcaFalha::clicada, this, [this, linha] { mostraFalhas(linha); });
        h2->addWidget(marca);
    }
    return painel;
}

void FPrincipalWindow::mostraLinhas(const std::vector<LinhaCaixaGrade>& linhas) {
    linhas_ = linhas;
    linhaAtual_ = -1;
    // Every panel is deleted, which also deletes its labels. The final stretch item stays in
    // place.
    while (linhasGrade_->count() > 1) {
        QLayoutItem* item = linhasGrade_->takeAt(0);
        delete item->widget();
        delete item;
    }
    // The panels keep every text in the grid's visible width, its own scroll bar shown or not:
    // where the window's face is wider than the one it was laid out for, a smaller size of it.
    const int frame = rolagem_->frameWidth();
    const int disponivel =
        kLargura - 2 * frame -
        (static_cast<int>(linhas.size()) > kPaineisVisiveis ? rolagemGrade->sizeHint().width() : 0);
    QFont f = conteudoGrade_->font();
    for (;;) {
        // The trial row has a failure mark, so the widest panel shape is measured. The font
        // shrinks by half a point until that panel fits or the font reaches 6 points.
        LinhaCaixaGrade maisLarga;
        maisLarga.falha = "x";
        const std::unique_ptr<QFrame> prova(criaPainel(maisLarga, -1, f, nullptr));
        if (prova->minimumSizeHint().width() <= disponivel || f.pointSizeF() <= 6) break;
        f.setPointSizeF(f.pointSizeF() - 0.5);
    }
    int i = 0;
    for (const LinhaCaixaGrade& l : linhas) {
        QFrame* painel = criaPainel(l, i, f, conteudoGrade_);
        // Panel i sits at layout index i, which pdvEmTrabalho, mostraProgressoPainel and
        // progressoDoPainel rely on.
        linhasGrade_->insertWidget(i++, painel);
        // Shown now, not at the next event pass: a run may follow a panel before that.
        painel->show();
    }
}

void FPrincipalWindow::pdvEmTrabalho(const std::string& ip, const std::string& nomedb) {
    // A call from another thread is queued here and handled later on the window's thread.
    if (repassa([this, ip, nomedb] { pdvEmTrabalho(ip, nomedb); })) return;
    const QString qip = QString::fromStdString(ip), qnome = QString::fromStdString(nomedb);
    const int n = static_cast<int>(linhas_.size());
    // Rows are walked in order: look after the last one first, so equal rows are told apart.
    int achada = -1;
    // The search starts just after linhaAtual_ and wraps around. With 3 rows and linhaAtual_ 1 it
    // checks 2, 0, 1; with linhaAtual_ -1 it starts at 0. With no rows the loop does not run.
    for (int k = 1; k <= n && achada < 0; ++k) {
        const int i = (linhaAtual_ + k) % n;
        if (linhas_[i].ip == qip && linhas_[i].nomedb == qnome) achada = i;
    }
    if (achada < 0) return;
    QLayoutItem* item = linhasGrade_->itemAt(achada);
    QWidget* painel = item ? item->widget() : nullptr;
    if (!painel) return;
    auto pinta = [](QWidget* p, const QColor& cor) {
        QPalette fundo = p->palette();
        fundo.setColor(QPalette::Window, cor);
        p->setPalette(fundo);
    };
    // The previously followed panel returns to white before the new one is tinted.
    if (linhaAtual_ >= 0 && linhaAtual_ < n)
        if (QLayoutItem* antes = linhasGrade_->itemAt(linhaAtual_); antes && antes->widget())
            pinta(antes->widget(), Qt::white);
    linhaAtual_ = achada;
    pinta(painel, QColor(225, 238, 252));
    // The layout is settled and the content resized first, so ensureWidgetVisible scrolls to the
    // panel's real position.
    linhasGrade_->activate();
    conteudoGrade_->resize(conteudoGrade_->width(), linhasGrade_->sizeHint().height());
    rolagem_->ensureWidgetVisible(painel, 0, 0);
    emit pdvSeguido(achada);
}

bool FPrincipalWindow::repassa(std::function<void()> chamada) {
    // On the window's thread this returns false and the caller does the work itself. Otherwise it
    // queues the same call, and the caller returns at once.
    if (QThread::currentThread() == thread()) return false;
    QMetaObject::invokeMethod(this, std::move(chamada), Qt::QueuedConnection);
    return true;
}

void FPrincipalWindow::setStatus(const std::string& text) {
    if (repassa([this, text] { setStatus(text); })) return;
    lbStatus->setText(QString::fromStdString(text));
}

void FPrincipalWindow::paraPDV(Fase fase, int codcaixa) {
    if (repassa([this, fase, codcaixa] { paraPDV(fase, codcaixa); })) return;
    // The start-up pass is no run: its failures belong to no PDV's last run, as one at a time.
    pdvAtual_ = fase == Fase::Atualizacao ? -1 : codcaixa;
}

void FPrincipalWindow::statusPDV(const PDVNaExecucao& pdv, const std::string& text) {
    if (repassa([this, pdv, text] { statusPDV(pdv, text); })) return;
    lbStatus->setText(QString::fromStdString(text));
    // A new step text drops any percentage (-1) until progressoPDV sets one.
    progressoPDV_[pdv.codcaixa] = {QString::fromStdString(text), -1};
    mostraProgressoPainel(pdv.codcaixa);
}

void FPrincipalWindow::progressoPDV(const PDVNaExecucao& pdv, int position, int max) {
    if (repassa([this, pdv, position, max] { progressoPDV(pdv, position, max); })) return;
    auto& p = progressoPDV_[pdv.codcaixa];
    // The product is taken in long long, so large counts do not overflow: 3 of 4 gives 75, and max
    // ≤ 0 shows the text alone.
    p.second = max > 0 ? static_cast<int>(static_cast<long long>(position) * 100 / max) : -1;
    mostraProgressoPainel(pdv.codcaixa);
}

void FPrincipalWindow::mostraProgressoPainel(int codcaixa) {
    // operator[] adds an empty entry when codcaixa has none.
    const auto& p = progressoPDV_[codcaixa];
    for (std::size_t i = 0; i < linhas_.size(); ++i) {
        // Every row with this codcaixa is updated, not just the first.
        if (linhas_[i].codcaixa != codcaixa) continue;
        QLayoutItem* item = linhasGrade_->itemAt(static_cast<int>(i));
        QWidget* painel = item ? item->widget() : nullptr;
        if (!painel) continue;
        auto* rotulo = painel->findChild<QLabel*>("progressoPDV");
        if (!rotulo) continue;
        escreveCortado(rotulo,
                       p.second >= 0 ? p.first + " " + QString::number(p.second) + "%" : p.first);
    }
}

QString FPrincipalWindow::progressoDoPainel(int linha) const {
    QLayoutItem* item = linhasGrade_->itemAt(linha);
    QWidget* painel = item ? item->widget() : nullptr;
    auto* rotulo = painel ? painel->findChild<QLabel*>("progressoPDV") : nullptr;
    // The whole text: a long one is shown cut, with all of it on hover.
    return rotulo ? rotulo->toolTip() : QString();
}

std::string FPrincipalWindow::status() const { return lbStatus->text().toStdString(); }

void FPrincipalWindow::ajustaBarra() {
    // QProgressBar animates a busy bar for an empty range and ignores values outside it.
    const int max = progressMax_ > 0 ? progressMax_ : 1;
    pbPrincipal->setRange(0, max);
    pbPrincipal->setValue(std::clamp(progressPosition_, 0, max));
}

void FPrincipalWindow::setProgressMax(int max) {
    if (repassa([this, max] { setProgressMax(max); })) return;
    progressMax_ = max;
    ajustaBarra();
}

void FPrincipalWindow::setProgressPosition(int position) {
    if (repassa([this, position] { setProgressPosition(position); })) return;
    progressPosition_ = position;
    ajustaBarra();
}

void FPrincipalWindow::processEvents() {
    // Only the window's thread handles its events.
    if (QThread::currentThread() == thread()) QCoreApplication::processEvents();
}

bool FPrincipalWindow::showAlert(const std::string& text, TTipoAlerta kind,
                                 const std::string& confirmCaption,
                                 const std::string& cancelCaption) {
    if (QThread::currentThread() != thread()) {
        // The worker waits for the answer, as the modal alert makes every caller wait.
        bool resposta = false;
        // The lambda captures by reference. That is only valid because the blocking connection
        // holds this thread until the alert returns on the window's thread.
        QMetaObject::invokeMethod(
            this, [&] { resposta = showAlert(text, kind, confirmCaption, cancelCaption); },
            Qt::BlockingQueuedConnection);
        return resposta;
    }
    return MostraAlerta(text, kind, confirmCaption, cancelCaption);
}

void FPrincipalWindow::showError(const std::string& message) {
    if (repassa([this, message] { showError(message); })) return;
    // While the window is hidden, the box has no parent and shows on its own.
    QMessageBox::critical(isVisible() ? this : nullptr, "ValdrinoExportadorPDV",
                          QString::fromStdString(message));
}

void FPrincipalWindow::showMessage(const std::string& text) {
    if (repassa([this, text] { showMessage(text); })) return;
    QMessageBox caixa(QMessageBox::NoIcon, "ValdrinoExportadorPDV", QString::fromStdString(text),
                      QMessageBox::Ok, isVisible() ? this : nullptr);
    caixa.exec();
}

void FPrincipalWindow::iniciaExecucao() {
    // Per-run counts, step texts and the current PDV are cleared. The log count and start time are
    // recorded, so avisaFalhas and aposCiclo measure only this run.
    resultados_.clear();
    progressoPDV_.clear();
    pdvAtual_ = -1;
    entradasLogAntes_ = EntradasGravadasLog();
    inicioExecucao_ = std::chrono::steady_clock::now();
    try {
        db::Query& roster = DM1().QListaCaixa;
        // The roster is refreshed before the run, so it runs against the current list of PDVs.
        if (roster.active()) roster.refresh();
    } catch (const std::exception&) {
        // The run itself meets and reports a central database that cannot be read.
    }
    releLista();
}

ResultadoPDV* FPrincipalWindow::resultadoAtual() {
    if (pdvAtual_ < 0) return nullptr;
    // The entry is created on first use, and marking it visited is what makes TextoResultado show
    // it. Outside a PDV (-1), counts and failures are dropped.
    ResultadoPDV& r = resultados_[pdvAtual_];
    r.visitado = true;
    return &r;
}

void FPrincipalWindow::avisaFalhas() {
    // For example, 3 new log entries since iniciaExecucao gives "3 falhas gravadas", and none
    // shows nothing.
    const std::uint64_t n = EntradasGravadasLog() - entradasLogAntes_;
    if (n == 0) return;
    showMessage((n == 1 ? std::string("1 falha gravada") : std::to_string(n) + " falhas gravadas") +
                " no log de erros: " + CaminhoLogErros().string());
}

void FPrincipalWindow::inicioPDV(Fase fase, const PDVNaExecucao& pdv) {
    if (repassa([this, fase, pdv] { inicioPDV(fase, pdv); })) return;
    // inicioPDV and fimPDV bracket one PDV. The counters below attribute their events to the PDV
    // in between.
    pdvAtual_ = pdv.codcaixa;
}

void FPrincipalWindow::fimPDV(Fase fase, bool alcancado) {
    if (repassa([this, fase, alcancado] { fimPDV(fase, alcancado); })) return;
    pdvAtual_ = -1;
}

void FPrincipalWindow::vendaImportada() {
    if (repassa([this] { vendaImportada(); })) return;
    if (ResultadoPDV* r = resultadoAtual()) ++r->vendas;
}

void FPrincipalWindow::movimentoImportado() {
    if (repassa([this] { movimentoImportado(); })) return;
    if (ResultadoPDV* r = resultadoAtual()) ++r->movimentos;
}

void FPrincipalWindow::linhasEnviadas(const std::string& tabela, long long linhas) {
    if (repassa([this, tabela, linhas] { linhasEnviadas(tabela, linhas); })) return;
    if (ResultadoPDV* r = resultadoAtual()) r->linhas += linhas;
}

void FPrincipalWindow::vendasAImportar(long long vendas) {
    if (repassa([this, vendas] { vendasAImportar(vendas); })) return;
    if (ResultadoPDV* r = resultadoAtual()) r->aImportar = vendas;
}

void FPrincipalWindow::aposCiclo() {
    // A refused run was no cycle, and a stopped one leaves the last whole cycle's file.
    if (!principal_.motivoRecusa().empty() || stopRequested()) return;
    Monitoramento monitoramento(ArquivoMonitoramento());
    if (!monitoramento.ativo()) return;
    std::vector<ApuracaoPDV> apuracao;
    // Each roster row is reported. A PDV the run never reached keeps ApuracaoPDV's default import
    // data.
    for (const LinhaCaixaGrade& l : linhas_) {
        ApuracaoPDV a;
        a.pdv = {l.codcaixa, l.numerocaixa.toStdString(), l.ip.toStdString(),
                 l.nomedb.toStdString()};
        if (const auto r = resultados_.find(l.codcaixa); r != resultados_.end()) {
            a.importacao.visitada = r->second.visitado;
            a.importacao.vendas = r->second.vendas;
            a.importacao.aImportar = r->second.aImportar;
            a.importacao.falhas = r->second.nFalhas;
        }
        apuracao.push_back(std::move(a));
    }
    try {
        monitoramento.aposCiclo(
            DM1().ZConnection1, apuracao, std::chrono::system_clock::now(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - inicioExecucao_)
                .count());
    } catch (const std::exception& e) {
        // A failure to write the report is logged rather than shown, so it does not stop the
        // cycle.
        GravaLog("Monitoramento", e.what());
    }
}

void FPrincipalWindow::falhaRegistrada(const std::string& rotulo, const std::string& mensagem) {
    if (repassa([this, rotulo, mensagem] { falhaRegistrada(rotulo, mensagem); })) return;
    ResultadoPDV* r = resultadoAtual();
    if (!r) return;
    // nFalhas counts every failure, while the list is capped. The 51st failure drops the oldest
    // kept one.
    ++r->nFalhas;
    // A PDV that fails row after row keeps its latest failures, not thousands.
    constexpr int kFalhasGuardadas = 50;
    if (r->falhas.size() >= kFalhasGuardadas) r->falhas.removeFirst();
    r->falhas << QString::fromStdString(rotulo + ": " + mensagem);
}

QString FPrincipalWindow::ultimaFalha(int codcaixa) const {
    const auto r = resultados_.find(codcaixa);
    // The last kept failure is used as the panel mark's tooltip; empty means no mark.
    return r == resultados_.end() || r->second.falhas.isEmpty() ? QString()
                                                                 : r->second.falhas.last();
}

void FPrincipalWindow::mostraFalhas(int linha) {
    if (linha < 0 || linha >= static_cast<int>(linhas_.size())) return;
    const LinhaCaixaGrade& l = linhas_[static_cast<std::size_t>(linha)];
    // With no kept list, the single failure text from the row is shown.
    const QStringList falhas = l.falhas.isEmpty() ? QStringList{l.falha} : l.falhas;
    QMessageBox caixa(QMessageBox::Warning, "ValdrinoExportadorPDV",
                      QString::fromUtf8("Caixa %1 (%2): falhas da última execução")
                          .arg(l.numerocaixa, l.nomedb),
                      QMessageBox::Ok, this);
    caixa.setObjectName("falhasPDV");
    caixa.setInformativeText(falhas.join("\n"));
    caixa.exec();
}

namespace {

// Runs `tarefa` off the window's thread while the window keeps painting; no click, key or
// timer of the window reaches it meanwhile.
template <class F>
auto SemTravarJanela(F tarefa) {
    // std::async runs the task on its own thread, and get() rethrows any exception the task threw.
    auto futuro = std::async(std::launch::async, std::move(tarefa));
    while (futuro.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    return futuro.get();
}

// The result is a short word for the panel plus the detail shown on hover and in the report.
std::pair<QString, QString> ResultadoConferencia(const PDVConferido& p) {
    if (!p.alcancado) return {QString::fromUtf8("inacessível"), QString::fromStdString(p.erro)};
    if (p.limpo()) return {"confere", QString::fromUtf8("Os dados conferem com o banco central")};
    return {"diverge", QString::fromStdString(ResumoDivergencias(p))};
}

}  // namespace

void FPrincipalWindow::confereDados() {
    if (principal_.emExecucao()) return;
    const bool timerAtivo = Timer->isActive();
    Timer->stop();
    setBotoesHabilitados(false);
    cbAutomatico->setEnabled(false);
    setStatus("Conferindo os dados dos PDVs");
    // The destructor restores the timer, the checkbox, the buttons and the status, whether the
    // check returns normally or throws. The buttons are enabled only when automatic mode is off.
    struct Restaura {
        FPrincipalWindow& w;
        bool timer;
        ~Restaura() {
            if (timer) w.Timer->start();
            w.cbAutomatico->setEnabled(true);
            w.setBotoesHabilitados(!w.automatico());
            w.setStatus("");
        }
    } restaura{*this, timerAtivo};
    // The check runs off the window's thread with the window's timer stopped, so no automatic
    // cycle can start meanwhile.
    const Conferencia v = SemTravarJanela([] { return Confere(CaminhoArquivoIni(), "", 7); });
    std::ostringstream relatorio;
    ImprimeConferencia(v, relatorio);
    QStringList linhas;
    int limpos = 0;
    for (const PDVConferido& p : v.pdvs) {
        const auto r = ResultadoConferencia(p);
        conferencias_[p.codcaixa] = r;
        // Each clean PDV adds 1 to the count shown as "N de M PDVs conferem".
        limpos += p.limpo();
        linhas << QString::fromStdString(p.numerocaixa + " " + p.nomedb + ": ") + r.first +
                      (p.limpo() ? QString() : ": " + r.second);
    }
    releLista();
    QMessageBox caixa(v.limpa() ? QMessageBox::Information : QMessageBox::Warning,
                      "ValdrinoExportadorPDV",
                      v.centralAlcancado
                          ? QString::fromUtf8("Conferência dos dados: %1 de %2 PDVs conferem")
                                .arg(limpos)
                                .arg(v.pdvs.size())
                          : QString::fromUtf8("Conferência dos dados: não conferido: ") +
                                QString::fromStdString(v.erroCentral),
                      QMessageBox::Ok, this);
    caixa.setObjectName("conferenciaDados");
    caixa.setInformativeText(linhas.join("\n"));
    caixa.setDetailedText(QString::fromStdString(relatorio.str()));
    QPushButton* reparar = nullptr;
    // Repair is offered only when the central database was reached and some PDV differs.
    if (v.centralAlcancado && !v.limpa())
        reparar = caixa.addButton(QString::fromUtf8("Reparar"), QMessageBox::ActionRole);
    caixa.exec();
    // The repair runs after this box has closed.
    if (reparar && caixa.clickedButton() == reparar) reparaDados();
}

void FPrincipalWindow::reparaDados() {
    if (principal_.emExecucao()) return;
    iniciaExecucao();
    Reparo reparo;
    bool feito = false;
    evento([&] {
        principal_.executaReparo([&] {
            reparo = ReparaPDVs("", 7);
            feito = true;
        });
    });
    // feito becomes true only if executaReparo actually ran the lambda.
    if (!feito) return;  // refused (another instance) or failed: the status line says why
    for (const PDVReparado& p : reparo.pdvs) {
        // An unreachable PDV keeps its pre-repair result, which shows as "inacessível".
        if (!p.antes.alcancado) {
            conferencias_[p.antes.codcaixa] = ResultadoConferencia(p.antes);
            continue;
        }
        PDVConferido depois = p.depois;
        // alcancado is forced to true so the post-repair state is judged by its differences, not
        // reported as unreachable. Without a verification, the pre-repair result stays.
        depois.alcancado = true;
        conferencias_[p.antes.codcaixa] =
            p.verificadoDepois ? ResultadoConferencia(depois) : ResultadoConferencia(p.antes);
    }
    releLista();
    std::ostringstream relatorio;
    ImprimeReparo(reparo, relatorio);
    QMessageBox caixa(reparo.ok() ? QMessageBox::Information : QMessageBox::Warning,
                      "ValdrinoExportadorPDV",
                      reparo.ok() ? QString::fromUtf8("Reparo concluído: todos os PDVs conferem")
                                  : QString::fromUtf8("Reparo: há PDVs que ainda divergem"),
                      QMessageBox::Ok, this);
    caixa.setObjectName("reparoDados");
    caixa.setInformativeText(QString::fromStdString(relatorio.str()));
    caixa.exec();
}

QString TextoResultado(const ResultadoPDV& r) {
    // An empty text means the PDV was not reached in this run; a visited PDV with zero counts
    // still shows a full line.
    if (!r.visitado) return {};
    auto conta = [](long long n, const char* um, const char* varios) {
        // Only exactly 1 takes the singular: 1 venda, 0 movimentos, 12 linhas.
        return QString::number(n) + " " + QString::fromUtf8(n == 1 ? um : varios);
    };
    return "Recebidas " + conta(r.vendas, "venda", "vendas") + ", " +
           conta(r.movimentos, "movimento", "movimentos") + "; enviadas " +
           conta(r.linhas, "linha", "linhas");
}

}  // namespace pdv

#include "FPrincipal.moc"
