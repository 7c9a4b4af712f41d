#include <cstdio>
#include <cstdlib>

#include "app/PellanDlg.h"
#include "ui/PellanApp.h"
#include "ui/win32/Win32Window.h"

// The program's manifest (app/win32/ostra.manifest) declares it aware of the display's DPI.
int CPellanApp::Run(int&, char**)
{
    InitInstance();
    return 0;
}

bool CPellanApp::InitInstance()
{
    CWin32Window window;
    CPellanDlg dlg(&window);
    dlg.m_portEvents = OpenPortEvents();
    window.Attach(&dlg);
    if (m_hook)
        m_hook(window);
    window.DoModal();
    // Workers may still be running and hold pointers to the window and its state; ending the
    // process here, before either is destroyed, keeps them from touching a destroyed window.
    std::fflush(nullptr);
    std::_Exit(0);
}
