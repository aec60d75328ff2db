/*
 * Runs the windowed program. The data modules outlive the window, and the window is the front end
 * only while it exists. The message loop starts only when FormCreate leaves Encerra false.
 */
#include "app/gui/Janela.h"

#include <QApplication>

#include "app/gui/FPrincipal.h"
#include "app/headless/Headless.h"
#include "motor/DataModules.h"

namespace pdv {

int ExecutaJanela(int& argc, char** argv, const Execucoes& execucoes) {
    QApplication app(argc, argv);
    CriaDataModules();
    int status = kSaidaNaoExecutou;
    {
        FPrincipalWindow janela(execucoes);
        setFrontEnd(&janela);
        janela.principal().FormCreate();
        if (!janela.principal().Encerra) {
            janela.show();
            status = app.exec();
        }
        setFrontEnd(nullptr);
    }
    LiberaDataModules();
    return status;
}

}  // namespace pdv
