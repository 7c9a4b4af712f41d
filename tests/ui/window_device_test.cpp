// The desktop window against the simulated device.
#include <QProgressBar>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/PellanDlg.h"
#include "app/Resource.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/QtWindow.h"

using uitest::Session;

namespace {

// The default sample image (M7: UI 7, DSP 42, GPS 123, database 2015/03/12), remembered in the
// settings file as the last accepted one.
bool RememberSampleImage(const uitest::WorkDir& cwd, const QByteArray& moreSettings = {})
{
    auto image = ostra::sim::BuildContainer();
    std::string path = cwd.Path("update.bin").toStdString();
    if (!ostra::sim::WriteImageFile(path, image.bytes))
        return false;
    cwd.Write(uitest::kIniName, QByteArray("[latest_file]\r\nFILE_PATH=") + path.c_str() +
                                    "\r\nFILE_NAME=update.bin\r\n" + moreSettings);
    return true;
}

const int kButtons[] = {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE};

// Points a fixed path at a device's terminal, as one port that devices are plugged into.
bool PlugInto(const std::string& link, const testsim::DevSim& sim)
{
    ::unlink(link.c_str());
    return !sim.port().empty() && ::symlink(sim.port().c_str(), link.c_str()) == 0;
}

struct Texts {
    const char* model;
    const char* ui;
    const char* dsp;
    const char* gps;
    const char* db;
};

template <class S>
void ExpectDeviceTexts(S& s, const Texts& t)
{
    QCOMPARE(s.Text(app::IDC_DEV_MODEL), QString(t.model));
    QCOMPARE(s.Text(app::IDC_DEV_UI), QString(t.ui));
    QCOMPARE(s.Text(app::IDC_DEV_DSP), QString(t.dsp));
    QCOMPARE(s.Text(app::IDC_DEV_GPS), QString(t.gps));
    QCOMPARE(s.Text(app::IDC_DEV_DB), QString(t.db));
}

}  // namespace

class UiDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ::setenv("OSTRA_PORTS", "", 1); }

    void startUpReadsDeviceAndRememberedFileBeforeShowing()
    {
        testsim::DevSim sim({"--model", "3", "--ui", "90", "--dsp", "90", "--gps", "90"});
        QVERIFY(!sim.port().empty());
        ::setenv("OSTRA_PORTS", sim.port().c_str(), 1);
        Session s;
        QVERIFY(RememberSampleImage(s.cwd));
        s.Start();
        QCOMPARE(s.connectionAtShow, QStringLiteral("Connected!"));
        ExpectDeviceTexts(s, {"M7", "090.", "090.", "090", ",2015/03/12"});
        QCOMPARE(s.Text(app::IDC_FILE_NAME), QStringLiteral("update.bin"));
        QCOMPARE(s.Text(app::IDC_FILE_MODEL), QStringLiteral("M7"));
        QCOMPARE(s.Text(app::IDC_FILE_UI), QStringLiteral("007."));
        QCOMPARE(s.Text(app::IDC_FILE_DSP), QStringLiteral("042."));
        QCOMPARE(s.Text(app::IDC_FILE_GPS), QStringLiteral("123"));
        QCOMPARE(s.Text(app::IDC_FILE_DB), QStringLiteral(",2015/03/12"));
        QVERIFY(s.win.Control(app::IDC_START_DOWNLOAD)->isEnabled());
        QVERIFY(s.boxes.seen.empty());
    }

    void downloadThroughTheWindow()
    {
        testsim::DevSim sim({"--model", "3", "--ui", "5", "--dsp", "40", "--gps", "120", "--sound", "3", "--db",
                             "20140101"});
        QVERIFY(!sim.port().empty());
        ::setenv("OSTRA_PORTS", sim.port().c_str(), 1);
        Session s;
        QVERIFY(RememberSampleImage(s.cwd));
        s.Start();
        ExpectDeviceTexts(s, {"M7", "005.", "040.", "120", ",2014/01/01"});
        auto* bar = qobject_cast<QProgressBar*>(s.win.Control(app::IDC_PROGRESS));
        int highest = 0;
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int v) { highest = std::max(highest, v); });
        QSet<QString> statusLines;
        QTimer statusWatch;
        QObject::connect(&statusWatch, &QTimer::timeout, [&] { statusLines.insert(s.Text(app::IDC_STATUS_LINE)); });
        statusWatch.start(1);

        // Valid components in the file, and still every button stays off while the worker runs.
        QTest::mouseClick(s.Button(app::IDC_START_DOWNLOAD), Qt::LeftButton);
        for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE})
            QVERIFY2(!s.win.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(!s.win.SystemCloseEnabled());

        QVERIFY(s.win.WaitForThreads(60000));
        QCOMPARE(s.boxes.seen.size(), size_t(1));
        QCOMPARE(s.boxes.seen[0].text, QStringLiteral("Download completed!"));
        QCOMPARE(s.boxes.seen[0].icon, int(QMessageBox::NoIcon));
        QVERIFY(s.boxes.seen[0].ownedByWindow);
        QVERIFY(highest > 1);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY2(statusLines.contains("UI"), qPrintable(QStringList(statusLines.values()).join(',')));
        for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE})
            QVERIFY2(s.win.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(s.win.SystemCloseEnabled());
        // Read again after the download.
        QCOMPARE(s.Text(app::IDC_CONNECTION), QStringLiteral("Connected!"));
        ExpectDeviceTexts(s, {"M7", "007.", "042.", "123", ",2015/03/12"});
    }

    void autoConnectFollowsTheDevice()
    {
        testsim::DevSim sim({"--model", "4", "--ui", "90", "--dsp", "91", "--gps", "92", "--db", "1234"});
        QVERIFY(!sim.port().empty());
        ::setenv("OSTRA_PORTS", sim.port().c_str(), 1);
        Session s;
        s.cwd.Write(uitest::kIniName, "[Auto Connect Check Box]\r\nAuto Connect State=Check On\r\n");
        s.Start();
        QVERIFY(uitest::PumpUntil(
            s.win, [&] { return s.Text(app::IDC_CONNECTION) == "Connected!" && s.Text(app::IDC_DEV_UI) == "090."; },
            10000));
        ExpectDeviceTexts(s, {"M7 Aurel", "090.", "091.", "092", "12.34"});
        sim.TogglePlugged();
        // The monitor writes the connection text first and the blanked values after it.
        QVERIFY(uitest::PumpUntil(
            s.win, [&] { return s.Text(app::IDC_CONNECTION) == "Searching...." && s.Text(app::IDC_DEV_DB) == ",---"; },
            10000));
        ExpectDeviceTexts(s, {"___", "___.", "___.", "___", ",---"});
        QCOMPARE(int(s.dlg.m_deviceModel), 0);
    }

    // With auto connect remembered on, the monitor's first query greys "Open" as the window
    // appears; the focus still starts there, as with auto connect off, not on the next control.
    void startFocusOnOpenWithAutoConnectOn()
    {
        testsim::DevSim sim({"--model", "3", "--ui", "90", "--dsp", "90", "--gps", "90"});
        QVERIFY(!sim.port().empty());
        ::setenv("OSTRA_PORTS", sim.port().c_str(), 1);
        Session s;
        s.cwd.Write(uitest::kIniName, "[Auto Connect Check Box]\r\nAuto Connect State=Check On\r\n");
        uitest::EnableWatch watch;
        watch.Watch(s.win.Control(app::IDC_OPEN), app::IDC_OPEN, &s.win);
        s.Start();
        s.Activate();
        QVERIFY(uitest::PumpUntil(
            s.win,
            [&] { return s.Text(app::IDC_DEV_UI) == "090." && s.win.Control(app::IDC_OPEN)->isEnabled(); }, 10000));
        // The query did grey it meanwhile.
        QVERIFY(!watch.changes.empty());
        QCOMPARE(QApplication::focusWidget(), s.win.Control(app::IDC_OPEN));
    }

    // A click the user makes while the window reads the versions after "Download completed!" waits in
    // the queue; it must find the buttons off, since the worker still holds the image and the port.
    void clickDuringTheFinalReadStartsNothing()
    {
        testsim::DevSim sim({"--model", "3", "--ui", "5", "--dsp", "40", "--gps", "120", "--sound", "3", "--db",
                             "20140101"});
        QVERIFY(!sim.port().empty());
        ::setenv("OSTRA_PORTS", sim.port().c_str(), 1);
        uitest::SessionOf<uitest::WatchedWindow> s;
        QVERIFY(RememberSampleImage(s.cwd));
        s.Start();
        uitest::EnableWatch watch;
        for (int id : kButtons)
            watch.Watch(s.win.Control(id), id, &s.win, &s.dlg);
        bool completed = false;
        bool clicked = false;
        s.boxes.onBox = [&] { completed = true; };
        s.win.onText = [&](int) {
            if (completed && !clicked) {
                clicked = true;
                uitest::PostClick(s.Button(app::IDC_START_DOWNLOAD));
            }
        };

        QTest::mouseClick(s.Button(app::IDC_START_DOWNLOAD), Qt::LeftButton);
        QVERIFY(s.win.WaitForThreads(60000));
        QCoreApplication::processEvents();
        QVERIFY(clicked);
        QCOMPARE(s.boxes.seen.size(), size_t(1));
        QCOMPARE(s.boxes.seen[0].text, QStringLiteral("Download completed!"));
        for (const auto& change : watch.changes)
            QVERIFY2(!change.enabled || !change.downloading, qPrintable(QString::number(change.id)));
        for (int id : kButtons)
            QVERIFY2(s.win.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(s.win.SystemCloseEnabled());
        QVERIFY(!s.dlg.m_bDownloading);
        // The final read still shows what it found.
        ExpectDeviceTexts(s, {"M7", "007.", "042.", "123", ",2015/03/12"});
    }

    // An M7 read under auto connect, then an M5 on the same port before the monitor saw the change,
    // and "Start Download" at once: the M5 must get nothing of the M7's image.
    void swappedDeviceGetsNothingOfTheOtherModel()
    {
        testsim::TempDir dir;
        const std::string port = dir / "ttyPLUG";
        auto m7 = std::make_unique<testsim::DevSim>(
            std::vector<std::string>{"--model", "3", "--ui", "5", "--dsp", "40", "--gps", "120"});
        QVERIFY(PlugInto(port, *m7));
        ::setenv("OSTRA_PORTS", port.c_str(), 1);
        Session s;
        QVERIFY(RememberSampleImage(s.cwd, "[Auto Connect Check Box]\r\nAuto Connect State=Check On\r\n"));
        s.Start();
        QVERIFY(uitest::PumpUntil(
            s.win, [&] { return s.Text(app::IDC_CONNECTION) == "Connected!" && s.Text(app::IDC_DEV_UI) == "005."; },
            10000));
        QCOMPARE(s.Text(app::IDC_DEV_MODEL), QStringLiteral("M7"));

        // The monitor is kept between passes while the devices change places.
        QVERIFY(uitest::PumpUntil(s.win, [&] { return s.dlg.m_portLock.TryLock(); }, 5000));
        m7.reset();
        const std::string store = dir / "m5";
        testsim::DevSim m5({"--model", "1", "--ui", "5", "--dsp", "40", "--store", store});
        QVERIFY(PlugInto(port, m5));
        s.dlg.m_portLock.Unlock();
        QTest::mouseClick(s.Button(app::IDC_START_DOWNLOAD), Qt::LeftButton);

        QVERIFY(uitest::PumpUntil(s.win, [&] { return !s.boxes.seen.empty() && !s.dlg.m_bDownloading; }, 60000));
        QCOMPARE(s.boxes.seen.size(), size_t(1));
        QCOMPARE(s.boxes.seen[0].text, QStringLiteral("Not correct model, Download failed !"));
        QCOMPARE(s.Text(app::IDC_DEV_MODEL), QStringLiteral("M5"));
        for (const char* name : {"ui.bin", "dsp.bin", "gps.bin", "sound.bin", "db.bin"})
            QVERIFY2(!std::filesystem::exists(store + "/" + name), name);
    }
};

static uitest::RegisterTestClass<UiDeviceTest> registered;
#include "window_device_test.moc"

using namespace ostra;
