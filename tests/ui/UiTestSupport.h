// Helpers for driving the desktop window in tests.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/PellanDlg.h"
#include "app/Resource.h"
#include "resources/DialogTemplate.h"
#include "resources/MainIcon.h"
#include "ui/QtWindow.h"

using namespace ostra;

namespace uitest {

// Test classes run by the test program's main, in registration order.
inline std::vector<std::function<std::unique_ptr<QObject>()>>& TestClasses()
{
    static std::vector<std::function<std::unique_ptr<QObject>()>> classes;
    return classes;
}
template <class T>
struct RegisterTestClass {
    RegisterTestClass() { TestClasses().push_back([] { return std::make_unique<T>(); }); }
};

inline const char* const kIniName = "VantrelOstraToolv00.ini";

// A fresh working directory for the life of the object; the settings file is made there.
class WorkDir {
public:
    WorkDir() : m_old(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~WorkDir() { QDir::setCurrent(m_old); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    void Write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(Path(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    QByteArray Read(const QString& name) const
    {
        QFile f(Path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

// Presses OK on every message box that appears and remembers what it looked like.
class BoxCloser : public QObject {
public:
    struct Seen {
        QString title, text;
        int icon = 0;
        int buttons = 0;
        bool ownedByWindow = false;
        bool onWindowThread = false;
        bool ownerVisible = false;
    };

    explicit BoxCloser(QWidget* owner) : m_owner(owner)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { Look(); });
        m_timer.start(10);
    }

    std::vector<Seen> seen;
    std::function<void()> onBox;  // called while the box is shown

private:
    void Look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Seen s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = int(box->icon());
        s.buttons = int(box->standardButtons());
        s.ownedByWindow = box->parentWidget() == m_owner;
        s.onWindowThread = box->thread() == qApp->thread();
        s.ownerVisible = m_owner->isVisible();
        seen.push_back(s);
        if (onBox)
            onBox();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->done(0);
    }

    QWidget* m_owner;
    QTimer m_timer;
};

// Carries out workers' calls on the window's thread until ready() holds or the time is up.
inline bool PumpUntil(ui::CQtWindow& win, const std::function<bool()>& ready, int timeoutMs)
{
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { timedOut = true; });
    timer.start(timeoutMs);
    win.WaitPumping([&] { return timedOut || ready(); });
    return !timedOut;
}

// Records every change of the enabled state of the watched controls.
class EnableWatch : public QObject {
public:
    struct Change {
        int id;
        bool enabled;
        int workersAlive;
        bool downloading;  // the controller's flag at that moment
    };
    void Watch(QWidget* w, int id, ui::CQtWindow* win, const app::CPellanDlg* dlg = nullptr)
    {
        m_ids[w] = id;
        m_win = win;
        m_dlg = dlg;
        w->installEventFilter(this);
    }
    std::vector<Change> changes;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::EnabledChange) {
            auto* w = static_cast<QWidget*>(o);
            changes.push_back({m_ids[w], w->isEnabled(), m_win->ThreadsAlive(), m_dlg && m_dlg->m_bDownloading});
        }
        return false;
    }

private:
    std::map<QWidget*, int> m_ids;
    ui::CQtWindow* m_win = nullptr;
    const app::CPellanDlg* m_dlg = nullptr;
};

// A window that tells of each text it shows on its own thread, as the user's eye would catch it.
class WatchedWindow : public ui::CQtWindow {
public:
    std::function<void(int id)> onText;
    void SetDlgItemText(int id, const std::string& text) override
    {
        ui::CQtWindow::SetDlgItemText(id, text);
        if (onText && OnWindowThread())
            onText(id);
    }
};

// A click of the user's that waits in the queue while the window's thread is busy.
inline void PostClick(QWidget* w)
{
    const QPointF at = QRectF(w->rect()).center();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(w, new QMouseEvent(t, at, w->mapToGlobal(at), Qt::LeftButton,
                                                       t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                       Qt::NoModifier));
}

// One window with its controller as start-up builds them, in a fresh working directory.
template <class Window = ui::CQtWindow>
struct SessionOf : QObject {
    WorkDir cwd;
    const resources::DialogTemplate& tmpl = resources::PellanDialogTemplate();
    Window win;
    app::CPellanDlg dlg{&win};
    BoxCloser boxes{&win};
    QString connectionAtShow;  // the connection text when the window was first shown
    bool shown = false;

    SessionOf() { win.Attach(&dlg); }
    ~SessionOf() override
    {
        // Workers hold the controller: let them end while it still exists.
        dlg.m_bAutoConnect = false;
        win.WaitForThreads(30000);
    }

    void Start()
    {
        win.installEventFilter(this);
        win.InitDialog();
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
    }
    void Activate()
    {
        win.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win));
    }

    QAbstractButton* Button(int id) const { return qobject_cast<QAbstractButton*>(win.Control(id)); }
    QCheckBox* Check(int id) const { return qobject_cast<QCheckBox*>(win.Control(id)); }
    QString Text(int id) { return QString::fromStdString(win.GetDlgItemText(id)); }

    // Text, enabled and checked state of every control.
    QStringList Snapshot()
    {
        QStringList out;
        for (size_t i = 0; i < tmpl.controlCount; ++i) {
            int id = tmpl.controls[i].id;
            QWidget* w = win.Control(id);
            auto* b = qobject_cast<QAbstractButton*>(w);
            out << QStringLiteral("%1|%2|%3|%4")
                       .arg(id)
                       .arg(Text(id))
                       .arg(w->isEnabled())
                       .arg(b && b->isChecked());
        }
        out << QStringLiteral("close item|%1").arg(win.SystemCloseEnabled());
        return out;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == &win && e->type() == QEvent::Show && !shown) {
            shown = true;
            connectionAtShow = Text(app::IDC_CONNECTION);
        }
        return false;
    }
};
using Session = SessionOf<>;

// What is wrong with an icon's images, empty when nothing: each a whole picture (pixels and mask
// for every point, colours within its palette, some transparent, not a blank or a solid square).
// kinds: the (size, bits per pixel) of each.
inline QString IconImagesFault(const std::vector<resources::IconImage>& images, size_t minColours,
                               std::set<std::pair<int, int>>& kinds)
{
    for (const resources::IconImage& img : images) {
        kinds.insert({img.size, img.bitsPerPixel});
        const QString which = QStringLiteral("%1x%1 %2-bit: ").arg(img.size).arg(img.bitsPerPixel);
        const size_t n = size_t(img.size) * img.size;
        if (img.pixels.size() != n || img.mask.size() != n)
            return which + QStringLiteral("pixels or mask not one per point");
        if (img.palette.size() > (size_t(1) << img.bitsPerPixel))
            return which + QStringLiteral("palette larger than its bits");
        std::set<uint32_t> colours;
        size_t transparent = 0;
        for (size_t i = 0; i < n; ++i) {
            if (img.pixels[i] >= img.palette.size())
                return which + QStringLiteral("pixel outside the palette");
            if (img.mask[i])
                ++transparent;
            else
                colours.insert(img.palette[img.pixels[i]]);
        }
        if (transparent == 0 || transparent >= n / 2)
            return which + QStringLiteral("%1 of %2 points transparent").arg(transparent).arg(n);
        if (colours.size() < minColours)
            return which + QStringLiteral("only %1 colours").arg(colours.size());
    }
    return {};
}

}  // namespace uitest
