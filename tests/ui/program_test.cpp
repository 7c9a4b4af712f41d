// The shipped window program as a user starts it: what it reads from its environment, and what it
// does when there is no display to show the window on.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/ui/UiTestSupport.h"

namespace {

struct Run {
    int code = -1;
    bool crashed = true;
    QByteArray err;
};

// Runs ostra-tool with the display variables given (the others of this process removed).
Run RunTool(const QMap<QString, QString>& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    for (auto it = display.begin(); it != display.end(); ++it)
        env.insert(it.key(), it.value());
    env.insert("OSTRA_PORTS", "");
    QTemporaryDir cwd;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(cwd.path());
    p.start(OSTRA_TOOL_PATH, {});
    Run r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.code = p.exitCode();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace

class UiProgramTest : public QObject {
    Q_OBJECT

private slots:
    // The window ends (the screenshot hook ends it as "Close" does) while the auto-connect monitor
    // runs: the program stops and joins the monitor and returns 0 from main, its objects torn down
    // in order (under the sanitizers, any use of a destroyed window shows here).
    void endingWhileTheMonitorRunsReturnsCleanly()
    {
        QTemporaryDir cwd;
        QFile ini(cwd.filePath(uitest::kIniName));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Auto Connect Check Box]\r\nAuto Connect State=Check On\r\n");
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("OSTRA_PORTS", "");
        env.insert("OSTRA_SCREENSHOT", cwd.filePath("shot"));
        env.remove("OSTRA_SCREENSHOT_DOWNLOAD");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd.path());
        p.start(OSTRA_TOOL_SHOT_PATH, {});
        const bool ended = p.waitForFinished(20000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(ended, err.constData());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, err.constData());
        QVERIFY(QFile::exists(cwd.filePath("shot.png")));
    }

    void noReachableDisplayIsOneLineAndExitOne_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("says");
        // No X server answers at display 87 here.
        QTest::newRow("DISPLAY without a server") << ":87" << "" << "cannot open the display :87";
        QTest::newRow("X platform, DISPLAY unset") << "" << "xcb" << "DISPLAY is not set";
        QTest::newRow("X platform without a server") << ":87" << "xcb" << "cannot open the display :87";
        QTest::newRow("nothing set") << "" << "" << "DISPLAY is not set";
    }
    void noReachableDisplayIsOneLineAndExitOne()
    {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QFETCH(QString, says);
        QVERIFY(!QFile::exists("/tmp/.X11-unix/X87"));
        QMap<QString, QString> env;
        if (!display.isEmpty())
            env["DISPLAY"] = display;
        if (!platform.isEmpty())
            env["QT_QPA_PLATFORM"] = platform;
        const Run r = RunTool(env);
        QVERIFY2(!r.crashed, r.err.constData());
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith("ostra-tool: ") && r.err.contains(says.toUtf8()), r.err.constData());
    }

    // Environment variables are named in the program's text, as C strings (a name the compiler
    // builds a std::string from in pieces is no getenv argument); the shipped window may read only
    // its port list and lock folder (its settings are a file).
    void readsNoVariableButPortsLockDirAndPortEvents()
    {
        QFile tool(OSTRA_TOOL_PATH);
        QVERIFY(tool.open(QIODevice::ReadOnly));
        const QByteArray bytes = tool.readAll();
        QSet<QString> names;
        QRegularExpression name(QStringLiteral("OSTRA_[A-Z_]+(?=\\x{0})"));
        for (auto it = name.globalMatch(QString::fromLatin1(bytes)); it.hasNext();)
            names.insert(it.next().captured());
        QCOMPARE(names, (QSet<QString>{"OSTRA_PORTS", "OSTRA_LOCK_DIR", "OSTRA_PORT_EVENTS"}));
    }
};

static uitest::RegisterTestClass<UiProgramTest> registered;
#include "program_test.moc"
