// The desktop program: one window, no command-line arguments of its own beyond --help and --version.
#include "ui/PellanApp.h"

CPellanApp theApp;

int main(int argc, char** argv) { return RunWindowProgram(argc, argv, theApp); }
