#pragma once
// What the window tests set up around a window: a data folder of their own for the error log,
// a central database with a roster, and every message box answered.
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <string>

#include "config/AppPaths.h"
#include "motor/DataModules.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace guitest {

// Lets the window handle its events for `ms` milliseconds.
inline void Espera(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A temporary folder where the error log and the LOG folder go, for the life of the object.
class PastaDeDados {
public:
    PastaDeDados() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vexguiXXXXXX").string();
        pasta_ = mkdtemp(tmpl.data());
        pdv::DefinePastaDados(pasta_);
    }
    ~PastaDeDados() {
        pdv::DefinePastaDados({});
        std::filesystem::remove_all(pasta_);
    }
    PastaDeDados(const PastaDeDados&) = delete;
    PastaDeDados& operator=(const PastaDeDados&) = delete;
    const std::filesystem::path& path() const { return pasta_; }

private:
    std::filesystem::path pasta_;
};

// A central database at the last schema with `pdvs` offline registers in its roster (codcaixa
// i, numerocaixa "00i", ip "hi", nomedb "pdvi"), and data modules pointed at it.
class CentralComRoster {
public:
    explicit CentralComRoster(int pdvs) : banco_(pgtest::createSchemaDatabase("central")) {
        std::string sql = "insert into modeloserie (codmodeloserie, modelo) values (1, '65');";
        for (int i = 1; i <= pdvs; ++i) {
            const std::string n = std::to_string(i);
            sql += "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                   "nomedb) values (" + n + ", '00" + n + "', 1, 'h" + n + "', true, 'pdv" + n +
                   "');";
        }
        pgtest::execSql(banco_, sql);
        pdv::CriaDataModules();
        pgtest::pointAt(pdv::DM1().ZConnection1, banco_);
    }
    ~CentralComRoster() {
        pdv::LiberaDataModules();
        pgtest::dropDatabase(banco_);
    }
    CentralComRoster(const CentralComRoster&) = delete;
    CentralComRoster& operator=(const CentralComRoster&) = delete;
    const std::string& banco() const { return banco_; }

private:
    std::string banco_;
};

// Answers every message box as it opens, keeping its text (and its informative text, on a line
// of its own, when it has one).
class RespondeCaixas {
public:
    RespondeCaixas() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                QString texto = m->text();
                if (!m->informativeText().isEmpty()) texto += "\n" + m->informativeText();
                textos << texto;
                m->done(QMessageBox::Ok);
            }
        });
        timer_.start();
    }
    QStringList textos;

private:
    QTimer timer_;
};

}  // namespace guitest
