// The desktop window against the simulated device.
#include <QProgressBar>
#include <QtTest>
#include <cstdlib>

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
bool RememberSampleImage(const uitest::WorkDir& cwd)
{
    auto image = ostra::sim::BuildContainer();
    std::string path = cwd.Path("update.bin").toStdString();
    if (!ostra::sim::WriteImageFile(path, image.bytes))
        return false;
    cwd.Write(uitest::kIniName,
              QByteArray("[latest_file]\r\nFILE_PATH=") + path.c_str() + "\r\nFILE_NAME=update.bin\r\n");
    return true;
}

struct Texts {
    const char* model;
    const char* ui;
    const char* dsp;
    const char* gps;
    const char* db;
};

void ExpectDeviceTexts(Session& s, const Texts& t)
{
    QCOMPARE(s.Text(IDC_DEV_MODEL), QString(t.model));
    QCOMPARE(s.Text(IDC_DEV_UI), QString(t.ui));
    QCOMPARE(s.Text(IDC_DEV_DSP), QString(t.dsp));
    QCOMPARE(s.Text(IDC_DEV_GPS), QString(t.gps));
    QCOMPARE(s.Text(IDC_DEV_DB), QString(t.db));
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
        QCOMPARE(s.Text(IDC_FILE_NAME), QStringLiteral("update.bin"));
        QCOMPARE(s.Text(IDC_FILE_MODEL), QStringLiteral("M7"));
        QCOMPARE(s.Text(IDC_FILE_UI), QStringLiteral("007."));
        QCOMPARE(s.Text(IDC_FILE_DSP), QStringLiteral("042."));
        QCOMPARE(s.Text(IDC_FILE_GPS), QStringLiteral("123"));
        QCOMPARE(s.Text(IDC_FILE_DB), QStringLiteral(",2015/03/12"));
        QVERIFY(s.win.Control(IDC_START_DOWNLOAD)->isEnabled());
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
        auto* bar = qobject_cast<QProgressBar*>(s.win.Control(IDC_PROGRESS));
        int highest = 0;
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int v) { highest = std::max(highest, v); });
        QSet<QString> statusLines;
        QTimer statusWatch;
        QObject::connect(&statusWatch, &QTimer::timeout, [&] { statusLines.insert(s.Text(IDC_STATUS_LINE)); });
        statusWatch.start(1);

        // Valid components in the file, and still every button stays off while the worker runs.
        QTest::mouseClick(s.Button(IDC_START_DOWNLOAD), Qt::LeftButton);
        for (int id : {IDC_START_DOWNLOAD, IDC_OPEN, IDC_READ_VERSION, IDC_CLOSE})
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
        for (int id : {IDC_START_DOWNLOAD, IDC_OPEN, IDC_READ_VERSION, IDC_CLOSE})
            QVERIFY2(s.win.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(s.win.SystemCloseEnabled());
        // Read again after the download.
        QCOMPARE(s.Text(IDC_CONNECTION), QStringLiteral("Connected!"));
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
            s.win, [&] { return s.Text(IDC_CONNECTION) == "Connected!" && s.Text(IDC_DEV_UI) == "090."; }, 10000));
        ExpectDeviceTexts(s, {"M7 Aurel", "090.", "091.", "092", "12.34"});
        sim.TogglePlugged();
        // The monitor writes the connection text first and the blanked values after it.
        QVERIFY(uitest::PumpUntil(
            s.win, [&] { return s.Text(IDC_CONNECTION) == "Searching...." && s.Text(IDC_DEV_DB) == ",---"; },
            10000));
        ExpectDeviceTexts(s, {"___", "___.", "___.", "___", ",---"});
    }
};

static uitest::RegisterTestClass<UiDeviceTest> registered;
#include "window_device_test.moc"
