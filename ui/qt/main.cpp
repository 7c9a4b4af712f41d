// The desktop program: one window, no command-line arguments of its own beyond --help and --version.
#include "ui/PellanApp.h"

using namespace ostra;

ui::CPellanApp theApp;

int main(int argc, char** argv) { return ui::RunWindowProgram(argc, argv, theApp); }
