// A window without a toolkit: keeps every control's state, records each operation, and carries
// out workers' calls on the thread that owns it. The tests drive CPellanDlg through it; it is a
// test double and no program ships it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/WindowOps.h"
#include "app/WorkerThreads.h"

using namespace ostra;

struct WindowEvent {
    enum Kind { Text, Enable, Check, Range, Pos, Message, SystemClose, ReadVersionCommand } kind;
    int id = 0;            // control (Text, Enable, Check)
    std::string text;      // Text, Message
    int value = 0;         // Enable/Check/SystemClose: 0 or 1; Range: upper bound; Pos: position
    app::MsgIcon icon = app::MsgIcon::None;
};

class CRecordingWindow : public app::IWindowOps {
public:
    CRecordingWindow();  // the constructing thread is the window's thread
    ~CRecordingWindow() override;

    void Attach(app::CPellanDlg* dlg) { m_dlg = dlg; }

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

    // Runs the window's thread: carries out posted operations until done() holds or the time is up.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Until every thread started through StartThread has ended.
    bool RunUntilThreadsDone(std::chrono::milliseconds limit);
    // As the window's program at its end: asks every worker to stop, carries out their calls until
    // they have ended (false when the time is up first) and joins them.
    bool StopWorkers(std::chrono::milliseconds limit);
    int ThreadsAlive() const { return m_workers.Alive(); }

    // Observations (window's thread, or after the workers are done).
    std::string Text(int id) const;
    bool Enabled(int id) const;
    bool Checked(int id) const;
    bool SystemCloseEnabled() const { return m_systemClose; }
    int ProgressPos() const { return m_pos; }
    uint16_t ProgressUpper() const { return m_upper; }
    std::vector<WindowEvent> Events() const;
    std::vector<std::string> Messages() const;
    void ClearEvents();

    // Answers for the next file dialogs; nullopt means Cancel.
    void QueueFileDialogAnswer(std::optional<std::string> path);
    // Seen for every recorded operation, on the window's thread.
    std::function<void(const WindowEvent&)> onEvent;
    // The code EndModal was given; nullopt while the run goes on.
    std::optional<int> EndedWith() const;

private:
    void Invoke(const std::function<void()>& fn);
    void Record(WindowEvent ev);
    void RunPosted();

    app::CPellanDlg* m_dlg = nullptr;
    std::thread::id m_owner;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    struct Posted {
        const std::function<void()>* fn;
        bool done;
    };
    std::deque<Posted*> m_posted;
    bool m_woken = false;
    std::optional<int> m_endedWith;
    app::CWorkerThreads m_workers;  // after what its wake-up uses

    std::map<int, std::string> m_texts;
    std::map<int, bool> m_enabled;
    std::map<int, bool> m_checked;
    std::string m_fileBox;
    bool m_systemClose = true;
    int m_pos = 0;
    uint16_t m_upper = 100;
    std::vector<WindowEvent> m_events;
    std::deque<std::optional<std::string>> m_dialogAnswers;
};
