// The worker threads a window starts, owned here: each is asked to stop and joined before the window
// goes. And the wake-ups that let whoever waits for them look again. Each window adds only how its
// own thread is woken (a posted event, a signalled handle).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "app/WindowOps.h"

namespace ostra::app {

class CWorkerThreads {
public:
    // wakeWindow: makes the window's thread, if it waits, look again. Called from any thread.
    explicit CWorkerThreads(std::function<void()> wakeWindow) : m_wakeWindow(std::move(wakeWindow)) {}
    // Stop and Join. A worker that waits for the window's thread needs that thread to carry out its
    // call first: a window lets its workers end (pumping) before it goes.
    ~CWorkerThreads() { Join(); }
    CWorkerThreads(const CWorkerThreads&) = delete;
    CWorkerThreads& operator=(const CWorkerThreads&) = delete;

    // Starts entry on a thread of its own; false when none could be started.
    bool Start(ThreadEntry entry);
    int Alive() const { return m_alive.load(); }
    // Off the window's thread: waits until ready() holds, looking again at each wake-up.
    void WaitOffWindowThread(const std::function<bool()>& ready);
    // A worker ended or something waited for changed.
    void Wake();
    // Asks every worker, and any started later, to stop.
    void RequestStop();
    // RequestStop, then waits for every worker to end.
    void Join();

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    // Joins the workers that have ended; m_threadsMutex held.
    void Reap();

    std::function<void()> m_wakeWindow;
    std::atomic<int> m_alive{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_wakes = 0;
    std::mutex m_threadsMutex;
    std::list<Worker> m_threads;
    bool m_stopping = false;
};

}  // namespace ostra::app
