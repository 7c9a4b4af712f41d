// The desktop program on Windows: one window (with --station the station's); --help and --version
// answer in the console it was started from, without opening it.
#include "ui/PellanApp.h"

using namespace ostra;

ui::CPellanApp theApp;

int main(int argc, char** argv) { return ui::RunWindowProgram(argc, argv, theApp); }
