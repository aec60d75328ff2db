#pragma once
// The modal alert window and MostraAlerta.
#include <QDialog>
#include <QString>
#include <string>

#include "config/FrontEnd.h"

class QLabel;
class QPushButton;
class QWidget;

namespace pdv {

class TFAlerta : public QDialog {
    Q_OBJECT
public:
    explicit TFAlerta(QWidget* parent = nullptr);

    // Sizes, places and sets up the window for `texto` and `tipo` without showing it.
    void Prepara(const QString& texto, TTipoAlerta tipo, const QString& confirmar,
                 const QString& cancelar);

    TTipoAlerta TipoAlerta = TTipoAlerta::TAPressioneESC;
    bool Resposta = false;
    QString Tecla;

    QLabel* texto;
    QWidget* GridPanel1;
    QPushButton* BtnConfirmar;
    QPushButton* BtnCancelar;
    QLabel* Label2;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    bool trataTecla(QKeyEvent* e);  // true when the key was handled here
    void fecha(bool resposta);
    bool fechando_ = false;
};

// Shows the alert modally and returns Resposta (true only when confirmed).
bool MostraAlerta(const std::string& texto, TTipoAlerta tipo, const std::string& confirmar = "",
                  const std::string& cancelar = "");

}  // namespace pdv
