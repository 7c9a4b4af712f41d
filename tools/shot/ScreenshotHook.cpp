/*
 * Timers on the window's own event loop drive the hook, so the widgets are touched from no second
 * thread. One picture is saved after a settling delay; then the program ends, or the start button
 * is clicked and polling begins. Each poll arms the next, and one shared record carries the state
 * between them.
 */
#include "tools/shot/ScreenshotHook.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/Resource.h"
#include "ui/QtWindow.h"

using namespace ostra;

namespace ostra::ui {
namespace {

constexpr int kSettleMs = 800;
constexpr int kPollMs = 50;
constexpr int kGiveUpMs = 120000;

bool Save(QWidget* w, const QString& path)
{
    bool ok = w->grab().save(path, "PNG");
    std::fprintf(stderr, "%s %s\n", ok ? "saved" : "could not save", path.toLocal8Bit().constData());
    return ok;
}

struct DownloadShots {
    ui::CQtWindow* window;
    QString prefix;
    bool midShot = false;
    bool endShot = false;
    int elapsed = 0;
};

void Poll(std::shared_ptr<DownloadShots> s)
{
    // Counts nominal intervals, not clock time: after 2400 polls the sum is 120000, and the next
    // poll gives up.
    s->elapsed += kPollMs;
    if (s->elapsed > kGiveUpMs) {
        std::fprintf(stderr, "screenshot: the download did not end in time\n");
        return s->window->EndModal(1);
    }
    auto* bar = qobject_cast<QProgressBar*>(s->window->Control(app::IDC_PROGRESS));
    // With a maximum of 100 the picture waits for 34, since 100 / 3 is 33 and the test is strict.
    if (!s->midShot && bar && bar->maximum() > 1 && bar->value() > bar->maximum() / 3) {
        Save(s->window, s->prefix + "-download.png");
        s->midShot = true;
    }
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (!s->endShot) {
            Save(box, s->prefix + "-message.png");
            Save(s->window, s->prefix + "-done.png");
            s->endShot = true;
        }
        box->accept();
    }
    if (s->endShot && s->window->ThreadsAlive() == 0 && s->window->Control(app::IDC_START_DOWNLOAD)->isEnabled())
        return s->window->EndModal(0);
    QTimer::singleShot(kPollMs, s->window, [s] { Poll(s); });
}

}  // namespace

void InstallScreenshotHook(ui::CQtWindow& window)
{
    QString prefix = qEnvironmentVariable("OSTRA_SCREENSHOT");
    if (prefix.isEmpty())
        return;
    bool download = !qEnvironmentVariable("OSTRA_SCREENSHOT_DOWNLOAD").isEmpty();
    ui::CQtWindow* w = &window;
    QTimer::singleShot(kSettleMs, w, [w, prefix, download] {
        Save(w, prefix + ".png");
        if (!download)
            return w->EndModal(0);
        auto shots = std::make_shared<DownloadShots>();
        shots->window = w;
        shots->prefix = prefix;
        // Queued before the click, because click() runs the connected slots at once and may not
        // return while one of them runs a nested event loop.
        QTimer::singleShot(0, w, [shots] { Poll(shots); });
        qobject_cast<QPushButton*>(w->Control(app::IDC_START_DOWNLOAD))->click();
    });
}

}  // namespace ostra::ui
