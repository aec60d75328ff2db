#include "config/LiberarMemoria.h"

#include <gtest/gtest.h>

#include "config/FrontEnd.h"

namespace pdv {
namespace {

class CountingFrontEnd : public FrontEnd {
public:
    void setStatus(const std::string&) override {}
    std::string status() const override { return {}; }
    void setProgressMax(int) override {}
    int progressMax() const override { return 0; }
    void setProgressPosition(int) override {}
    int progressPosition() const override { return 0; }
    void processEvents() override { ++pumps; }
    bool showAlert(const std::string&, TTipoAlerta, const std::string&,
                   const std::string&) override {
        ++alerts;
        return false;
    }
    void showError(const std::string&) override {}
    void showMessage(const std::string&) override {}
    int pumps = 0;
    int alerts = 0;
};

TEST(LiberarMemoria, PumpsEventsOnceAndReportsNothing) {
    CountingFrontEnd fe;
    setFrontEnd(&fe);
    LiberarMemoria();
    setFrontEnd(nullptr);
    EXPECT_EQ(fe.pumps, 1);
    EXPECT_EQ(fe.alerts, 0);
}

}  // namespace
}  // namespace pdv
