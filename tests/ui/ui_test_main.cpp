// Runs every registered window test class in one offscreen application.
#include <QApplication>
#include <QtTest>
#include <cstdlib>

#include "tests/ui/UiTestSupport.h"
#include "ui/WindowLook.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::setenv("OSTRA_PORTS", "", 1);
    ui::ApplyClassicLook(app);
    int failed = 0;
    for (auto& make : uitest::TestClasses()) {
        std::unique_ptr<QObject> test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed ? 1 : 0;
}
