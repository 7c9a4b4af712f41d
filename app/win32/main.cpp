// The desktop program on Windows: one window, no command-line arguments of its own.
#include "ui/PellanApp.h"

CPellanApp theApp;

int main(int argc, char** argv) { return theApp.Run(argc, argv); }
