// The application object: runs the one window modally and ends the program with it.
#pragma once

namespace ostra::ui {

#ifdef _WIN32
class CWin32Window;
using CToolWindow = CWin32Window;
#else
class CQtWindow;
using CToolWindow = CQtWindow;
#endif

// Called once the window and its controller exist, before the window runs. Only test programs
// (the screenshot tool) pass one; the shipped window has none.
using WindowHook = void (*)(CToolWindow&);

class CPellanApp {
public:
    explicit CPellanApp(WindowHook hook = nullptr) : m_hook(hook) {}
    // Creates the toolkit's application from its own arguments (nothing else is read) and runs
    // InitInstance; returns the exit code the window ended with, once its workers have ended.
    int Run(int& argc, char** argv);

private:
    bool InitInstance();
    WindowHook m_hook;
    int m_exitCode = 0;
};

// A window program's main: --help and --version answered without a window, then the window.
int RunWindowProgram(int argc, char** argv, CPellanApp& app);

}  // namespace ostra::ui
