#pragma once
// What every window test needs before its first widget: one QApplication on the offscreen
// platform, made once and kept until the process ends.
#include <QApplication>

namespace pdvtest {

inline void GaranteAplicacaoQt() {
    if (QApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char nome[] = "test_gui";
    static char* argv[] = {nome, nullptr};
    new QApplication(argc, argv);
}

}  // namespace pdvtest
