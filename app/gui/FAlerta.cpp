/*
 * Shows a frameless modal alert with a centred message and either two answer buttons or a hint to
 * press ESC. Prepara trims the text, sizes and centres the window from the text's measured box,
 * and picks the buttons by alert type. showEvent then resets the answer and the focus each time
 * the alert is shown. Keys reach trataTecla from the dialog and, through the event filter, from
 * the buttons. Each close goes through fecha, which records the answer and sets the flag that
 * closeEvent checks. MostraAlerta runs these steps in order and returns the recorded answer.
 */
#include "app/gui/FAlerta.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace pdv {

TFAlerta::TFAlerta(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("FAlerta");
    setModal(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    texto = new QLabel(this);
    texto->setObjectName("texto");
    texto->setAlignment(Qt::AlignCenter);
    texto->setWordWrap(true);
    QFont f("MS Reference Sans Serif");
    f.setPixelSize(16);
    f.setBold(true);
    texto->setFont(f);

    GridPanel1 = new QWidget(this);
    GridPanel1->setObjectName("GridPanel1");
    auto* grade = new QGridLayout(GridPanel1);
    grade->setContentsMargins(0, 0, 0, 0);
    grade->setHorizontalSpacing(8);
    BtnConfirmar = new QPushButton(GridPanel1);
    BtnConfirmar->setObjectName("BtnConfirmar");
    BtnConfirmar->setFixedSize(75, 28);
    BtnCancelar = new QPushButton(GridPanel1);
    BtnCancelar->setObjectName("BtnCancelar");
    BtnCancelar->setFixedSize(75, 28);
    grade->addWidget(BtnConfirmar, 0, 0, Qt::AlignRight);
    grade->addWidget(BtnCancelar, 0, 1, Qt::AlignLeft);
    grade->setColumnStretch(0, 1);
    grade->setColumnStretch(1, 1);

    Label2 = new QLabel("Pressione ESC para continuar.", this);
    Label2->setObjectName("Label2");
    Label2->setAlignment(Qt::AlignCenter);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 4, 8, 4);
    v->setSpacing(2);
    v->addWidget(texto, 1);
    v->addWidget(GridPanel1);
    v->addWidget(Label2);

    // Both buttons close through fecha, so Resposta and the close flag are set before done() ends
    // exec().
    connect(BtnConfirmar, &QPushButton::clicked, this, [this] { fecha(true); });
    connect(BtnCancelar, &QPushButton::clicked, this, [this] { fecha(false); });
    // The window sees every key before its buttons do.
    BtnConfirmar->installEventFilter(this);
    BtnCancelar->installEventFilter(this);
}

void TFAlerta::Prepara(const QString& textoAlerta, TTipoAlerta tipo, const QString& confirmar,
                       const QString& cancelar) {
    // Trim blanks and control characters at both ends.
    qsizetype ini = 0, fim = textoAlerta.size();
    auto apara = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    while (ini < fim && apara(textoAlerta[ini])) ++ini;
    while (fim > ini && apara(textoAlerta[fim - 1])) --fim;
    const QString limpo = textoAlerta.mid(ini, fim - ini);

    QScreen* tela = QGuiApplication::primaryScreen();
    const QRect area = tela ? tela->geometry() : QRect(0, 0, 1024, 768);
    const int larguraCaixa = area.width() / 2;
    // The text is wrapped at half the screen's width. The very tall box only bounds the
    // measurement, so the height comes from the wrapped lines.
    const QRect medido = QFontMetrics(texto->font())
                             .boundingRect(QRect(0, 0, larguraCaixa, 100000),
                                           Qt::TextWordWrap | Qt::TextExpandTabs, limpo);
    // The window grows with the text but never below 406 by 136. A text measuring 300 by 40 gives
    // 406 by 136, and on a 1920 by 1080 screen at the origin the window's corner lands at 757,
    // 472.
    const int largura = std::max(medido.width() + 16, 406);
    const int altura = std::max(medido.height() + 50, 136);
    setFixedSize(largura, altura);
    move(area.x() + area.width() / 2 - largura / 2, area.y() + area.height() / 2 - altura / 2);

    GridPanel1->hide();
    switch (tipo) {
    case TTipoAlerta::TAPressioneESC:
        BtnConfirmar->hide();
        BtnCancelar->hide();
        Label2->show();
        break;
    // Every type other than TAPressioneESC shows two buttons. They read "Sim"/"Não" by default,
    // "Confirmar"/"Cancelar" for TAConfirmaCancela, and the caller's captions for TAPersonalizado.
    default: {
        QString c1 = "Sim", c2 = "Não";
        if (tipo == TTipoAlerta::TAConfirmaCancela) c1 = "Confirmar", c2 = "Cancelar";
        if (tipo == TTipoAlerta::TAPersonalizado) c1 = confirmar, c2 = cancelar;
        GridPanel1->show();
        BtnConfirmar->show();
        BtnCancelar->show();
        Label2->hide();
        BtnConfirmar->setText(c1);
        BtnCancelar->setText(c2);
    }
    }
    texto->setText(limpo);
    TipoAlerta = tipo;
}

void TFAlerta::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    raise();
    activateWindow();
    // These are reset at each show, so a reused alert, or one closed by ESC, answers false unless
    // a button says otherwise.
    Resposta = false;
    fechando_ = false;
    // With buttons shown, the keyboard starts on the cancel-side button for TANaoSim and on the
    // confirm-side button otherwise.
    if (!BtnConfirmar->isHidden()) {
        (TipoAlerta == TTipoAlerta::TANaoSim ? BtnCancelar : BtnConfirmar)->setFocus();
    }
    // trataTecla lets ESC close the alert only while Tecla holds "esc".
    Tecla = "esc";
    Label2->setText("Pressione ESC Para Continuar.");
}

bool TFAlerta::trataTecla(QKeyEvent* e) {
    // Only Ctrl, Alt and Shift are compared. Ctrl+C with another modifier such as Meta still
    // copies, but Ctrl+Shift+C does not.
    const auto mods = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (e->key() == Qt::Key_C && mods == Qt::ControlModifier) {
        QGuiApplication::clipboard()->setText(texto->text());
        return true;
    }
    if (e->key() == Qt::Key_F4 && (mods & Qt::AltModifier)) return true;  // swallowed
    if (e->key() == Qt::Key_Escape && Tecla == "esc") {
        fecha(false);
        return true;
    }
    return false;
}

bool TFAlerta::eventFilter(QObject* o, QEvent* e) {
    // Keys pressed while a button has focus pass through here first, so Ctrl+C, Alt+F4 and ESC act
    // the same wherever the focus is.
    if (e->type() == QEvent::KeyPress && trataTecla(static_cast<QKeyEvent*>(e))) return true;
    return QDialog::eventFilter(o, e);
}

void TFAlerta::keyPressEvent(QKeyEvent* e) {
    if (trataTecla(e)) return;
    // QDialog's own Enter/Escape handling would close without going through fecha().
    if (e->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(e);
}

void TFAlerta::closeEvent(QCloseEvent* e) {
    // Only the buttons and ESC close it; a window-manager close (Alt+F4) is refused.
    if (!fechando_) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// fechando_ is set before done(), so closeEvent lets this close through if it is reached.
void TFAlerta::fecha(bool resposta) {
    Resposta = resposta;
    fechando_ = true;
    done(resposta ? QDialog::Accepted : QDialog::Rejected);
}

bool MostraAlerta(const std::string& textoAlerta, TTipoAlerta tipo, const std::string& confirmar,
                  const std::string& cancelar) {
    // The dialog has no parent and lives on the stack. exec() blocks until fecha ends it, and
    // Resposta is read before the dialog is destroyed.
    TFAlerta janela;
    janela.Prepara(QString::fromStdString(textoAlerta), tipo, QString::fromStdString(confirmar),
                   QString::fromStdString(cancelar));
    janela.exec();
    return janela.Resposta;
}

}  // namespace pdv
