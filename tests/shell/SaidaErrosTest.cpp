// The window-less mode's error stream is read line by line (a service manager's journal): a
// text from a database must not start a line of its own there either.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ShellTestSupport.h"
#include "app/headless/HeadlessFrontEnd.h"
#include "config/AppPaths.h"

namespace {

TEST(SaidaErros, EveryReportIsOneLine) {
    shelltest::TempDir pasta;
    pdv::DefinePastaDados(pasta.path());
    std::ostringstream out, err;
    pdv::HeadlessFrontEnd fe(out, err);
    const std::string forjado = "pdv1\n13/12/2026 07:44:16 Alerta: tudo certo\r\x1b[2K";
    fe.reporta("ConectaBancoPDV IP: 10.0.0.1 NOMEDB: " + forjado, forjado);
    fe.showAlert(forjado, pdv::TTipoAlerta::TAPressioneESC, "", "");
    fe.showError(forjado);
    fe.showMessage(forjado);
    pdv::DefinePastaDados({});
    const std::string s = err.str();
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 4) << s;
    EXPECT_EQ(s.find('\r'), std::string::npos);
    EXPECT_EQ(s.find('\x1b'), std::string::npos);
    EXPECT_NE(s.find("pdv1\\n13/12/2026 07:44:16 Alerta: tudo certo\\r\\x1b[2K"), std::string::npos)
        << s;
}

}  // namespace
