// The tool's window on the Windows API: dialog template 102 as a real dialog of classic controls,
// and the window operations of the controller carried out on the window's thread.
#pragma once

#include "ui/win32/Win32Api.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "resources/DialogTemplate.h"
#include "app/FocusKeeper.h"
#include "app/WindowOps.h"
#include "app/WorkerThreads.h"

namespace ostra::ui {


class CWin32Window : public app::IWindowOps {
public:
    // The constructing thread is the window's thread.
    explicit CWin32Window(const resources::DialogTemplate& tmpl = resources::PellanDialogTemplate());
    ~CWin32Window() override;
    CWin32Window(const CWin32Window&) = delete;
    CWin32Window& operator=(const CWin32Window&) = delete;

    void Attach(app::CPellanDlg* dlg) { m_dlg = dlg; }

    // Creates the dialog (its initialisation runs the controller's OnInitDialog) and runs it until its
    // own close command. Returns false when the dialog could not be created.
    bool DoModal();
    // The two halves of DoModal.
    bool Create();
    void RunModalLoop();
    bool ModalEnded() const { return m_modalEnded; }
    int ExitCode() const { return m_exitCode; }
    // Window's thread: asks every worker to stop, carries out their calls until they have ended and
    // joins them.
    void StopWorkers();
    HWND Handle() const { return m_hWnd; }
    HWND Control(int id) const;
    bool SystemCloseEnabled() const { return m_systemClose.load(); }
    int ThreadsAlive() const { return m_workers.Alive(); }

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

    // Title of message boxes: the executable's file name without its extension.
    static std::string MessageTitle();
    // True for a key that never reaches the dialog's own keyboard handling (Enter, Escape).
    static bool IsSwallowedKey(const MSG& msg);

    HICON m_hIcon = nullptr;
    HFONT m_fontHeading = nullptr, m_fontValue = nullptr, m_fontButton = nullptr, m_fontGroup = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void InitDialog();
    void CentreInWorkArea();
    void PaintMinimised();
    void OnCommand(int id, int code);
    void ApplyFont(HFONT font, const std::vector<int>& ids);
    void MakeStaticsTransparent();
    INT_PTR StaticColours(HDC dc, HWND control);
    bool RestoreFocus();
    std::optional<int> FocusedControl() const;
    // Gives the control the focus now, or when the window is next activated.
    void FocusControl(std::optional<int> id);
    template <class F>
    void Invoke(F&& fn);

    const resources::DialogTemplate& m_tmpl;
    app::CPellanDlg* m_dlg = nullptr;
    HWND m_hWnd = nullptr;
    DWORD m_threadId;
    std::map<int, HWND> m_controls;
    std::vector<HWND> m_statics;  // drawn without a background of their own
    app::CFocusKeeper m_focus;
    // The control the focus is to go to once the window is active.
    HWND m_focusPending = nullptr;
    std::atomic<bool> m_modalEnded{false};
    std::atomic<int> m_exitCode{0};
    std::atomic<bool> m_systemClose{true};
    HANDLE m_wakeEvent;
    app::CWorkerThreads m_workers;
};

}  // namespace ostra::ui
