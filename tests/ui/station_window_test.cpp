// The station's window against simulated devices plugged in and pulled out over time.
#include <QtTest>
#include <cstdlib>
#include <unistd.h>

#include "app/Profile.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/StationWindow.h"

namespace {

constexpr int kDeviceMs = 30000;
const std::vector<std::string> kOld = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1"};

int Lines(const QByteArray& text) { return static_cast<int>(text.count('\n')); }

}  // namespace

class UiStationTest : public QObject {
    Q_OBJECT

private slots:
    void imageTextsAndStartFollowTheInspection()
    {
        uitest::WorkDir cwd;
        CStationWindow w({cwd.Path("port0").toStdString()});
        const std::string good = cwd.Path("good.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(good, ostra::sim::BuildContainer().bytes));
        cwd.Write("bad.bin", "not an image at all");

        QVERIFY(w.LoadImage(QString::fromStdString(good)));
        QCOMPARE(w.FileText(0), QString("M7"));
        QCOMPARE(w.FileText(1), QString("007."));
        QCOMPARE(w.FileText(4), QString(",2015/03/12"));
        QVERIFY(w.StartButton()->isEnabled());

        QVERIFY(!w.LoadImage(cwd.Path("bad.bin")));
        QCOMPARE(w.Message(), QString("It is not correct file."));
        QVERIFY(!w.StartButton()->isEnabled());
        QVERIFY(!w.LoadImage(cwd.Path("absent.bin")));
        QVERIFY(!w.Message().isEmpty());
        QVERIFY(!w.StartButton()->isEnabled());
    }

    void rowsAndTotalsFollowDevicesPluggedAndPulled()
    {
        uitest::WorkDir cwd;
        const std::string image = cwd.Path("update.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
        const std::string port0 = cwd.Path("port0").toStdString(), port1 = cwd.Path("port1").toStdString();
        testsim::DevSim a(kOld), b(kOld);
        QVERIFY(!a.port().empty() && !b.port().empty());

        CStationWindow w({port0, port1});
        w.show();
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
        QTest::mouseClick(w.StartButton(), Qt::LeftButton);
        QVERIFY(w.Running());
        QVERIFY(!w.StartButton()->isEnabled());
        QTRY_COMPARE(w.StateOf(port0), QString("absent"));

        QCOMPARE(::symlink(a.port().c_str(), port0.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port0), QString("done: remove"), kDeviceMs);
        QCOMPARE(w.ResultOf(port0), QString("completed"));
        QCOMPARE(w.PercentOf(port0), 100);
        QVERIFY(w.TotalsText().startsWith("completed 1  failed 0"));

        QCOMPARE(::symlink(b.port().c_str(), port1.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port1), QString("updating"), kDeviceMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port1), QString("done: remove"), kDeviceMs);
        // For the README: OSTRA_STATION_SCREENSHOT=FILE.png saves the window as it is now.
        if (const char* shot = std::getenv("OSTRA_STATION_SCREENSHOT"))
            QVERIFY(w.grab().save(shot));
        ::unlink(port0.c_str());
        QTRY_COMPARE(w.StateOf(port0), QString("absent"));
        QVERIFY(w.TotalsText().startsWith("completed 2  failed 0"));
        QCOMPARE(w.StateOf(port1), QString("done: remove"));

        QTest::mouseClick(w.StopButton(), Qt::LeftButton);
        QTRY_VERIFY(!w.Running());
        QVERIFY(w.StartButton()->isEnabled());
        QCOMPARE(Lines(cwd.Read("bench.jsonl")), 2);
        // The record file's path is kept in the settings file.
        QCOMPARE(QString::fromStdString(ProfileGetString(STATION_SECTION, STATION_RECORD_KEY, "", MAX_PATH_CHARS,
                                                         BuildIniPath())),
                 cwd.Path("bench.jsonl"));
        ::unlink(port1.c_str());
    }
};

static uitest::RegisterTestClass<UiStationTest> registered;

#include "station_window_test.moc"
