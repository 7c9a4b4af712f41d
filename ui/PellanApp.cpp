#include "ui/PellanApp.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/PellanDlg.h"
#include "ui/QtWindow.h"
#include "ui/WindowLook.h"

int CPellanApp::Run(int& argc, char** argv)
{
    QApplication app(argc, argv);
    ui::ApplyClassicLook(app);
    InitInstance();
    return 0;
}

bool CPellanApp::InitInstance()
{
    CQtWindow window;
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
