// Runs every registered window test class in one offscreen application. Given only names of test
// functions, each class runs those it has, and a class with none of them is passed by.
#include <QApplication>
#include <QtTest>
#include <cstdlib>
#include <cstring>

#include "tests/ui/UiTestSupport.h"
#include "ui/WindowLook.h"

using namespace ostra;

namespace {

bool OnlyNames(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-')
            return false;
    return argc > 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::setenv("OSTRA_PORTS", "", 1);
    ui::ApplyClassicLook(app);
    const bool onlyNames = OnlyNames(argc, argv);
    int failed = 0;
    for (auto& make : uitest::TestClasses()) {
        std::unique_ptr<QObject> test = make();
        if (!onlyNames) {
            failed += QTest::qExec(test.get(), argc, argv);
            continue;
        }
        QStringList args{argv[0]};
        for (int i = 1; i < argc; ++i)
            if (test->metaObject()->indexOfMethod((std::string(argv[i]) + "()").c_str()) >= 0)
                args << argv[i];
        if (args.size() > 1)
            failed += QTest::qExec(test.get(), args);
    }
    return failed ? 1 : 0;
}
