// The tool's window on Qt Widgets: dialog template 102 built as real controls, and the window
// operations of the controller carried out on the window's thread.
// The platform draws the minimised window's icon and the drag image itself, so the window has no
// paint handler for the minimised state and no drag-icon handler.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "resources/DialogTemplate.h"
#include "ui/DialogUnits.h"
#include "app/FocusKeeper.h"
#include "app/WindowOps.h"
#include "app/WorkerThreads.h"

namespace ostra::ui {


class CQtWindow : public QDialog, public app::IWindowOps {
    Q_OBJECT
public:
    // The constructing thread is the window's thread. Controls are created here, from the template.
    explicit CQtWindow(const resources::DialogTemplate& tmpl = resources::PellanDialogTemplate());
    ~CQtWindow() override;

    void Attach(app::CPellanDlg* dlg) { m_dlg = dlg; }

    // Sets the icon and fonts, runs OnInitDialog and gives the first tab stop the focus (once it is
    // enabled, when a query greyed it meanwhile).
    void InitDialog();
    // InitDialog, then shows the window centred and runs it modally until its own close command.
    int DoModal();
    void CentreOnScreen();

    // IWindowOps
    void SetDlgItemText(int id, const std::string& text) override;
    std::string GetDlgItemText(int id) override;
    void EnableControl(int id, bool enable) override;
    bool IsChecked(int id) override;
    void SetCheck(int id, bool checked) override;
    void SetProgressRange(uint16_t lower, uint16_t upper) override;
    void SetProgressPos(int pos) override;
    void MessageBox(const std::string& text, app::MsgIcon icon) override;
    bool FileOpenDialog(std::string& chosenPath) override;
    void ExchangeFileBoxToControl(const std::string& text) override;
    std::string ExchangeFileBoxFromControl() override;
    void EnableSystemMenuClose(bool enable) override;
    void SendReadVersionCommand() override;
    bool StartThread(app::ThreadEntry entry) override;
    void EndModal(int code) override;
    bool OnWindowThread() const override;
    void WaitPumping(const std::function<bool()>& ready) override;
    void Wake() override;

    QWidget* Control(int id) const;
    const std::vector<QWidget*>& ControlsInTemplateOrder() const { return m_order; }
    const ui::BaseUnits& BaseUnits() const { return m_base; }
    bool SystemCloseEnabled() const { return m_systemClose.load(); }
    int ThreadsAlive() const { return m_workers.Alive(); }
    // Window's thread: carries out workers' calls until every thread started here has ended.
    bool WaitForThreads(int timeoutMs);
    // Window's thread: asks every worker to stop, carries out their calls until they have ended and
    // joins them.
    void StopWorkers();
    // Title of message boxes: the executable's file name without its extension.
    static QString MessageTitle();

    QFont m_fontHeading, m_fontValue, m_fontButton, m_fontGroup;
    QIcon m_hIcon;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    template <class F>
    void Invoke(F&& fn);
    void CreateControls();
    void ApplyFont(const QFont& font, const std::vector<int>& ids);
    std::optional<int> FocusedControl() const;
    void FocusControl(std::optional<int> id);

    const resources::DialogTemplate& m_tmpl;
    app::CPellanDlg* m_dlg = nullptr;
    ui::BaseUnits m_base;
    std::map<int, QWidget*> m_controls;
    std::vector<QWidget*> m_order;
    std::atomic<bool> m_systemClose{true};
    app::CFocusKeeper m_focus;
    app::CWorkerThreads m_workers;
};

}  // namespace ostra::ui
