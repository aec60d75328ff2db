#include "config/FrontEnd.h"

namespace pdv {
namespace {

class SilentFrontEnd final : public FrontEnd {
public:
    void setStatus(const std::string& text) override { status_ = text; }
    std::string status() const override { return status_; }
    void setProgressMax(int max) override { max_ = max; }
    int progressMax() const override { return max_; }
    void setProgressPosition(int position) override { position_ = position; }
    int progressPosition() const override { return position_; }
    void processEvents() override {}
    bool showAlert(const std::string&, TTipoAlerta, const std::string&,
                   const std::string&) override {
        return false;
    }
    void showError(const std::string&) override {}
    void showMessage(const std::string&) override {}

private:
    std::string status_;
    int max_ = 0;
    int position_ = 0;
};

SilentFrontEnd silent;
FrontEnd* current = &silent;

}  // namespace

FrontEnd& frontEnd() { return *current; }
void setFrontEnd(FrontEnd* frontEnd) { current = frontEnd ? frontEnd : &silent; }

void MostraStatus(const std::string& texto) {
    frontEnd().setStatus(texto);
    frontEnd().processEvents();
}

}  // namespace pdv
