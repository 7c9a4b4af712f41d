#include <cstdio>
#include <cstdlib>

#include "app/PellanDlg.h"
#include "ui/PellanApp.h"
#include "ui/win32/Win32Window.h"

namespace ostra::ui {

// The program's manifest (app/win32/ostra.manifest) declares it aware of the display's DPI.
int CPellanApp::Run(int&, char**)
{
    InitInstance();
    return m_exitCode;
}

bool CPellanApp::InitInstance()
{
    CWin32Window window;
    app::CPellanDlg dlg(&window);
    dlg.m_portEvents = serial::OpenPortEvents();
    window.Attach(&dlg);
    if (m_hook)
        m_hook(window);
    window.DoModal();
    m_exitCode = window.ExitCode();
    // The workers use the window and its state: they end before either goes.
    window.StopWorkers();
    return true;
}

}  // namespace ostra::ui
