#pragma once
// A front end for the engine's tests: records what a run shows and can ask it to stop.
#include <functional>
#include <string>
#include <vector>

#include "config/FrontEnd.h"

namespace pgtest {

class RecordingFrontEnd : public pdv::FrontEnd {
public:
    struct Alert {
        std::string text;
        pdv::TTipoAlerta kind;
        std::string confirm, cancel;
    };

    void setStatus(const std::string& text) override {
        status_ = text;
        statuses.push_back(text);
        if (onStatus) onStatus(text);
    }
    std::string status() const override { return status_; }
    void setProgressMax(int max) override { max_ = max; }
    int progressMax() const override { return max_; }
    void setProgressPosition(int position) override {
        position_ = position;
        ++progressMoves;
    }
    int progressPosition() const override { return position_; }
    void processEvents() override {
        if (onEvents) onEvents();
    }
    bool showAlert(const std::string& text, pdv::TTipoAlerta kind, const std::string& confirm,
                   const std::string& cancel) override {
        alerts.push_back({text, kind, confirm, cancel});
        if (onAlert) onAlert();
        return false;
    }
    void showError(const std::string& message) override { errors.push_back(message); }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    bool stopRequested() const override { return stop; }
    void pdvReconectado(const std::string& motivo) override { reconexoes.push_back(motivo); }

    std::vector<std::string> statuses;  // every status text, in order
    std::vector<Alert> alerts;
    std::vector<std::string> errors, messages;
    std::vector<std::string> reconexoes;  // why each PDV reconnection was needed
    std::function<void(const std::string&)> onStatus;
    std::function<void()> onEvents;
    std::function<void()> onAlert;  // called once the alert is recorded
    bool stop = false;
    int progressMoves = 0;

private:
    std::string status_;
    int max_ = 0, position_ = 0;
};

}  // namespace pgtest
