#include "tests/RecordingWindow.h"

#include <cstdlib>

#include "app/PellanDlg.h"

using namespace ostra;

CRecordingWindow::CRecordingWindow()
    : m_owner(std::this_thread::get_id()), m_workers([this] {
          {
              // Set under the lock so that RunUntil cannot miss it between testing its condition
              // and going to sleep.
              std::lock_guard<std::mutex> g(m_mutex);
              m_woken = true;
          }
          m_cv.notify_all();
      })
{
}

CRecordingWindow::~CRecordingWindow()
{
    // Workers hold a pointer to the dialog and to us; they end first, as in the window's program.
    StopWorkers(std::chrono::seconds(30));
}

bool CRecordingWindow::StopWorkers(std::chrono::milliseconds limit)
{
    m_workers.RequestStop();
    if (!RunUntilThreadsDone(limit))
        return false;
    m_workers.Join();
    return true;
}

bool CRecordingWindow::OnWindowThread() const { return std::this_thread::get_id() == m_owner; }

// Runs fn on the window thread and returns once it has finished, so callers may capture locals by
// reference. On the window thread itself it calls fn directly: queued, it would wait for itself
// forever.
void CRecordingWindow::Invoke(const std::function<void()>& fn)
{
    if (OnWindowThread()) {
        fn();
        return;
    }
    // Lives on the caller's stack while the queue holds its address; that works because this
    // function does not return before done is set.
    Posted task{&fn, false};
    std::unique_lock<std::mutex> g(m_mutex);
    m_posted.push_back(&task);
    m_cv.notify_all();
    m_cv.wait(g, [&] { return task.done; });
}

// Runs queued calls in order until none is left, including those posted meanwhile. The lock is
// released while a call runs, so other threads can post.
void CRecordingWindow::RunPosted()
{
    for (;;) {
        Posted* task = nullptr;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_posted.empty())
                return;
            task = m_posted.front();
            m_posted.pop_front();
        }
        (*task->fn)();
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // From here on the waiting caller may return and its task disappear, so the task must
            // not be touched after the lock is released.
            task->done = true;
        }
        m_cv.notify_all();
    }
}

// Returns true once done() holds, false at the limit. Posted calls run first and done() is tested
// before the deadline, so even a limit of 0 gives it one chance. With a limit of 50 ms and nothing
// happening, the waits end at about 20, 40 and 50 ms, each followed by another test.
bool CRecordingWindow::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        RunPosted();
        if (done())
            return true;
        std::unique_lock<std::mutex> g(m_mutex);
        // A call posted while done() ran is handled now, before sleeping or giving up.
        if (!m_posted.empty())
            continue;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Conditions such as flags change without a post; look again now and then.
        m_cv.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                        [this] { return !m_posted.empty() || m_woken; });
        m_woken = false;
    }
}

bool CRecordingWindow::RunUntilThreadsDone(std::chrono::milliseconds limit)
{
    return RunUntil([this] { return m_workers.Alive() == 0; }, limit);
}

// Has no time-out. RunUntil adds its limit to the current time, so the wait is made of one-hour
// rounds instead of one huge limit that could overflow.
void CRecordingWindow::WaitPumping(const std::function<bool()>& ready)
{
    while (!RunUntil(ready, std::chrono::hours(1))) {
    }
}

void CRecordingWindow::Wake() { m_workers.Wake(); }

void CRecordingWindow::Record(WindowEvent ev)
{
    // Stored before the callback, so a handler already finds the event in Events().
    m_events.push_back(ev);
    if (onEvent)
        onEvent(ev);
}

void CRecordingWindow::SetDlgItemText(int id, const std::string& text)
{
    Invoke([&] {
        if (id == app::IDC_FILE_NAME) {
            m_fileBox = text;
            Record({WindowEvent::Text, id, text});
            if (m_dlg)
                m_dlg->OnEnChangeFileName();
            return;
        }
        m_texts[id] = text;
        Record({WindowEvent::Text, id, text});
    });
}

std::string CRecordingWindow::GetDlgItemText(int id)
{
    std::string out;
    Invoke([&] { out = id == app::IDC_FILE_NAME ? m_fileBox : Text(id); });
    return out;
}

void CRecordingWindow::EnableControl(int id, bool enable)
{
    Invoke([&] {
        m_enabled[id] = enable;
        Record({WindowEvent::Enable, id, {}, enable ? 1 : 0});
    });
}

bool CRecordingWindow::IsChecked(int id)
{
    bool out = false;
    Invoke([&] { out = Checked(id); });
    return out;
}

void CRecordingWindow::SetCheck(int id, bool checked)
{
    Invoke([&] {
        m_checked[id] = checked;
        Record({WindowEvent::Check, id, {}, checked ? 1 : 0});
    });
}

void CRecordingWindow::SetProgressRange(uint16_t lower, uint16_t upper)
{
    (void)lower;
    Invoke([&] {
        m_upper = upper;
        Record({WindowEvent::Range, app::IDC_PROGRESS, {}, upper});
    });
}

void CRecordingWindow::SetProgressPos(int pos)
{
    Invoke([&] {
        m_pos = pos;
        Record({WindowEvent::Pos, app::IDC_PROGRESS, {}, pos});
    });
}

void CRecordingWindow::MessageBox(const std::string& text, app::MsgIcon icon)
{
    Invoke([&] { Record({WindowEvent::Message, 0, text, 0, icon}); });
}

// An empty queue and a queued nullopt both act as Cancel: the result is false and chosenPath keeps
// its value.
bool CRecordingWindow::FileOpenDialog(std::string& chosenPath)
{
    bool ok = false;
    Invoke([&] {
        if (m_dialogAnswers.empty())
            return;
        auto answer = m_dialogAnswers.front();
        m_dialogAnswers.pop_front();
        if (answer) {
            chosenPath = *answer;
            ok = true;
        }
    });
    return ok;
}

// Unlike SetDlgItemText, this records no event and calls no change handler, so using it from that
// handler does not start it again.
void CRecordingWindow::ExchangeFileBoxToControl(const std::string& text)
{
    Invoke([&] { m_fileBox = text; });
}

std::string CRecordingWindow::ExchangeFileBoxFromControl()
{
    std::string out;
    Invoke([&] { out = m_fileBox; });
    return out;
}

void CRecordingWindow::EnableSystemMenuClose(bool enable)
{
    Invoke([&] {
        m_systemClose = enable;
        Record({WindowEvent::SystemClose, 0, {}, enable ? 1 : 0});
    });
}

void CRecordingWindow::SendReadVersionCommand()
{
    Invoke([&] {
        Record({WindowEvent::ReadVersionCommand, app::IDC_READ_VERSION, {}, 0});
        if (m_dlg)
            m_dlg->OnBnClickedReadVersion();
    });
}

bool CRecordingWindow::StartThread(app::ThreadEntry entry) { return m_workers.Start(std::move(entry)); }

void CRecordingWindow::EndModal(int code)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_endedWith = code;
}

std::optional<int> CRecordingWindow::EndedWith() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_endedWith;
}

std::string CRecordingWindow::Text(int id) const
{
    if (id == app::IDC_FILE_NAME)
        return m_fileBox;
    auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

// A control nobody has touched counts as enabled, whereas Checked takes it as unchecked.
bool CRecordingWindow::Enabled(int id) const
{
    auto it = m_enabled.find(id);
    return it == m_enabled.end() ? true : it->second;
}

bool CRecordingWindow::Checked(int id) const
{
    auto it = m_checked.find(id);
    return it != m_checked.end() && it->second;
}

std::vector<WindowEvent> CRecordingWindow::Events() const { return m_events; }

std::vector<std::string> CRecordingWindow::Messages() const
{
    std::vector<std::string> out;
    for (const auto& e : m_events)
        if (e.kind == WindowEvent::Message)
            out.push_back(e.text);
    return out;
}

void CRecordingWindow::ClearEvents() { m_events.clear(); }

// Answers are used in the order queued, one per dialog; nullopt stands for Cancel.
void CRecordingWindow::QueueFileDialogAnswer(std::optional<std::string> path)
{
    m_dialogAnswers.push_back(std::move(path));
}
