// The window operations the controller needs, free of any toolkit.
// The desktop window, the command line and the tests each implement this.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace ostra::app {

class CPellanDlg;

enum class MsgIcon { None, Error };

// A worker's body: it ends at its next step once its stop token is set (the window is going).
using ThreadEntry = std::function<void(std::stop_token)>;

class IWindowOps {
public:
    virtual ~IWindowOps() = default;

    // Every operation below may be called from any thread. Called from a
    // worker, it is carried out on the window's thread while the worker waits.

    virtual void SetDlgItemText(int id, const std::string& text) = 0;  // 1001: raises OnEnChangeFileName
    virtual std::string GetDlgItemText(int id) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsChecked(int id) = 0;
    virtual void SetCheck(int id, bool checked) = 0;
    virtual void SetProgressRange(uint16_t lower, uint16_t upper) = 0;
    virtual void SetProgressPos(int pos) = 0;
    virtual void MessageBox(const std::string& text, MsgIcon icon) = 0;
    // Open dialog (default extension "bin", filter "*.bin"); false when not left with OK.
    virtual bool FileOpenDialog(std::string& chosenPath) = 0;
    // Data exchange of the file box: raises no change notification.
    virtual void ExchangeFileBoxToControl(const std::string& text) = 0;
    virtual std::string ExchangeFileBoxFromControl() = 0;
    virtual void EnableSystemMenuClose(bool enable) = 0;
    // Sends the "Read Version" command and returns once OnBnClickedReadVersion ran on the window's thread.
    virtual void SendReadVersionCommand() = 0;
    // Starts a worker at once, owned by the window: asked to stop and joined before the window
    // goes. False when no thread could be started.
    virtual bool StartThread(ThreadEntry entry) = 0;
    // Ends the window's modal run; the program then stops and joins its workers and exits with the
    // code.
    virtual void EndModal(int code) = 0;

    // True on the window's thread.
    virtual bool OnWindowThread() const = 0;
    // Window's thread only: keeps carrying out operations posted by workers until ready() is true.
    // Wake() makes it test ready() again.
    virtual void WaitPumping(const std::function<bool()>& ready) = 0;
    virtual void Wake() = 0;
};

}  // namespace ostra::app
