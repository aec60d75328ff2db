#pragma once
// The program with its main window.
#include "app/shell/Principal.h"

namespace pdv {

// QApplication, the data modules, the main window and its single-instance guard, then the
// message loop; returns the exit status.
int ExecutaJanela(int& argc, char** argv, const Execucoes& execucoes);

}  // namespace pdv
