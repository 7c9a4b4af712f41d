#include "ui/QtWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/PellanDlg.h"
#include "ui/WindowLook.h"

namespace ostra::ui {

namespace {

// The size is passed along, so the conversion does not depend on a terminating zero. In the other
// direction, characters that the local encoding lacks are lost.
QString FromLocal(const std::string& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }
std::string ToLocal(const QString& s) { return s.toLocal8Bit().toStdString(); }

// QDialog itself would reject the dialog on Escape and look for a default button on Enter, so
// these keys must be caught before it sees them.
bool IsSwallowedKey(const QKeyEvent* ke)
{
    // Alt combinations are system keys; they keep their meaning.
    if (ke->modifiers() & Qt::AltModifier)
        return false;
    return ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter || ke->key() == Qt::Key_Escape;
}

}  // namespace

CQtWindow::CQtWindow(const resources::DialogTemplate& tmpl)
    : QDialog(nullptr), m_tmpl(tmpl), m_workers([this] { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); })
{
    // A window of its own (own taskbar button), title bar with system menu and minimise box,
    // no maximise box; the size is fixed below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromLatin1(tmpl.caption));
    QFont font = DialogFont(tmpl);
    setFont(font);
    m_base = DialogBaseUnits(font);
    setFixedSize(DluToPixelsX(tmpl.cx, m_base), DluToPixelsY(tmpl.cy, m_base));
    installEventFilter(this);
    CreateControls();
}

CQtWindow::~CQtWindow() { StopWorkers(); }

void CQtWindow::CreateControls()
{
    for (size_t i = 0; i < m_tmpl.controlCount; ++i) {
        const resources::ControlTemplate& c = m_tmpl.controls[i];
        QString caption = c.caption ? QString::fromLatin1(c.caption) : QString();
        QWidget* w = nullptr;
        switch (c.kind) {
        case resources::ControlKind::PushButton: {
            auto* b = new QPushButton(caption, this);
            // No default button: Enter must never press one.
            b->setAutoDefault(false);
            b->setDefault(false);
            w = b;
            break;
        }
        case resources::ControlKind::EditBox: {
            auto* e = new QLineEdit(caption, this);
            e->setReadOnly(c.style & resources::STYLE_READONLY);
            e->setFrame(c.style & resources::STYLE_BORDER);
            if (c.style & resources::STYLE_READONLY) {
                QPalette pal = e->palette();
                pal.setColor(QPalette::Base, pal.color(QPalette::Window));
                e->setPalette(pal);
            }
            w = e;
            break;
        }
        case resources::ControlKind::ProgressBar: {
            auto* p = new QProgressBar(this);
            p->setRange(0, 100);
            p->setValue(0);
            p->setTextVisible(false);
            w = p;
            break;
        }
        case resources::ControlKind::StaticText: {
            auto* l = new QLabel(caption, this);
            l->setTextFormat(Qt::PlainText);
            if (c.style & resources::STYLE_VCENTER) {
                l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            } else {
                l->setWordWrap(true);
                l->setAlignment((c.style & resources::STYLE_RIGHT ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            }
            w = l;
            break;
        }
        case resources::ControlKind::GroupBox:
            w = new QGroupBox(caption, this);
            break;
        case resources::ControlKind::CheckBox:
            w = new QCheckBox(caption, this);
            break;
        }
        w->setGeometry(DluToPixelsX(c.x, m_base), DluToPixelsY(c.y, m_base), DluToPixelsX(c.cx, m_base),
                       DluToPixelsY(c.cy, m_base));
        w->setFocusPolicy(c.style & resources::STYLE_TABSTOP ? Qt::StrongFocus : Qt::NoFocus);
        w->setObjectName(QStringLiteral("control%1").arg(c.id));
        w->installEventFilter(this);
        m_controls[c.id] = w;
        m_order.push_back(w);
    }

    // Group boxes only frame other controls; they must not cover them for clicks.
    for (size_t i = 0; i < m_tmpl.controlCount; ++i)
        if (m_tmpl.controls[i].kind == resources::ControlKind::GroupBox)
            m_controls[m_tmpl.controls[i].id]->lower();

    QWidget* prev = nullptr;
    for (size_t i = 0; i < m_tmpl.controlCount; ++i) {
        if (!(m_tmpl.controls[i].style & resources::STYLE_TABSTOP))
            continue;
        QWidget* w = m_controls[m_tmpl.controls[i].id];
        if (prev)
            setTabOrder(prev, w);
        prev = w;
    }

    auto onClick = [this](int id, auto handler) {
        if (auto* b = qobject_cast<QAbstractButton*>(Control(id)))
            connect(b, &QAbstractButton::clicked, this, [this, handler] {
                if (m_dlg)
                    handler(*m_dlg);
            });
    };
    onClick(app::IDC_OPEN, [](app::CPellanDlg& d) { d.OnBnClickedOpen(); });
    onClick(app::IDC_START_DOWNLOAD, [](app::CPellanDlg& d) { d.OnBnClickedStartDownload(); });
    onClick(app::IDC_CLOSE, [](app::CPellanDlg& d) { d.OnBnClickedClose(); });
    onClick(app::IDC_READ_VERSION, [](app::CPellanDlg& d) { d.OnBnClickedReadVersion(); });
    onClick(app::IDC_AUTO_CONNECT, [](app::CPellanDlg& d) { d.OnBnClickedAutoConnect(); });
    // The file box is read-only: its text changes only through SetDlgItemText and the data
    // exchange, so its change handler is called from there rather than from a signal.
}

QWidget* CQtWindow::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CQtWindow::ApplyFont(const QFont& font, const std::vector<int>& ids)
{
    for (int id : ids)
        if (QWidget* w = Control(id))
            w->setFont(font);
}

void CQtWindow::InitDialog()
{
    m_hIcon = MainIcon();
    setWindowIcon(m_hIcon);

    const ControlFonts& fonts = PellanControlFonts();
    m_fontGroup = LogicalFont(fonts.group.height, fonts.group.width, fonts.group.weight);
    ApplyFont(m_fontGroup, fonts.group.ids);
    m_fontButton = LogicalFont(fonts.button.height, fonts.button.width, fonts.button.weight);
    ApplyFont(m_fontButton, fonts.button.ids);
    m_fontHeading = LogicalFont(fonts.heading.height, fonts.heading.width, fonts.heading.weight);
    ApplyFont(m_fontHeading, fonts.heading.ids);
    m_fontValue = LogicalFont(fonts.value.height, fonts.value.width, fonts.value.weight);
    ApplyFont(m_fontValue, fonts.value.ids);
    ApplyFont(m_fontButton, fonts.buttonTail);

    bool defaultFocus = m_dlg ? m_dlg->OnInitDialog() : true;
    if (!defaultFocus)
        return;
    for (size_t i = 0; i < m_tmpl.controlCount; ++i) {
        if (m_tmpl.controls[i].style & resources::STYLE_TABSTOP) {
            const int first = m_tmpl.controls[i].id;
            FocusControl(m_focus.Want(first, Control(first)->isEnabled()));
            break;
        }
    }
}

// Finds the id by comparing widget pointers; the result is empty when nothing has the focus or
// when the focused widget is not a template control.
std::optional<int> CQtWindow::FocusedControl() const
{
    // The window's focus child, also while the window is not active.
    QWidget* f = focusWidget();
    for (const auto& [id, w] : m_controls)
        if (w == f)
            return id;
    return std::nullopt;
}

void CQtWindow::FocusControl(std::optional<int> id)
{
    if (QWidget* w = id ? Control(*id) : nullptr)
        w->setFocus(Qt::OtherFocusReason);
}

void CQtWindow::CentreOnScreen()
{
    QScreen* s = screen();
    if (!s)
        return;
    QRect area = s->availableGeometry();
    // On an available area 1920 wide starting at 0, a window 500 wide is placed at (1920 - 500) /
    // 2 = 710. A window larger than the area gets a negative offset and overhangs both sides
    // equally.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

int CQtWindow::DoModal()
{
    InitDialog();
    CentreOnScreen();
    return exec();
}

// Returning true ends the handling of the event, so neither the control nor the dialog sees the
// key.
bool CQtWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && IsSwallowedKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

// While closing is switched off, the request is dropped, not remembered: switching it on again
// does not close the window.
void CQtWindow::closeEvent(QCloseEvent* event)
{
    if (!m_systemClose.load()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The direct call is required on the window's thread, where a blocking queued call would deadlock.
// For other threads the call returns only after fn has run, so lambdas may capture the caller's
// locals by reference. A worker must not hold a lock here that the window's thread may be waiting
// for.
template <class F>
void CQtWindow::Invoke(F&& fn)
{
    if (OnWindowThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

bool CQtWindow::OnWindowThread() const { return QThread::currentThread() == thread(); }

void CQtWindow::SetDlgItemText(int id, const std::string& text)
{
    Invoke([&] {
        QWidget* w = Control(id);
        QString t = FromLocal(text);
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            e->setText(t);
            e->setCursorPosition(0);
            // Setting the text directly is a change of the box, even when the text is the same.
            if (id == app::IDC_FILE_NAME && m_dlg)
                m_dlg->OnEnChangeFileName();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            l->setText(t);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(t);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            g->setTitle(t);
        }
    });
}

// Gives an empty string for an unknown id or a control without text, such as the progress bar.
std::string CQtWindow::GetDlgItemText(int id)
{
    std::string out;
    Invoke([&] {
        QWidget* w = Control(id);
        if (auto* e = qobject_cast<QLineEdit*>(w))
            out = ToLocal(e->text());
        else if (auto* l = qobject_cast<QLabel*>(w))
            out = ToLocal(l->text());
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            out = ToLocal(b->text());
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            out = ToLocal(g->title());
    });
    return out;
}

// The order differs by direction. The focus moves away before the control is disabled, so that Qt
// finds nothing to pass on; it is given back only after enabling, because a disabled widget cannot
// take it.
void CQtWindow::EnableControl(int id, bool enable)
{
    Invoke([&] {
        QWidget* w = Control(id);
        if (!w)
            return;
        // Qt itself would pass the focus of a greyed control on to the next one in tab order.
        if (!enable)
            FocusControl(m_focus.BeforeDisable(id, FocusedControl()));
        w->setEnabled(enable);
        if (enable)
            FocusControl(m_focus.AfterEnable(id, FocusedControl()));
    });
}

bool CQtWindow::IsChecked(int id)
{
    bool out = false;
    Invoke([&] {
        if (auto* c = qobject_cast<QCheckBox*>(Control(id)))
            out = c->isChecked();
    });
    return out;
}

// setChecked does not emit clicked, so the controller's click handler does not run for a change
// made here.
void CQtWindow::SetCheck(int id, bool checked)
{
    Invoke([&] {
        if (auto* c = qobject_cast<QCheckBox*>(Control(id)))
            c->setChecked(checked);
    });
}

void CQtWindow::SetProgressRange(uint16_t lower, uint16_t upper)
{
    Invoke([&] {
        auto* p = qobject_cast<QProgressBar*>(Control(app::IDC_PROGRESS));
        if (!p)
            return;
        int hi = std::max<int>(upper, lower);
        // An empty range would turn the bar into a busy indicator; show it empty instead.
        if (hi == lower)
            hi = lower + 1;
        int pos = std::clamp(p->value(), int(lower), hi);
        p->setRange(lower, hi);
        p->setValue(pos);
    });
}

void CQtWindow::SetProgressPos(int pos)
{
    Invoke([&] {
        auto* p = qobject_cast<QProgressBar*>(Control(app::IDC_PROGRESS));
        if (!p)
            return;
        // Out-of-range positions are clamped, not ignored.
        p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
    });
}

// Only the last suffix is removed, so "tool.v2.exe" gives "tool.v2".
QString CQtWindow::MessageTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

void CQtWindow::MessageBox(const std::string& text, app::MsgIcon icon)
{
    Invoke([&] {
        QString t = FromLocal(text);
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QMessageBox box(icon == app::MsgIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, MessageTitle(), t,
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

// On cancel the result is false and chosenPath keeps its old value.
bool CQtWindow::FileOpenDialog(std::string& chosenPath)
{
    bool ok = false;
    Invoke([&] {
        QFileDialog dlg(this, QStringLiteral("Open"));
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setDefaultSuffix(QStringLiteral("bin"));
        dlg.setNameFilter(QStringLiteral("binary file(*.bin)"));
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return;
        chosenPath = ToLocal(QDir::toNativeSeparators(dlg.selectedFiles().first()));
        ok = true;
    });
    return ok;
}

void CQtWindow::ExchangeFileBoxToControl(const std::string& text)
{
    Invoke([&] {
        if (auto* e = qobject_cast<QLineEdit*>(Control(app::IDC_FILE_NAME))) {
            QSignalBlocker block(e);
            e->setText(FromLocal(text));
            e->setCursorPosition(0);
        }
    });
}

std::string CQtWindow::ExchangeFileBoxFromControl()
{
    std::string out;
    Invoke([&] {
        if (auto* e = qobject_cast<QLineEdit*>(Control(app::IDC_FILE_NAME)))
            out = ToLocal(e->text());
    });
    return out;
}

void CQtWindow::EnableSystemMenuClose(bool enable)
{
    // Qt offers no system menu; the window's own close command is refused while this is off
    // (closeEvent). Changing the window flags instead would re-create the visible window.
    Invoke([&] { m_systemClose = enable; });
}

// Runs the handler synchronously: a worker calling this waits until the handler has returned.
void CQtWindow::SendReadVersionCommand()
{
    Invoke([&] {
        if (m_dlg)
            m_dlg->OnBnClickedReadVersion();
    });
}

bool CQtWindow::StartThread(app::ThreadEntry entry) { return m_workers.Start(std::move(entry)); }

void CQtWindow::EndModal(int code)
{
    Invoke([&] { done(code); });
}

// The condition is tested again only after some event has arrived, so a thread that makes it true
// must also cause one, or the loop can sleep on. User input is held back, not discarded, and is
// delivered later.
void CQtWindow::WaitPumping(const std::function<bool()>& ready)
{
    if (!OnWindowThread())
        return m_workers.WaitOffWindowThread(ready);
    // The window does not respond to the user meanwhile, but workers' calls are carried out.
    while (!ready())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
}

void CQtWindow::Wake() { m_workers.Wake(); }

// Call it on the window's thread. The timer supplies the event that ends the sleep when the time
// is up and no other event comes. Unlike WaitPumping, this also handles user input. The count is
// read again at the end, so threads that finish just at the timeout still give true.
bool CQtWindow::WaitForThreads(int timeoutMs)
{
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { timedOut = true; });
    timer.start(timeoutMs);
    while (m_workers.Alive() > 0 && !timedOut)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return m_workers.Alive() == 0;
}

void CQtWindow::StopWorkers()
{
    m_workers.RequestStop();
    // A worker may be waiting for the window's thread to carry out its call.
    while (m_workers.Alive() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_workers.Join();
}

}  // namespace ostra::ui
