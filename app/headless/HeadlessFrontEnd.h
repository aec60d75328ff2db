#pragma once
// The front end without a window: status lines and progress go to an output stream, alerts
// and errors to the error stream and the error log; nothing ever waits for a user.
#include <ostream>
#include <string>

#include "app/shell/FrontEnd.h"

namespace pdv {

// SIGTERM and SIGINT set a flag that stopRequested() reports; the handler does nothing else.
void InstalaSinaisParada();
bool ParadaSolicitada();
void LimpaParadaSolicitada();  // for tests

class HeadlessFrontEnd final : public FrontEnd {
public:
    HeadlessFrontEnd(std::ostream& saida, std::ostream& erros) : out_(saida), err_(erros) {}

    void setStatus(const std::string& text) override;
    std::string status() const override { return status_; }
    void setProgressMax(int max) override;
    int progressMax() const override { return max_; }
    void setProgressPosition(int position) override;
    int progressPosition() const override { return position_; }
    void processEvents() override {}
    bool showAlert(const std::string& text, TTipoAlerta kind, const std::string& confirmCaption,
                   const std::string& cancelCaption) override;
    void showError(const std::string& message) override;
    void showMessage(const std::string& text) override;
    bool stopRequested() const override { return ParadaSolicitada(); }

    // Writes `mensagem` to the error stream and, under `rotulo`, to the error log. A log that
    // cannot be written is only mentioned on the error stream: reporting must not throw.
    void reporta(const std::string& rotulo, const std::string& mensagem);

private:
    std::ostream& out_;
    std::ostream& err_;
    std::string status_;
    int max_ = 0;
    int position_ = 0;
    int ultimoDecimo_ = -1;  // the last tenth of the bar that was printed
};

}  // namespace pdv
