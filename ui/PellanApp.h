// The application object: runs the one window modally and ends the program with it.
#pragma once

class CPellanApp {
public:
    CPellanApp() = default;
    // Creates the toolkit's application from Qt's own arguments (nothing else is read) and runs
    // InitInstance. Does not return normally: the process ends with the window.
    int Run(int& argc, char** argv);

private:
    bool InitInstance();
};
