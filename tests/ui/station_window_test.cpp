// The station's window against simulated devices plugged in and pulled out over time.
#include <QtTest>
#include <QJsonDocument>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "app/Profile.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/StationWindow.h"

namespace {

// Drives CStationWindow through its own buttons and public calls and checks its rows, totals,
// messages and record file. A port is a path in a temporary folder: a symlink made there to a
// simulator's terminal plugs a device in, and unlinking it pulls the device out. The window works
// while the test waits, so results are polled with the QTRY macros, under this limit where a
// device has to be updated. FullDisk makes writes to the record fail partway through a run and
// then lets them succeed again.
constexpr int kDeviceMs = 30000;
// Every version here is below the sample image's (UI 1 against 7, for instance), so a device
// started with these has something to update.
const std::vector<std::string> kOld = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1"};

// Counts line ends, so a last line without its newline is not counted.
int Lines(const QByteArray& text) { return static_cast<int>(text.count('\n')); }

// This process's files end at a given size, as on a full disk, until the object goes.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // the write fail with EFBIG instead, so this must come before the limit is set.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        Limit(bytes);
    }
    // The limit goes back first, so no write can exceed it once the old signal handler is in
    // place.
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    void Limit(rlim_t bytes)
    {
        // Only the soft limit changes. The hard one stays as saved, because a process without
        // privileges could not raise it again in Free().
        struct rlimit limit = m_saved;
        // A soft limit above the hard one would make setrlimit fail.
        limit.rlim_cur = std::min(bytes, m_saved.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    void Free() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    struct rlimit m_saved {};
    void (*m_handler)(int) = SIG_DFL;
};

}  // namespace

// Each slot makes its own WorkDir before its window, so settings and records land in a fresh
// folder that outlives the window.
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

        // The good image is still loaded here, so this also shows that a refused file takes away
        // the earlier permission to start.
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
        // Nothing exists at the port's path until the symlink below is made.
        QTRY_COMPARE(w.StateOf(port0), QString("absent"));

        QCOMPARE(::symlink(a.port().c_str(), port0.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port0), QString("done: remove"), kDeviceMs);
        QCOMPARE(w.ResultOf(port0), QString("completed"));
        QCOMPARE(w.PercentOf(port0), 100);
        QVERIFY(w.TotalsText().startsWith("completed 1  failed 0"));

        QCOMPARE(::symlink(b.port().c_str(), port1.c_str()), 0);
        // Seeing "updating" first proves that the second device went through an update of its own.
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port1), QString("updating"), kDeviceMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port1), QString("done: remove"), kDeviceMs);
        // For the README: OSTRA_STATION_SCREENSHOT=FILE.png saves the window as it is now.
        if (const char* shot = std::getenv("OSTRA_STATION_SCREENSHOT"))
            QVERIFY(w.grab().save(shot));
        ::unlink(port0.c_str());
        QTRY_COMPARE(w.StateOf(port0), QString("absent"));
        // Totals count outcomes, not devices present: pulling the first device leaves its
        // completion in the count.
        QVERIFY(w.TotalsText().startsWith("completed 2  failed 0"));
        QCOMPARE(w.StateOf(port1), QString("done: remove"));

        // Stopping is not immediate, so Running() is polled before the record is read.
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

    void recordThatCannotBeWrittenIsRefusedWithTheReason()
    {
        uitest::WorkDir cwd;
        const std::string image = cwd.Path("update.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
        CStationWindow w({cwd.Path("port0").toStdString()});
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        const QString noFolder = cwd.Path("absent/bench.jsonl");
        // A device file, the working folder itself and a file in a missing folder: each must be
        // refused at Start(), with the path before the reason.
        for (const auto& [path, why] : {std::pair{QString("/dev/full"), QString("it is not a regular file")},
                                        std::pair{cwd.Path(""), QString("it is not a regular file")},
                                        std::pair{noFolder, QString(std::strerror(ENOENT))}}) {
            w.RecordEdit()->setText(path);
            w.Start();
            QVERIFY(!w.Running());
            QCOMPARE(w.Message(), path + ": " + why);
            QVERIFY(w.StartButton()->isEnabled());
        }
    }

    // The disk fills up: the device under way is recorded as soon as it can be, the window says so
    // in large letters, the next device waits; with room again the line is written and the device
    // taken.
    void recordThatFillsUpHoldsTheStationAndSaysSo()
    {
        uitest::WorkDir cwd;
        const std::string image = cwd.Path("update.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
        const std::string port0 = cwd.Path("port0").toStdString(), port1 = cwd.Path("port1").toStdString();
        const std::string trace1 = cwd.Path("b.trace").toStdString();
        // Earlier lines: the record is far larger than any other file this process writes meanwhile.
        QByteArray earlier;
        for (int i = 0; i < 5000; ++i)
            earlier += "{\"earlier\":" + QByteArray::number(i) + "}\n";
        cwd.Write("bench.jsonl", earlier);
        std::vector<std::string> traced = kOld;
        // The second simulator's trace file shows whether the station has spoken to it.
        traced.insert(traced.end(), {"--trace", trace1});
        testsim::DevSim a(kOld), b(traced);
        QVERIFY(!a.port().empty() && !b.port().empty());

        CStationWindow w({port0, port1});
        w.show();
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
        QCOMPARE(w.RecordAlarm(), QString());
        // The earlier lines take 83890 bytes, so the limit is 83900: ten more bytes fit, too few
        // for an outcome line. Declared after the window, the limit is lifted before the window is
        // destroyed.
        FullDisk disk(static_cast<rlim_t>(earlier.size()) + 10);
        QTest::mouseClick(w.StartButton(), Qt::LeftButton);
        QVERIFY(w.Running());

        QCOMPARE(::symlink(a.port().c_str(), port0.c_str()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.RecordAlarm().isEmpty(), kDeviceMs);
        QVERIFY2(w.RecordAlarm().contains(std::strerror(EFBIG)), qPrintable(w.RecordAlarm()));
        QVERIFY2(w.RecordAlarm().contains("1 outcome is not kept"), qPrintable(w.RecordAlarm()));
        QCOMPARE(w.ResultOf(port0), QString("completed"));
        // No part of the failed line may stay behind, not even the ten bytes that fit.
        QCOMPARE(cwd.Read("bench.jsonl"), earlier);

        QCOMPARE(::symlink(b.port().c_str(), port1.c_str()), 0);
        // Longer than a retry takes: the second device is not touched while the record holds a line.
        QVERIFY(!QTest::qWaitFor([&] { return cwd.Read("b.trace").contains("wake"); }, 2 * STATION_RECORD_RETRY_MS));
        QCOMPARE(w.StateOf(port1), QString("waiting"));

        disk.Free();
        QTRY_COMPARE_WITH_TIMEOUT(w.RecordAlarm(), QString(), kDeviceMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port1), QString("done: remove"), kDeviceMs);
        QTest::mouseClick(w.StopButton(), Qt::LeftButton);
        QTRY_VERIFY(!w.Running());
        const QList<QByteArray> lines = cwd.Read("bench.jsonl").split('\n');
        // The text ends in a newline, so split() adds an empty last piece: 5000 earlier lines, 2
        // outcomes and that piece make 5003.
        QCOMPARE(lines.size(), 5000 + 2 + 1);
        QVERIFY(lines.back().isEmpty());
        for (int i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(QJsonDocument::fromJson(lines[i]).isObject(), lines[i].constData());
        // Indexes 0 to 4999 are the earlier lines. The held outcome comes next, ahead of the
        // device that had to wait.
        QVERIFY(lines[5000].contains(port0.c_str()));
        QVERIFY(lines[5001].contains(port1.c_str()));
        ::unlink(port0.c_str());
        ::unlink(port1.c_str());
    }
};

// Constructed before main runs, this puts the class in the list that main walks through.
static uitest::RegisterTestClass<UiStationTest> registered;

#include "station_window_test.moc"
