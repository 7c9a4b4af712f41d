// The desktop window driven through its real widgets on the offscreen platform, with no serial
// port in reach (OSTRA_PORTS is empty).
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QScreen>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "app/PellanDlg.h"
#include "app/Profile.h"
#include "app/Resource.h"
#include "resources/DialogTemplate.h"
#include "resources/MainIcon.h"
#include "ui/DialogUnits.h"
#include "ui/QtWindow.h"
#include "ui/WindowLook.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/ui/UiTestSupport.h"

namespace {
// Takes the length from the vector rather than from a terminator, so zero bytes inside an image
// survive. The array copies the data, so passing the vector of a temporary, as the callers do, is
// fine.
QByteArray Bytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

// A container whose UI component is absent (shown as "000."), with a DSP component to send.
QByteArray ImageWithoutUi()
{
    ostra::sim::ContainerOptions o;
    // A UI length of zero is what drops the component; the other options keep their defaults, so
    // the image still carries the DSP part.
    o.uiLength = 0;
    const auto bytes = ostra::sim::BuildContainer(o).bytes;
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}
}  // namespace

using uitest::Session;

class UiWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so an earlier value cannot
    // leak in. The last argument makes it replace a list of ports inherited from the environment.
    void init() { ::setenv("OSTRA_PORTS", "", 1); }

    void firstStartWithoutSettings()
    {
        Session s;
        QVERIFY(!QFile::exists(uitest::kIniName));
        s.Start();
        QFileInfo ini(uitest::kIniName);
        QVERIFY(ini.exists());
        QCOMPARE(ini.size(), 0);
        QVERIFY(!s.Check(app::IDC_AUTO_CONNECT)->isChecked());
        QVERIFY(!s.dlg.m_bAutoConnect);
        QVERIFY(s.dlg.m_pMonitorThread.Empty());
        QCOMPARE(s.dlg.m_bLogEnabled, 0);
        // The version query ran before the window was first shown.
        QCOMPARE(s.connectionAtShow, QStringLiteral("Disconnected!"));
        QVERIFY(s.boxes.seen.empty());
        s.Activate();
        QCOMPARE(QApplication::focusWidget(), s.win.Control(app::IDC_OPEN));
    }

    void rejectedRememberedFileIsReportedBeforeShowing()
    {
        Session s;
        // A database-only image whose stamp is not a date: not a correct file.
        s.cwd.Write("bad.bin", QByteArray(60, '\1') + "LRDB");
        s.cwd.Write(uitest::kIniName, "[latest_file]\r\nFILE_PATH=" + s.cwd.Path("bad.bin").toLocal8Bit() +
                                          "\r\nFILE_NAME=bad.bin\r\n");
        s.Start();
        QCOMPARE(s.boxes.seen.size(), size_t(1));
        QCOMPARE(s.boxes.seen[0].text, QStringLiteral("It is not correct file."));
        QVERIFY(s.boxes.seen[0].ownedByWindow);
        QVERIFY(!s.boxes.seen[0].ownerVisible);
        QCOMPARE(s.Text(app::IDC_FILE_NAME), QStringLiteral("bad.bin"));
        QVERIFY(s.win.isVisible());
    }

    // The stored text must match "Check On" exactly, letter case included; the other spellings in
    // the table leave the box off.
    void autoConnectState_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("exact") << QByteArray("Check On") << true;
        QTest::newRow("lower case") << QByteArray("check on") << false;
        QTest::newRow("upper case") << QByteArray("CHECK ON") << false;
        QTest::newRow("off") << QByteArray("Check Off") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        // The first nine characters are "Check On " with its trailing space, one more than the
        // eight of "Check On", so the comparison fails and the box stays off.
        QTest::newRow("longer, cut to nine characters") << QByteArray("Check On now") << false;
    }

    void autoConnectState()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, on);
        Session s;
        QByteArray ini = "[Auto Connect Check Box]\r\nAuto Connect State=" + stored + "\r\n";
        s.cwd.Write(uitest::kIniName, ini);
        s.Start();
        QCOMPARE(s.Check(app::IDC_AUTO_CONNECT)->isChecked(), on);
        QCOMPARE(bool(s.dlg.m_bAutoConnect), on);
        if (on) {
            QVERIFY(!s.dlg.m_pMonitorThread.Empty());
            // No version query at start-up: the monitor reads instead.
            QCOMPARE(s.connectionAtShow, QString());
            QVERIFY(s.cwd.Read(uitest::kIniName).contains("Auto Connect State=Check On"));
            QVERIFY(uitest::PumpUntil(s.win, [&] { return s.Text(app::IDC_CONNECTION) == "Searching...."; }, 5000));
        } else {
            QVERIFY(s.dlg.m_pMonitorThread.Empty());
            QCOMPARE(s.connectionAtShow, QStringLiteral("Disconnected!"));
            QCOMPARE(s.cwd.Read(uitest::kIniName), ini);
        }
    }

    // "Close" with the monitor running (the box ticked): the window's run ends with 0, and the
    // program's end stops and joins the monitor, which reads nothing more on its way out.
    void closeWhileTheMonitorRunsStopsAndJoinsIt()
    {
        Session s;
        s.cwd.Write(uitest::kIniName, "[Auto Connect Check Box]\r\nAuto Connect State=Check On\r\n");
        s.Start();
        QVERIFY(uitest::PumpUntil(s.win, [&] { return s.Text(app::IDC_CONNECTION) == "Searching...."; }, 5000));
        s.dlg.OnBnClickedClose();
        QCOMPARE(s.win.result(), 0);
        QVERIFY(!s.win.isVisible());
        s.win.StopWorkers();
        QCOMPARE(s.win.ThreadsAlive(), 0);
        QVERIFY(s.dlg.m_pMonitorThread.Empty());
        QVERIFY(s.dlg.m_bAutoConnect);
        QCOMPARE(s.Text(app::IDC_CONNECTION), QStringLiteral("Searching...."));
    }

    void readVersionWithAutoConnectOnChangesNothing()
    {
        Session s;
        s.cwd.Write(uitest::kIniName, "[Auto Connect Check Box]\r\nAuto Connect State=Check On\r\n");
        s.Start();
        QVERIFY(uitest::PumpUntil(s.win, [&] { return s.Text(app::IDC_CONNECTION) == "Searching...."; }, 5000));
        // Keep the monitor between passes so that it does not touch the flag meanwhile.
        QVERIFY(uitest::PumpUntil(s.win, [&] { return s.dlg.m_portLock.TryLock(); }, 5000));
        s.dlg.m_bNeedVersionRead = false;
        auto before = s.Snapshot();
        QTest::mouseClick(s.Button(app::IDC_READ_VERSION), Qt::LeftButton);
        QCOMPARE(s.Snapshot(), before);
        QVERIFY(s.dlg.m_bNeedVersionRead);
        s.dlg.m_portLock.Unlock();
    }

    void startDownloadDisablesTheButtonsUntilTheWorkerEnds()
    {
        Session s;
        s.Start();
        const int buttons[] = {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE};
        uitest::EnableWatch watch;
        for (int id : buttons)
            watch.Watch(s.win.Control(id), id, &s.win);

        QTest::mouseClick(s.Button(app::IDC_START_DOWNLOAD), Qt::LeftButton);
        for (int id : buttons)
            QVERIFY2(!s.win.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(!s.win.SystemCloseEnabled());
        QVERIFY(s.Check(app::IDC_AUTO_CONNECT)->isEnabled());
        QVERIFY(s.Check(app::IDC_RECOVERY)->isEnabled());
        // The window's own close command is refused meanwhile.
        s.win.close();
        QVERIFY(s.win.isVisible());

        QVERIFY(s.win.WaitForThreads(20000));
        for (int id : buttons)
            QVERIFY2(s.win.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(s.win.SystemCloseEnabled());
        // The worker itself turned every button back on.
        std::set<int> enabledByWorker;
        for (const auto& change : watch.changes)
            if (change.enabled && change.workersAlive > 0)
                enabledByWorker.insert(change.id);
        QCOMPARE(enabledByWorker.size(), std::size(buttons));
        for (const auto& box : s.boxes.seen)
            QVERIFY(box.ownedByWindow);
    }

    // "Start Download" finds the file on disk unlike the one "Open" read: it is inspected again as
    // "Open" does, the reason is shown, and no worker starts.
    void changedFileIsInspectedAgainAndNothingStarts_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("rewritten in place") << 0;
        QTest::newRow("cut short") << 1;
        QTest::newRow("only its time") << 2;
    }
    void changedFileIsInspectedAgainAndNothingStarts()
    {
        QFETCH(int, change);
        Session s;
        const QString path = s.cwd.Path("update.bin");
        s.cwd.Write("update.bin", Bytes(ostra::sim::BuildContainer().bytes));
        s.cwd.Write(uitest::kIniName, "[latest_file]\r\nFILE_PATH=" + path.toUtf8() + "\r\nFILE_NAME=update.bin\r\n");
        s.Start();
        QCOMPARE(s.Text(app::IDC_FILE_UI), QStringLiteral("007."));
        QVERIFY(s.boxes.seen.empty());

        ostra::sim::ContainerOptions newer;
        newer.uiVersion = 8;
        const std::filesystem::path file = path.toStdString();
        switch (change) {
        case 0:
            s.cwd.Write("update.bin", Bytes(ostra::sim::BuildContainer(newer).bytes));
            break;
        case 1:
            std::filesystem::resize_file(file, 1000);
            break;
        case 2:
            std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
            break;
        }
        QTest::mouseClick(s.Button(app::IDC_START_DOWNLOAD), Qt::LeftButton);
        QVERIFY(s.win.WaitForThreads(20000));
        QVERIFY(!s.boxes.seen.empty());
        QCOMPARE(s.boxes.seen.back().text, QStringLiteral("The file changed since it was opened."));
        // Only the inspection's own messages come before it: no download ran.
        for (size_t i = 0; i + 1 < s.boxes.seen.size(); ++i)
            QCOMPARE(s.boxes.seen[i].text, QStringLiteral("It is not correct file."));
        const char* ui[] = {"008.", nullptr, "007."};
        if (ui[change])
            QCOMPARE(s.Text(app::IDC_FILE_UI), QString(ui[change]));
        QVERIFY(!s.dlg.m_bDownloading);
        for (int id : {app::IDC_START_DOWNLOAD, app::IDC_OPEN, app::IDC_READ_VERSION, app::IDC_CLOSE})
            QVERIFY2(s.win.Control(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(s.win.SystemCloseEnabled());

        // Clicked again, the file is the one now shown: the press goes on to a download.
        s.boxes.seen.clear();
        QTest::mouseClick(s.Button(app::IDC_START_DOWNLOAD), Qt::LeftButton);
        QVERIFY(s.win.WaitForThreads(20000));
        for (const auto& box : s.boxes.seen)
            QVERIFY(box.text != QStringLiteral("The file changed since it was opened."));
    }

    void enterAndEscapeDoNothing_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("key");
        const std::pair<const char*, int> targets[] = {
            {"window", 0},           {"file box", app::IDC_FILE_NAME},     {"Open", app::IDC_OPEN},
            {"Start Download", app::IDC_START_DOWNLOAD}, {"Read Version", app::IDC_READ_VERSION},
            {"Close", app::IDC_CLOSE},    {"auto connect", app::IDC_AUTO_CONNECT}, {"Recovery Mode", app::IDC_RECOVERY},
        };
        const std::pair<const char*, int> keys[] = {
            {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Escape", Qt::Key_Escape}};
        for (const auto& t : targets)
            for (const auto& k : keys)
                QTest::addRow("%s on %s", k.first, t.first) << t.second << k.second;
    }

    void enterAndEscapeDoNothing()
    {
        QFETCH(int, id);
        QFETCH(int, key);
        Session s;
        s.Start();
        s.Activate();
        QWidget* target = id ? s.win.Control(id) : static_cast<QWidget*>(&s.win);
        if (id)
            target->setFocus();
        // QSignalSpy cannot be copied, so the vector holds pointers. Push buttons and check boxes
        // both derive from QAbstractButton, so one cast covers both kinds.
        std::vector<std::unique_ptr<QSignalSpy>> clicks;
        for (QWidget* w : s.win.ControlsInTemplateOrder())
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                clicks.push_back(std::make_unique<QSignalSpy>(b, &QAbstractButton::clicked));
        // A plain QDialog rejects itself on Escape and would emit finished; a count of zero shows
        // that this default handling does not take place.
        QSignalSpy finished(&s.win, &QDialog::finished);
        auto before = s.Snapshot();

        // The key goes to the control first and then to the window directly, so that a handler in
        // either place would be noticed.
        QTest::keyClick(target, Qt::Key(key));
        QTest::keyClick(&s.win, Qt::Key(key));

        QVERIFY(s.win.isVisible());
        QCOMPARE(finished.count(), 0);
        for (const auto& spy : clicks)
            QCOMPARE(spy->count(), 0);
        QCOMPARE(s.Snapshot(), before);
    }

    void tabOrderFollowsTheTemplate()
    {
        Session s;
        s.Start();
        s.Activate();
        const int expected[] = {app::IDC_FILE_NAME, app::IDC_START_DOWNLOAD, app::IDC_CLOSE, app::IDC_READ_VERSION,
                                app::IDC_AUTO_CONNECT, app::IDC_RECOVERY, app::IDC_OPEN};
        QCOMPARE(QApplication::focusWidget(), s.win.Control(app::IDC_OPEN));
        for (int id : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), s.win.Control(id));
        }
    }

    // Keyboard alone: Tab to "Start Download", the space bar, and the space bar again while the
    // buttons are grey. The second press must reach no control it changes: "auto connect" would
    // switch and write the settings file. The focus comes back once the buttons do.
    void spaceBarAgainWhileTheButtonsAreGreyChangesNothing()
    {
        Session s;
        s.Start();
        s.Activate();
        QCOMPARE(QApplication::focusWidget(), s.win.Control(app::IDC_OPEN));
        for (int i = 0; i < 2; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s.win.Control(app::IDC_START_DOWNLOAD));
        const QByteArray settings = s.cwd.Read(uitest::kIniName);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!s.win.Control(app::IDC_START_DOWNLOAD)->isEnabled());
        QWidget* during = QApplication::focusWidget();
        QVERIFY(during);
        QVERIFY(!qobject_cast<QCheckBox*>(during));
        QTest::keyClick(during, Qt::Key_Space);
        QVERIFY(!s.Check(app::IDC_AUTO_CONNECT)->isChecked());
        QVERIFY(!s.Check(app::IDC_RECOVERY)->isChecked());
        QVERIFY(!s.dlg.m_bAutoConnect);
        QCOMPARE(s.cwd.Read(uitest::kIniName), settings);

        QVERIFY(s.win.WaitForThreads(20000));
        QVERIFY(s.win.Control(app::IDC_START_DOWNLOAD)->isEnabled());
        // The worker's message box had the keyboard meanwhile.
        s.Activate();
        QCOMPARE(QApplication::focusWidget(), s.win.Control(app::IDC_START_DOWNLOAD));
    }

    // A remembered path is read back whole, however long: the file it names is inspected at start.
    // One longer than any path is not remembered at all: neither its name nor a cut path.
    void longRememberedPath_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("300 characters") << 300 << true;
        QTest::newRow("a path beyond the buffer of the system's functions") << 1000 << true;
        QTest::newRow("longer than any path") << int(app::LONGEST_PATH_CHARS) + 1 << false;
    }
    void longRememberedPath()
    {
        QFETCH(int, length);
        QFETCH(bool, remembered);
        Session s;
        QString path;
        if (remembered) {
            // Directories of 100 characters down to the length wanted, the image's name last.
            const QString name = QStringLiteral("update.bin");
            QString dir = s.cwd.Path(QString());
            if (dir.endsWith('/'))
                dir.chop(1);
            for (int left = length - int(dir.size() + 1 + name.size()); left > 0;) {
                int part = std::min(100, left - 1);
                if (left - 1 - part == 1)
                    --part;  // never leave room for a separator alone
                dir += '/' + QString(part, QLatin1Char('d'));
                QVERIFY(QDir().mkpath(dir));
                left -= 1 + part;
            }
            path = dir + '/' + name;
            QCOMPARE(path.size(), length);
            QVERIFY(ostra::sim::WriteImageFile(path.toStdString(), ostra::sim::BuildContainer().bytes));
        } else {
            path = '/' + QString(length - 1, QLatin1Char('d'));
        }
        s.cwd.Write(uitest::kIniName, "[latest_file]\r\nFILE_PATH=" + path.toUtf8() + "\r\nFILE_NAME=update.bin\r\n");
        s.Start();
        if (remembered) {
            QCOMPARE(QString::fromStdString(s.dlg.m_strFilePath), path);
            QCOMPARE(s.Text(app::IDC_FILE_NAME), QStringLiteral("update.bin"));
            QCOMPARE(s.Text(app::IDC_FILE_UI), QStringLiteral("007."));
        } else {
            QCOMPARE(s.dlg.m_strFilePath, std::string(" "));
            QCOMPARE(s.Text(app::IDC_FILE_NAME), QStringLiteral(" "));
        }
        QVERIFY(s.boxes.seen.empty());
    }

    void controlGeometryInDialogUnits_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QRect>("dlu");
        QTest::newRow("Open") << app::IDC_OPEN << QRect(22, 150, 80, 15);
        QTest::newRow("file box") << app::IDC_FILE_NAME << QRect(109, 150, 119, 14);
        QTest::newRow("progress") << app::IDC_PROGRESS << QRect(22, 257, 205, 12);
        QTest::newRow("Close") << app::IDC_CLOSE << QRect(160, 294, 80, 15);
        QTest::newRow("Current Version") << app::IDC_GROUP_CURRENT << QRect(11, 46, 229, 82);
        QTest::newRow("connection") << app::IDC_CONNECTION << QRect(132, 19, 90, 14);
        QTest::newRow("file version label") << app::IDC_LABEL_VER_FILE << QRect(22, 183, 114, 17);
        QTest::newRow("auto connect") << app::IDC_AUTO_CONNECT << QRect(23, 22, 71, 10);
        QTest::newRow("status line") << app::IDC_STATUS_LINE << QRect(103, 271, 121, 8);
        QTest::newRow("Recovery Mode") << app::IDC_RECOVERY << QRect(157, 237, 75, 9);
        QTest::newRow("file database") << app::IDC_FILE_DB << QRect(141, 192, 87, 23);
    }

    void controlGeometryInDialogUnits()
    {
        QFETCH(int, id);
        QFETCH(QRect, dlu);
        Session s;
        // Base units of the dialog font, as dialog templates define them.
        QFontMetrics fm(s.win.font());
        // The average letter width, rounded to the nearest pixel in whole-number arithmetic. If
        // the 52 letters measure 364 pixels, 364 / 26 is 14 and (14 + 1) / 2 gives 7; at 390
        // pixels the result is 15 and then 8.
        int baseX = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        int baseY = fm.height();
        // Horizontal units are quarters of the base width and vertical units are eighths of the
        // base height. With a base width of 7, an x of 22 is 38.5 pixels and rounds to 39.
        auto px = [](int v, int base, int div) { return int(std::lround(double(v) * base / div)); };
        QRect expected(px(dlu.x(), baseX, 4), px(dlu.y(), baseY, 8), px(dlu.width(), baseX, 4),
                       px(dlu.height(), baseY, 8));
        QCOMPARE(s.win.Control(id)->geometry(), expected);
        // Geometry is relative to the parent widget. If a control sat inside its group box, the
        // same numbers would mean another place on screen.
        QCOMPARE(s.win.Control(id)->parentWidget(), &s.win);
        QCOMPARE(s.win.size(), QSize(px(253, baseX, 4), px(319, baseY, 8)));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(s.win.minimumSize(), s.win.maximumSize());
    }

    void dialogUnitArithmetic_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("c");
        QTest::addColumn<int>("result");
        QTest::newRow("exact") << 8 << 7 << 4 << 14;
        QTest::newRow("half rounds up") << 2 << 7 << 4 << 4;       // 3.5
        QTest::newRow("below half") << 1 << 7 << 4 << 2;           // 1.75
        QTest::newRow("negative half away") << -2 << 7 << 4 << -4; // -3.5
        // A divisor of zero has a defined result, -1, instead of a crash.
        QTest::newRow("zero divisor") << 5 << 7 << 0 << -1;
        // The product is 6,000,000,000, too large for 32 bits, while the quotient of 1,500,000,000
        // fits. The multiplication therefore needs a wider type than the arguments.
        QTest::newRow("no overflow") << 2000000 << 3000 << 4 << 1500000000;
    }

    void dialogUnitArithmetic()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, c);
        QFETCH(int, result);
        QCOMPARE(ui::MulDiv(a, b, c), result);
    }

    void controlKindsAndCaptions_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Open") << app::IDC_OPEN << "QPushButton" << "Open";
        QTest::newRow("file box") << app::IDC_FILE_NAME << "QLineEdit" << "";
        QTest::newRow("Start Download") << app::IDC_START_DOWNLOAD << "QPushButton" << "Start Download";
        QTest::newRow("progress") << app::IDC_PROGRESS << "QProgressBar" << "";
        QTest::newRow("Close") << app::IDC_CLOSE << "QPushButton" << "Close";
        QTest::newRow("Current Version") << app::IDC_GROUP_CURRENT << "QGroupBox" << "Current Version";
        QTest::newRow("download group") << app::IDC_GROUP_DOWNLOAD << "QGroupBox" << "";
        QTest::newRow("Connection Status") << app::IDC_GROUP_STATUS << "QGroupBox" << "Connection Status";
        QTest::newRow("Download File") << app::IDC_GROUP_FILE << "QGroupBox" << "Download File";
        QTest::newRow("device model label") << app::IDC_LABEL_MODEL_DEV << "QLabel" << "Model:";
        QTest::newRow("device version label") << app::IDC_LABEL_VER_DEV << "QLabel" << "Version(ui.dsp.gps,db):";
        QTest::newRow("Read Version") << app::IDC_READ_VERSION << "QPushButton" << "Read Version";
        QTest::newRow("auto connect") << app::IDC_AUTO_CONNECT << "QCheckBox" << "auto connect";
        QTest::newRow("Recovery Mode") << app::IDC_RECOVERY << "QCheckBox" << "Recovery Mode";
        QTest::newRow("status line") << app::IDC_STATUS_LINE << "QLabel" << "";
        QTest::newRow("device UI") << app::IDC_DEV_UI << "QLabel" << "";
    }

    // The window is not started here, so these are the controls and captions as built, before
    // start-up has put any text into them.
    void controlKindsAndCaptions()
    {
        QFETCH(int, id);
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        Session s;
        QWidget* w = s.win.Control(id);
        QVERIFY(w);
        // Compares the name of the actual class, so a subclass with its own meta-object would not
        // pass for the plain widget.
        QCOMPARE(QString(w->metaObject()->className()), kind);
        QCOMPARE(s.Text(id), caption);
        QVERIFY(w->isEnabled());
    }

    void windowFrame()
    {
        Session s;
        s.Start();
        QCOMPARE(s.win.windowTitle(), QStringLiteral("Vantrel Ostra SW Download Tool V1.25"));
        Qt::WindowFlags f = s.win.windowFlags();
        QVERIFY(f & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
        QVERIFY(f & Qt::WindowSystemMenuHint);
        QCOMPARE(f & Qt::WindowType_Mask, Qt::Window);
        QCOMPARE(s.win.parentWidget(), nullptr);
        auto* edit = qobject_cast<QLineEdit*>(s.win.Control(app::IDC_FILE_NAME));
        QVERIFY(edit->isReadOnly());
        QVERIFY(!qobject_cast<QProgressBar*>(s.win.Control(app::IDC_PROGRESS))->isTextVisible());
        QVERIFY(qobject_cast<QLabel*>(s.win.Control(app::IDC_STATUS_LINE))->alignment() & Qt::AlignRight);
        for (QWidget* w : s.win.ControlsInTemplateOrder())
            if (auto* b = qobject_cast<QPushButton*>(w))
                QVERIFY(!b->autoDefault() && !b->isDefault());
        QSet<int> sizes;
        for (const QSize& sz : s.win.windowIcon().availableSizes())
            sizes.insert(sz.width());
        QCOMPARE(sizes, (QSet<int>{16, 32, 48}));
    }

    void centredInTheWorkArea()
    {
        Session s;
        s.win.CentreOnScreen();
        QPoint offset = s.win.geometry().center() - s.win.screen()->availableGeometry().center();
        // Centres are whole pixels, so halving odd sizes can shift the result slightly; two pixels
        // across both axes together are tolerated.
        QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    void openButtonUsesTheFileDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("file chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void openButtonUsesTheFileDialog()
    {
        QFETCH(bool, accept);
        Session s;
        s.Start();
        // 64 zero bytes: a container without components, accepted and shown as "000.".
        s.cwd.Write("zero.bin", ImageWithoutUi());
        QString path = s.cwd.Path("zero.bin");
        QByteArray iniBefore = s.cwd.Read(uitest::kIniName);
        QString boxBefore = s.Text(app::IDC_FILE_NAME);

        QStringList filters;
        QString suffix;
        bool ownedByWindow = false;
        int dialogs = 0;
        QTimer picker;
        QObject::connect(&picker, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dlg || !dlg->isVisible())
                return;
            ++dialogs;
            filters = dlg->nameFilters();
            suffix = dlg->defaultSuffix();
            ownedByWindow = dlg->parentWidget() == &s.win;
            if (accept) {
                // selectFile leaves the name box alone while it has the focus, which it gets once the
                // dialog is active: on a loaded machine that comes before the first tick.
                if (QWidget* focused = dlg->focusWidget())
                    focused->clearFocus();
                dlg->selectFile(path);
                static_cast<QDialog*>(dlg)->accept();
            } else {
                dlg->reject();
            }
        });
        picker.start(10);
        QTest::mouseClick(s.Button(app::IDC_OPEN), Qt::LeftButton);

        QCOMPARE(dialogs, 1);
        QCOMPARE(filters, QStringList{"binary file(*.bin)"});
        QCOMPARE(suffix, QStringLiteral("bin"));
        QVERIFY(ownedByWindow);
        if (accept) {
            QCOMPARE(s.dlg.m_strFilePath, path.toStdString());
            QCOMPARE(s.Text(app::IDC_FILE_NAME), QStringLiteral("zero.bin"));
            QCOMPARE(s.Text(app::IDC_FILE_UI), QStringLiteral("000."));
            QVERIFY(s.cwd.Read(uitest::kIniName).contains("FILE_NAME=zero.bin"));
        } else {
            QCOMPARE(s.Text(app::IDC_FILE_NAME), boxBefore);
            QCOMPARE(s.cwd.Read(uitest::kIniName), iniBefore);
        }
    }

    void groupBoxesDoNotCoverControls()
    {
        Session s;
        for (size_t i = 0; i < s.tmpl.controlCount; ++i) {
            const auto& c = s.tmpl.controls[i];
            if (!(c.style & resources::STYLE_TABSTOP))
                continue;
            QWidget* w = s.win.Control(c.id);
            QWidget* hit = s.win.childAt(w->geometry().center());
            QVERIFY2(hit == w || w->isAncestorOf(hit), qPrintable(QString::number(c.id)));
        }
    }

    void controlFonts_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("weight");
        QTest::newRow("Connection Status") << app::IDC_GROUP_STATUS << 14 << 6 << 300;
        QTest::newRow("auto connect") << app::IDC_AUTO_CONNECT << 14 << 6 << 300;
        QTest::newRow("status line") << app::IDC_STATUS_LINE << 14 << 6 << 300;
        QTest::newRow("Open") << app::IDC_OPEN << 14 << 7 << 300;
        QTest::newRow("file box") << app::IDC_FILE_NAME << 14 << 7 << 300;
        QTest::newRow("Read Version") << app::IDC_READ_VERSION << 14 << 7 << 300;
        QTest::newRow("connection") << app::IDC_CONNECTION << 23 << 10 << 900;
        QTest::newRow("device model label") << app::IDC_LABEL_MODEL_DEV << 16 << 8 << 300;
        QTest::newRow("file GPS") << app::IDC_FILE_GPS << 16 << 8 << 300;
        QTest::newRow("device database") << app::IDC_DEV_DB << 14 << 7 << 300;
        QTest::newRow("file database") << app::IDC_FILE_DB << 14 << 7 << 300;
    }

    void controlFonts()
    {
        QFETCH(int, id);
        QFETCH(int, height);
        QFETCH(int, width);
        QFETCH(int, weight);
        Session s;
        s.Start();
        QFont f = s.win.Control(id)->font();
        QFontMetrics fm(f);
        // The font may come out up to two pixels smaller than asked but not taller: a height of 23
        // accepts 21 to 23. This leaves room for the fonts of different machines without letting
        // text outgrow its control.
        QVERIFY2(fm.height() <= height && fm.height() >= height - 2, qPrintable(QString::number(fm.height())));
        QVERIFY2(std::abs(fm.averageCharWidth() - width) <= 1, qPrintable(QString::number(fm.averageCharWidth())));
        QCOMPARE(int(f.weight()), weight);
        QVERIFY(!f.italic() && !f.underline() && !f.strikeOut());
    }

    void controlsOutsideTheFontTableKeepTheDialogFont()
    {
        Session s;
        s.Start();
        for (int id : {app::IDC_GROUP_DOWNLOAD, app::IDC_PROGRESS})
            QCOMPARE(s.win.Control(id)->font(), s.win.font());
        QCOMPARE(s.win.font().pointSize(), 9);
        QCOMPARE(int(s.win.font().weight()), 400);
    }

    void iconImages()
    {
        auto images = resources::MainIconImages();
        std::set<std::pair<int, int>> kinds;
        QCOMPARE(uitest::IconImagesFault(images, 4, kinds), QString());
        std::set<std::pair<int, int>> expected{{16, 4}, {16, 8}, {32, 4}, {32, 8}, {48, 4}, {48, 8}};
        QCOMPARE(kinds, expected);
        QCOMPARE(images.size(), expected.size());
    }

    void workerCallsRunOnTheWindowThread()
    {
        Session s;
        s.Start();
        QThread* gui = QThread::currentThread();
        auto* bar = qobject_cast<QProgressBar*>(s.win.Control(app::IDC_PROGRESS));
        std::atomic<QThread*> setOn{nullptr};
        std::atomic<bool> valueSet{false};
        QObject::connect(
            bar, &QProgressBar::valueChanged, bar,
            [&](int) {
                setOn = QThread::currentThread();
                valueSet = true;
            },
            Qt::DirectConnection);
        std::atomic<bool> done{false}, sawValueOnReturn{false};
        std::string readBack;
        std::thread worker([&] {
            s.win.SetProgressRange(0, 200);
            s.win.SetProgressPos(120);
            sawValueOnReturn = valueSet.load();
            s.win.SetDlgItemText(app::IDC_CONNECTION, "from a worker");
            readBack = s.win.GetDlgItemText(app::IDC_CONNECTION);
            s.win.EnableControl(app::IDC_OPEN, false);
            done = true;
            s.win.Wake();
        });
        bool ok = uitest::PumpUntil(s.win, [&] { return done.load(); }, 10000);
        worker.join();
        QVERIFY(ok);
        QCOMPARE(setOn.load(), gui);
        QVERIFY(sawValueOnReturn);
        QCOMPARE(bar->value(), 120);
        QCOMPARE(readBack, std::string("from a worker"));
        QVERIFY(!s.win.Control(app::IDC_OPEN)->isEnabled());
    }

    void wakeEndsTheWaitWithoutOtherEvents()
    {
        Session s;
        s.Start();
        std::atomic<bool> ready{false};
        std::thread worker([&] {
            // Nothing is posted to the window but the wake-up itself.
            ready = true;
            // Sent after the flag is set; the other way round, the wait could wake, find the
            // condition false and sleep on.
            s.win.Wake();
        });
        bool ok = uitest::PumpUntil(s.win, [&] { return ready.load(); }, 5000);
        worker.join();
        QVERIFY(ok);
    }

    void messageBoxFromAWorker_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("expectedIcon");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << int(app::MsgIcon::None) << int(QMessageBox::NoIcon) << "Download completed!"
                               << "Download completed!";
        QTest::newRow("error, CR LF lines") << int(app::MsgIcon::Error) << int(QMessageBox::Critical)
                                            << "first line\r\n\r\n second" << "first line\n\n second";
    }

    void messageBoxFromAWorker()
    {
        QFETCH(int, icon);
        QFETCH(int, expectedIcon);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Session s;
        s.Start();
        std::atomic<bool> returned{false};
        bool returnedWhileShown = true;
        s.boxes.onBox = [&] { returnedWhileShown = returned.load(); };
        std::thread worker([&] {
            s.win.MessageBox(text.toStdString(), app::MsgIcon(icon));
            returned = true;
            s.win.Wake();
        });
        bool ok = uitest::PumpUntil(s.win, [&] { return returned.load(); }, 10000);
        worker.join();
        QVERIFY(ok);
        QCOMPARE(s.boxes.seen.size(), size_t(1));
        const auto& box = s.boxes.seen[0];
        QVERIFY(!returnedWhileShown);
        QVERIFY(box.onWindowThread);
        QVERIFY(box.ownedByWindow);
        QCOMPARE(box.title, QString("ostra_ui_tests"));
        QCOMPARE(box.text, shown);
        QCOMPARE(box.icon, expectedIcon);
        QCOMPARE(box.buttons, int(QMessageBox::Ok));
    }

    void readVersionCommandFromAWorker()
    {
        Session s;
        s.Start();
        s.win.SetDlgItemText(app::IDC_CONNECTION, "");
        std::atomic<bool> done{false};
        std::string afterCommand;
        std::thread worker([&] {
            s.win.SendReadVersionCommand();
            afterCommand = s.win.GetDlgItemText(app::IDC_CONNECTION);
            done = true;
            s.win.Wake();
        });
        bool ok = uitest::PumpUntil(s.win, [&] { return done.load(); }, 10000);
        worker.join();
        QVERIFY(ok);
        // The query ran to its end before the sender went on.
        QCOMPARE(afterCommand, std::string("Disconnected!"));
    }

    void progressRangeAndPosition_data()
    {
        QTest::addColumn<int>("upper");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("shownMax");
        QTest::addColumn<int>("shownValue");
        QTest::newRow("inside") << 300 << 150 << 300 << 150;
        QTest::newRow("above the range is clamped") << 200 << 500 << 200 << 200;
        QTest::newRow("below the range is clamped") << 200 << -5 << 200 << 0;
        QTest::newRow("16-bit upper bound") << 65535 << 65535 << 65535 << 65535;
        // QProgressBar treats a range of 0 to 0 as a busy animation, so the upper bound is
        // expected to be raised to 1.
        QTest::newRow("empty range stays a bar") << 0 << 0 << 1 << 0;
    }

    void progressRangeAndPosition()
    {
        QFETCH(int, upper);
        QFETCH(int, pos);
        QFETCH(int, shownMax);
        QFETCH(int, shownValue);
        Session s;
        auto* bar = qobject_cast<QProgressBar*>(s.win.Control(app::IDC_PROGRESS));
        s.win.SetProgressPos(50);
        s.win.SetProgressRange(0, uint16_t(upper));
        s.win.SetProgressPos(pos);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), shownMax);
        QCOMPARE(bar->value(), shownValue);
    }

    void fileBoxChangeNotification()
    {
        Session s;
        s.Start();
        // A container without a UI component, which the inspection shows as "000.".
        s.cwd.Write("zero.bin", ImageWithoutUi());
        s.dlg.m_strFilePath = s.cwd.Path("zero.bin").toStdString();

        s.win.SetDlgItemText(app::IDC_FILE_UI, "");
        s.win.ExchangeFileBoxToControl("zero.bin");
        QCOMPARE(s.Text(app::IDC_FILE_NAME), QStringLiteral("zero.bin"));
        QCOMPARE(s.Text(app::IDC_FILE_UI), QString());
        QCOMPARE(s.win.ExchangeFileBoxFromControl(), std::string("zero.bin"));

        // Setting the text directly re-inspects the file, even with the same text.
        s.win.SetDlgItemText(app::IDC_FILE_NAME, "zero.bin");
        QCOMPARE(s.Text(app::IDC_FILE_UI), QStringLiteral("000."));
        s.win.SetDlgItemText(app::IDC_FILE_UI, "");
        s.win.SetDlgItemText(app::IDC_FILE_NAME, "zero.bin");
        QCOMPARE(s.Text(app::IDC_FILE_UI), QStringLiteral("000."));
    }

    void ownCloseCommandEndsTheModalRun()
    {
        Session s;
        bool refusedWhileOff = false;
        // A timer of zero is queued now and fires once DoModal has its event loop running, so the
        // close commands arrive while the window is modal.
        QTimer::singleShot(0, &s.win, [&] {
            s.win.EnableSystemMenuClose(false);
            s.win.close();
            // The window is still visible after the first close, which shows the refusal. It is
            // stored and checked later because the modal run is still going on.
            refusedWhileOff = s.win.isVisible();
            s.win.EnableSystemMenuClose(true);
            s.win.close();
        });
        // A stray run would block the test; end it from a watchdog instead.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // The code 99 differs from Rejected, so a run ended by the watchdog fails the comparison
        // instead of passing for a normal close.
        QObject::connect(&watchdog, &QTimer::timeout, &s.win, [&] { s.win.done(99); });
        watchdog.start(10000);
        int result = s.win.DoModal();
        QVERIFY(refusedWhileOff);
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!s.win.isVisible());
    }

    // "Close" ends the window's run with 0 (the program then stops its workers and returns that
    // from main, see UiProgramTest); nothing is asked or written first.
    void closeButtonEndsTheRunWithZero()
    {
        Session s;
        QByteArray iniBefore = s.cwd.Read(uitest::kIniName);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &s.win, [&] { s.win.done(99); });
        watchdog.start(10000);
        QTimer::singleShot(0, &s.win, [&] { QTest::mouseClick(s.Button(app::IDC_CLOSE), Qt::LeftButton); });
        QCOMPARE(s.win.DoModal(), 0);
        QVERIFY(!s.win.isVisible());
        QCOMPARE(s.cwd.Read(uitest::kIniName), iniBefore);
    }
};

// An object at namespace scope, so the class is registered during static initialisation and no
// call in this code has to name it.
static uitest::RegisterTestClass<UiWindowTest> registered;
#include "window_test.moc"

using namespace ostra;
