// The station's window against simulated devices plugged in and pulled out over time.
#include <QtTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "app/Profile.h"
#include "resources/StationIcon.h"
#include "serial/SerialPort.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/StationWindow.h"
#include "ui/WindowLook.h"

namespace {

// Upper bound in milliseconds for waits on a simulated device. The QTRY macros poll and go on as
// soon as the condition holds, so a generous value costs time only when a test fails.
constexpr int kDeviceMs = 30000;
// Versions below those of the sample image (UI 7, DSP 42, GPS 123), for a device with everything
// still to update.
const std::vector<std::string> kOld = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1"};

// The versions of kOld on a device that answers slowly, so that a test can catch its update half
// way and act on it.
const std::vector<std::string> kSlow = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1",
                                        "--pace", "--latency-ms", "20"};
constexpr QSize kDefaultSize(900, 420);

// Counts line ends, not pieces of text: two finished lines give 2, and a last line without its
// newline is not counted.
int Lines(const QByteArray& text) { return static_cast<int>(text.count('\n')); }

// The failure of the port's line in the record, as the window should give it whole.
QString RecordedFailure(const QByteArray& record, const std::string& port)
{
    // The first matching line wins. The empty piece after the last newline, like a line that is no
    // JSON, parses to an empty object and matches no port.
    for (const QByteArray& line : record.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o["port"].toString().toStdString() == port && o["failure"].isObject()) {
            const QJsonObject f = o["failure"].toObject();
            const QString component = f["component"].toString();
            // With component "UI" and text "t" this gives "UI: t"; without a component the text
            // stands alone.
            return component.isEmpty() ? f["text"].toString() : component + ": " + f["text"].toString();
        }
    }
    // No failure on record gives an empty string, so a caller has to check the text before
    // comparing with it: an empty detail in the window would equal it.
    return {};
}

// The system's ports as a bench with sockets would tell them: each named port at a position.
class PortsAt final : public serial::ISerialDriver {
public:
    // The keys must be spelled exactly as the port names given to the window, since Describe looks
    // them up as they are.
    explicit PortsAt(std::map<std::string, std::string> positions) : m_positions(std::move(positions)) {}
    std::unique_ptr<serial::ISerialLine> Open(const std::string& name) override { return m_driver.Open(name); }
    std::vector<std::string> SystemPorts() override { return m_driver.SystemPorts(); }
    bool Present(const std::string& name) override { return m_driver.Present(name); }
    serial::PortDetails Describe(const std::string& name) override
    {
        // The platform's own details come first and only the position is replaced, so a port
        // missing from the map keeps what the system says of it.
        serial::PortDetails d = m_driver.Describe(name);
        if (const auto it = m_positions.find(name); it != m_positions.end())
            d.position = it->second;
        return d;
    }
    std::string NotAPort(const std::string& name) override { return m_driver.NotAPort(name); }
    std::string ClaimKey(const std::string& name) override { return m_driver.ClaimKey(name); }
    std::string NodeIdentity(const std::string& name) override { return m_driver.NodeIdentity(name); }
    long ProcessId() override { return m_driver.ProcessId(); }
    long ClaimHolder(const std::string& key) override { return m_driver.ClaimHolder(key); }
    // Claims go to the platform's driver too, so ports are held and released under this class just
    // as they are without it.
    bool Claim(const std::string& key, long& holder) override { return m_driver.Claim(key, holder); }
    void ReleaseClaim(const std::string& key) override { m_driver.ReleaseClaim(key); }

private:
    // A reference, not owned: this object adds nothing to the platform's driver but the map of
    // positions.
    serial::ISerialDriver& m_driver = serial::PlatformSerialDriver();
    std::map<std::string, std::string> m_positions;
};

// A colour's hue family, as an eye across the room tells it.
bool Reddish(const QColor& c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; }
// Green must lead both other channels by more than 30, which keeps yellow and grey out: (40, 170,
// 60) passes, while (200, 210, 60) fails because 210 is not above 230. No colour is both Reddish
// and Greenish, as one needs green under 100 and the other over 150.
bool Greenish(const QColor& c) { return c.green() > 150 && c.green() > c.red() + 30 && c.green() > c.blue() + 30; }

// This process's files end at a given size, as on a full disk, until the object goes.
class FullDisk {
public:
    // The limit belongs to the whole process, so while the object lives it holds for every file
    // the process writes, not just the record.
    explicit FullDisk(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with EFBIG, the error the station has to report. This must come
        // before the limit is set.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        Limit(bytes);
    }
    // The limit goes back first and the signal handler second, so that no write can meet the low
    // limit with the default action in force.
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    void Limit(rlim_t bytes)
    {
        // Starts from the saved pair, so the hard limit stays as it was. A process without
        // privileges could not raise a lowered hard limit again, and Free would fail.
        struct rlimit limit = m_saved;
        // A soft limit above the hard one is refused by setrlimit, hence the cap.
        limit.rlim_cur = std::min(bytes, m_saved.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Gives the room back while the object lives on; SIGXFSZ stays ignored until the destructor
    // runs.
    void Free() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    struct rlimit m_saved {};
    // The handler in force before the constructor, put back by the destructor.
    void (*m_handler)(int) = SIG_DFL;
};

}  // namespace

// QtTest runs each private slot as a test of its own, with its own work folder, window and
// devices. A port is a fixed path in that folder: a symlink from it to a simulator's terminal
// plugs the device in, and unlinking the path pulls it out. The window works through the event
// loop, which the QTRY macros keep turning, so a state that needs time is polled for, while one
// that must hold at once is compared directly.
class UiStationTest : public QObject {
    Q_OBJECT

private slots:
    // The good image is loaded first, so that the greyed Start button afterwards shows that a
    // refused file also takes away the permission the earlier one gave.
    void imageTextsAndStartFollowTheInspection()
    {
        uitest::WorkDir cwd;
        ui::CStationWindow w({cwd.Path("port0").toStdString()});
        const std::string good = cwd.Path("good.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(good, ostra::sim::BuildContainer().bytes));
        cwd.Write("bad.bin", "not an image at all");

        QVERIFY(w.LoadImage(QString::fromStdString(good)));
        QCOMPARE(w.FileText(0), QString("M7"));
        // The version is shown in three digits with a point, so UI 7 becomes "007.".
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

        ui::CStationWindow w({port0, port1});
        w.show();
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
        QTest::mouseClick(w.StartButton(), Qt::LeftButton);
        QVERIFY(w.Running());
        QVERIFY(!w.StartButton()->isEnabled());
        // Nothing exists at the path yet, and the station runs all the same: a port may be named
        // before any device is there.
        QTRY_COMPARE(w.StateOf(port0), QString("absent"));

        // This is the plugging in: the watched name now leads to the simulator's terminal.
        QCOMPARE(::symlink(a.port().c_str(), port0.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port0), QString("done: remove"), kDeviceMs);
        QCOMPARE(w.ResultOf(port0), QString("completed"));
        QCOMPARE(w.PercentOf(port0), 100);
        QVERIFY(w.TotalsText().startsWith("completed 1  failed 0"));

        QCOMPARE(::symlink(b.port().c_str(), port1.c_str()), 0);
        // Seen on its way first, so the second device is known to be updated while the first is
        // still waiting to be removed.
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port1), QString("updating"), kDeviceMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port1), QString("done: remove"), kDeviceMs);
        ::unlink(port0.c_str());
        QTRY_COMPARE(w.StateOf(port0), QString("absent"));
        // Pulling a device changes neither the totals nor the other row.
        QVERIFY(w.TotalsText().startsWith("completed 2  failed 0"));
        QCOMPARE(w.StateOf(port1), QString("done: remove"));

        QTest::mouseClick(w.StopButton(), Qt::LeftButton);
        QTRY_VERIFY(!w.Running());
        QVERIFY(w.StartButton()->isEnabled());
        // One line for each device updated; the removal of the first one adds none.
        QCOMPARE(Lines(cwd.Read("bench.jsonl")), 2);
        // The record file's path is kept in the settings file.
        QCOMPARE(QString::fromStdString(app::ProfileGetString(app::STATION_SECTION, app::STATION_RECORD_KEY, "",
                                                              app::MAX_PATH_CHARS, app::BuildIniPath())),
                 cwd.Path("bench.jsonl"));
        ::unlink(port1.c_str());
    }

    // Rows by socket, not by the order of events; each state in its colour and with its symbol; a
    // failure's whole text readable at the default size, and still there once the device is pulled.
    void rowsBySocketInColourWithTheWholeFailure()
    {
        uitest::WorkDir cwd;
        const std::string image = cwd.Path("update.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
        // The positions are chosen to tell number order from text order: as text, 1-1.10 would
        // come before 1-1.2, but it belongs after 1-1.3.
        cwd.Write("bench-names.txt", "1-1.2 = left front\n1-1.3 = left back\n1-1.10 = right\n");
        QVERIFY(app::ProfileWriteString(app::STATION_SECTION, app::STATION_NAMES_KEY,
                                        cwd.Path("bench-names.txt").toStdString(), app::BuildIniPath()));
        const std::string good = cwd.Path("good").toStdString(), faulty = cwd.Path("faulty").toStdString(),
                          slow = cwd.Path("slow").toStdString();
        // Declared before the window, so it is destroyed after it; the window is handed this very
        // object as its driver.
        PortsAt bench({{good, "1-1.2"}, {faulty, "1-1.3"}, {slow, "1-1.10"}});
        // The second device falls silent after two packets, which gives a failure in the middle of
        // an update; the slow one stays in "updating" long enough to be looked at.
        testsim::DevSim a(kOld), b({"--ui", "1", "--silent-after", "2"}), c(kSlow);
        QVERIFY(!a.port().empty() && !b.port().empty() && !c.port().empty());

        // The ports are given in the reverse of the expected row order, so rows left in the order
        // of the arguments would fail the test.
        ui::CStationWindow w({slow, faulty, good});
        w.SetDriver(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The check that each text is shown whole means something only at this size, so the size
        // is pinned first.
        QCOMPARE(w.size(), kDefaultSize);
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
        w.Start();
        QVERIFY(w.Running());
        const std::vector<std::string> bySocket = {good, faulty, slow};
        QTRY_VERIFY(w.RowPorts() == bySocket);
        QVERIFY2(w.SocketOf(good).contains("left front (1-1.2)"), qPrintable(w.SocketOf(good)));
        QVERIFY(w.SocketOf(good).contains(QString::fromStdString(good)));
        QVERIFY2(w.SocketOf(slow).contains("right (1-1.10)"), qPrintable(w.SocketOf(slow)));

        // The devices arrive as faulty, good, slow, which is neither the order of the sockets nor
        // that of the arguments.
        QCOMPARE(::symlink(b.port().c_str(), faulty.c_str()), 0);
        QCOMPARE(::symlink(a.port().c_str(), good.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(good), QString("done: remove"), kDeviceMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(faulty), QString("failed"), kDeviceMs);
        QCOMPARE(::symlink(c.port().c_str(), slow.c_str()), 0);
        // Some progress is asked for as well as the state, so the three rows now show done, failed
        // and updating side by side.
        QTRY_VERIFY_WITH_TIMEOUT(w.StateOf(slow) == "updating" && w.PercentOf(slow) > 0, kDeviceMs);
        QVERIFY(w.RowPorts() == bySocket);

        const QString failure = RecordedFailure(cwd.Read("bench.jsonl"), faulty);
        // Proves that a failure was found in the record, and the expected one, before the window's
        // text is compared with it.
        QVERIFY(failure.contains("packet 2"));
        QCOMPARE(w.DetailOf(faulty), failure);
        QVERIFY2(w.ResultOf(faulty).startsWith("failed: no-answer"), qPrintable(w.ResultOf(faulty)));
        for (const std::string& port : bySocket)
            QTRY_VERIFY2(w.ShownWhole(port), port.c_str());
        QVERIFY(Reddish(w.StateColourOf(faulty)));
        QVERIFY(Greenish(w.StateColourOf(good)));
        QVERIFY(w.StateColourOf(slow) != w.StateColourOf(good) && w.StateColourOf(slow) != w.StateColourOf(faulty));
        // A set drops duplicates, so a size of 3 means that no two states share a symbol. An empty
        // symbol would count as one of the three and is ruled out separately.
        const QSet<QString> symbols = {w.SymbolOf(good), w.SymbolOf(faulty), w.SymbolOf(slow)};
        QCOMPARE(symbols.size(), 3);
        QVERIFY(!symbols.contains(QString()));
        // For the README: OSTRA_STATION_SCREENSHOT=FILE.png saves the window as it is now.
        if (const char* shot = std::getenv("OSTRA_STATION_SCREENSHOT"))
            QVERIFY(w.grab().save(shot));

        ::unlink(faulty.c_str());
        QTRY_COMPARE(w.StateOf(faulty), QString("absent"));
        // Only the state follows the removal; the reason stays for whoever comes to look after the
        // device is gone.
        QCOMPARE(w.DetailOf(faulty), failure);
        QVERIFY(w.ResultOf(faulty).startsWith("failed: no-answer"));
        QVERIFY(w.ShownWhole(faulty));
        ::unlink(good.c_str());
        ::unlink(slow.c_str());
    }

    // The device after a completed one fails before its first packet: the bar says nothing of the
    // device before it.
    void aNewDeviceShowsNothingOfTheOneBefore()
    {
        uitest::WorkDir cwd;
        const std::string image = cwd.Path("update.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
        const std::string port0 = cwd.Path("port0").toStdString();
        std::vector<std::string> m5 = kOld;
        // Model 1 is an M5, which the M7 image does not fit, so the update is refused before any
        // packet is sent.
        m5.insert(m5.end(), {"--model", "1"});
        testsim::DevSim a(kOld), other(m5);
        QVERIFY(!a.port().empty() && !other.port().empty());

        ui::CStationWindow w({port0});
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
        w.Start();
        QCOMPARE(::symlink(a.port().c_str(), port0.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port0), QString("done: remove"), kDeviceMs);
        // The bar has to hold text from the first device here, or finding it empty later would
        // prove nothing.
        QVERIFY2(w.BarTextOf(port0).startsWith("Sound data"), qPrintable(w.BarTextOf(port0)));
        ::unlink(port0.c_str());
        QTRY_COMPARE(w.StateOf(port0), QString("absent"));

        QCOMPARE(::symlink(other.port().c_str(), port0.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port0), QString("failed"), kDeviceMs);
        // Both the text and the percentage must be gone: the failed device never got as far as
        // setting its own.
        QCOMPARE(w.BarTextOf(port0), QString());
        QCOMPARE(w.PercentOf(port0), 0);
        QCOMPARE(w.ResultOf(port0), QString("failed: wrong-model"));
        QCOMPARE(w.DetailOf(port0), QString("the image is made for the M7, the device is M5"));
        w.Stop();
        QTRY_VERIFY(!w.Running());
        ::unlink(port0.c_str());
    }

    void aGoodStartClearsTheRecordFilesMessage()
    {
        uitest::WorkDir cwd;
        const std::string image = cwd.Path("update.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
        ui::CStationWindow w({cwd.Path("port0").toStdString()});
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        // This path exists and can be opened for writing, yet it is a device and not a regular
        // file, so Start refuses it before anything runs.
        w.RecordEdit()->setText("/dev/full");
        w.Start();
        QVERIFY(!w.Running());
        QCOMPARE(w.Message(), QString("/dev/full: it is not a regular file"));
        w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
        w.Start();
        QVERIFY(w.Running());
        // The refusal above must not stay on the message line once a start has succeeded.
        QCOMPARE(w.Message(), QString());
        w.Stop();
        QTRY_VERIFY(!w.Running());
        QCOMPARE(w.Message(), QString());

        // A names file that cannot be used is said on the message line, and nothing starts.
        cwd.Write("names.txt", "1-1.2 left front\n");
        // The setting is changed under a window that already exists, and the next Start has to
        // notice it. The line in the file lacks its equals sign.
        QVERIFY(app::ProfileWriteString(app::STATION_SECTION, app::STATION_NAMES_KEY,
                                        cwd.Path("names.txt").toStdString(), app::BuildIniPath()));
        w.Start();
        QVERIFY(!w.Running());
        QCOMPARE(w.Message(),
                 "Names file " + cwd.Path("names.txt") + ": line 1: '1-1.2 left front' is not POSITION=NAME");
    }

    // Stop: the update under way finishes and the window says so, Stop stays to cut it short; a
    // device announcing on an idle port meanwhile is not taken and the port does not say "absent".
    void stopLetsTheUpdatesFinishAndSaysSo()
    {
        // One press lets the update finish and two cut it short. Each pass builds everything anew,
        // so nothing carries over from the first.
        for (const int presses : {1, 2}) {
            uitest::WorkDir cwd;
            const std::string image = cwd.Path("update.bin").toStdString();
            QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
            const std::string port0 = cwd.Path("port0").toStdString(), port1 = cwd.Path("port1").toStdString();
            std::vector<std::string> traced = kOld;
            // The trace is the witness for the late device: the word "wake" in it would mean that
            // the station had spoken to it.
            traced.insert(traced.end(), {"--trace", cwd.Path("late.trace").toStdString()});
            testsim::DevSim slow(kSlow), late(traced);
            QVERIFY(!slow.port().empty() && !late.port().empty());

            ui::CStationWindow w({port0, port1});
            w.show();
            QVERIFY(w.LoadImage(QString::fromStdString(image)));
            w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
            w.Start();
            QCOMPARE(w.StopButton()->text(), QString("Stop"));
            QTRY_COMPARE(w.StateOf(port1), QString("absent"));
            QCOMPARE(::symlink(slow.port().c_str(), port0.c_str()), 0);
            // Stop must fall into a running update; pressed earlier, it would find nothing to
            // finish.
            QTRY_VERIFY_WITH_TIMEOUT(w.PercentOf(port0) > 0, kDeviceMs);

            QTest::mouseClick(w.StopButton(), Qt::LeftButton);
            QCOMPARE(w.StoppingText(), QString("stopping: 1 update finishing"));
            QVERIFY(!w.StartButton()->isEnabled());
            QVERIFY(w.StopButton()->isEnabled());
            QCOMPARE(w.StopButton()->text(), QString("Stop now"));
            QCOMPARE(w.StateOf(port0), QString("updating"));
            // Compared without waiting: the idle port stops with the click itself, while the busy
            // one goes on.
            QCOMPARE(w.StateOf(port1), QString("stopped"));
            QCOMPARE(::symlink(late.port().c_str(), port1.c_str()), 0);
            if (presses == 2) {
                QTest::mouseClick(w.StopButton(), Qt::LeftButton);
                QCOMPARE(w.StoppingText(), QString("stopping: 1 update ends after its packet"));
                // After the second press there is nothing further to ask for, so the button goes
                // grey until the run has ended.
                QVERIFY(!w.StopButton()->isEnabled());
            } else {
                // The idle port is no longer listened to, whatever announces there.
                QVERIFY(!QTest::qWaitFor([&] { return w.StateOf(port1) != "stopped"; }, 2 * app::STATION_SILENCE_MS));
                // The slow update must outlast the wait above, or the idle port would have been
                // watched after the run was over.
                QVERIFY(w.Running());
            }
            QTRY_VERIFY_WITH_TIMEOUT(!w.Running(), kDeviceMs);
            QCOMPARE(w.StoppingText(), QString());
            QCOMPARE(w.ResultOf(port0), presses == 1 ? QString("completed") : QString("failed: interrupted"));
            QCOMPARE(w.StateOf(port0), QString("stopped"));
            QCOMPARE(w.StateOf(port1), QString("stopped"));
            QVERIFY(w.StartButton()->isEnabled());
            QVERIFY(!w.StopButton()->isEnabled());
            QCOMPARE(w.StopButton()->text(), QString("Stop"));
            // An interrupted update is recorded just like a completed one, and the late device
            // leaves no line.
            QCOMPARE(Lines(cwd.Read("bench.jsonl")), 1);
            QVERIFY(!cwd.Read("late.trace").contains("wake"));
            ::unlink(port0.c_str());
            ::unlink(port1.c_str());
        }
    }

    // Space on Start, then Space again: the second press finds the read-only image box, not Stop.
    void aGreyedButtonLeavesTheFocusWhereNoKeyChangesAnything()
    {
        uitest::WorkDir cwd;
        const std::string image = cwd.Path("update.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
        ui::CStationWindow w({cwd.Path("port0").toStdString()});
        w.show();
        w.activateWindow();
        // Without an active window there is no focus widget, and the key presses below would have
        // no target.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
        w.StartButton()->setFocus();
        // The key goes to whatever holds the focus, as from a real keyboard, and not to a button
        // picked by the test.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(w.Running());
        // Start greys itself when it succeeds, and Qt then moves the focus on from a disabled
        // widget. Were it to land on Stop, a second Space would end the run just begun.
        QVERIFY(QApplication::focusWidget() != w.StopButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(w.StoppingText(), QString());
        QVERIFY(w.Running());
        // A null cast fails here, before the next line uses the pointer.
        QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget())->isReadOnly());
        w.Stop();
        QTRY_VERIFY(!w.Running());
    }

    void theWindowHasAnIconOfItsOwn()
    {
        ui::CStationWindow w;
        QVERIFY(!w.windowIcon().isNull());
        const QImage station = w.windowIcon().pixmap(32).toImage();
        QVERIFY(!station.isNull());
        // Images are compared by their pixels, so a copy of the main window's icon under another
        // name would not pass.
        QVERIFY(station != ui::MainIcon().pixmap(32).toImage());
        std::set<std::pair<int, int>> kinds;
        // Done, updating and failed among its colours.
        QCOMPARE(uitest::IconImagesFault(resources::StationIconImages(), 5, kinds), QString());
        const std::set<std::pair<int, int>> expected{{16, 4}, {16, 8}, {32, 4}, {32, 8}, {48, 4}, {48, 8}};
        // Compared as whole sets, so a kind that is missing and one too many both fail.
        QCOMPARE(kinds, expected);
    }

    void recordThatCannotBeWrittenIsRefusedWithTheReason()
    {
        uitest::WorkDir cwd;
        const std::string image = cwd.Path("update.bin").toStdString();
        QVERIFY(ostra::sim::WriteImageFile(image, ostra::sim::BuildContainer().bytes));
        ui::CStationWindow w({cwd.Path("port0").toStdString()});
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        const QString noFolder = cwd.Path("absent/bench.jsonl");
        // Three ways to be refused: a device, the work folder itself, and a file in a folder that
        // does not exist. The last reason is taken from strerror, so it follows the system's own
        // wording.
        for (const auto& [path, why] : {std::pair{QString("/dev/full"), QString("it is not a regular file")},
                                        std::pair{cwd.Path(""), QString("it is not a regular file")},
                                        std::pair{noFolder, QString(std::strerror(ENOENT))}}) {
            w.RecordEdit()->setText(path);
            w.Start();
            QVERIFY(!w.Running());
            QCOMPARE(w.Message(), path + ": " + why);
            // A refusal leaves the window ready for another try with a different path.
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
        traced.insert(traced.end(), {"--trace", trace1});
        testsim::DevSim a(kOld), b(traced);
        QVERIFY(!a.port().empty() && !b.port().empty());

        ui::CStationWindow w({port0, port1});
        w.show();
        QVERIFY(w.LoadImage(QString::fromStdString(image)));
        w.RecordEdit()->setText(cwd.Path("bench.jsonl"));
        QCOMPARE(w.RecordAlarm(), QString());
        // The 5000 lines take 13 bytes each plus the digits of their number: 65000 + 18890 = 83890
        // bytes. The limit is thus 83900, and the ten bytes left are too few for an outcome, which
        // has to name its port.
        FullDisk disk(static_cast<rlim_t>(earlier.size()) + 10);
        QTest::mouseClick(w.StartButton(), Qt::LeftButton);
        QVERIFY(w.Running());

        QCOMPARE(::symlink(a.port().c_str(), port0.c_str()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.RecordAlarm().isEmpty(), kDeviceMs);
        QVERIFY2(w.RecordAlarm().contains(std::strerror(EFBIG)), qPrintable(w.RecordAlarm()));
        QVERIFY2(w.RecordAlarm().contains("1 outcome is not kept"), qPrintable(w.RecordAlarm()));
        // The update itself succeeded; trouble with the record does not turn it into a failure.
        QCOMPARE(w.ResultOf(port0), QString("completed"));
        // The ten bytes that would still fit must not stay behind as the start of a broken line.
        QCOMPARE(cwd.Read("bench.jsonl"), earlier);

        QCOMPARE(::symlink(b.port().c_str(), port1.c_str()), 0);
        // Longer than a retry takes: the second device is not touched while the record holds a line.
        QVERIFY(
            !QTest::qWaitFor([&] { return cwd.Read("b.trace").contains("wake"); }, 2 * app::STATION_RECORD_RETRY_MS));
        // The device is noticed but held back, since its outcome could not be recorded either.
        QCOMPARE(w.StateOf(port1), QString("waiting"));

        disk.Free();
        // The alarm goes only when the held line has been written, and the waiting device is taken
        // after that.
        QTRY_COMPARE_WITH_TIMEOUT(w.RecordAlarm(), QString(), kDeviceMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.StateOf(port1), QString("done: remove"), kDeviceMs);
        QTest::mouseClick(w.StopButton(), Qt::LeftButton);
        QTRY_VERIFY(!w.Running());
        const QList<QByteArray> lines = cwd.Read("bench.jsonl").split('\n');
        // The earlier lines, the two outcomes, and the empty piece that split gives after the last
        // newline.
        QCOMPARE(lines.size(), 5000 + 2 + 1);
        QVERIFY(lines.back().isEmpty());
        // Stops before that empty piece, which is no JSON. Every other line must parse, so a line
        // torn by the full disk would show up here.
        for (int i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(QJsonDocument::fromJson(lines[i]).isObject(), lines[i].constData());
        // Indices count from 0, so 5000 is the first new line: the held outcome comes before the
        // one of the device that had to wait.
        QVERIFY(lines[5000].contains(port0.c_str()));
        QVERIFY(lines[5001].contains(port1.c_str()));
        ::unlink(port0.c_str());
        ::unlink(port1.c_str());
    }
};

// Constructing this object before main puts the class on the list that the test program's main
// goes through. Being static, its name does not clash with the same one in other test files.
static uitest::RegisterTestClass<UiStationTest> registered;

#include "station_window_test.moc"

using namespace ostra;
