#include "ui/PellanApp.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/PellanDlg.h"
#include "ui/QtWindow.h"
#include "ui/WindowLook.h"

namespace ostra::ui {

int CPellanApp::Run(int& argc, char** argv)
{
    QApplication app(argc, argv);
    ApplyClassicLook(app);
    InitInstance();
    return m_exitCode;
}

bool CPellanApp::InitInstance()
{
    CQtWindow window;
    app::CPellanDlg dlg(&window);
    dlg.m_portEvents = serial::OpenPortEvents();
    window.Attach(&dlg);
    if (m_hook)
        m_hook(window);
    m_exitCode = window.DoModal();
    // The workers use the window and its state: they end before either goes.
    window.StopWorkers();
    return true;
}

}  // namespace ostra::ui
