// The worker threads a window starts, and the wake-ups that let whoever waits for them look again.
// Each window adds only how its own thread is woken (a posted event, a signalled handle).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/WindowOps.h"

class CWorkerThreads {
public:
    // wakeWindow: makes the window's thread, if it waits, look again. Called from any thread.
    explicit CWorkerThreads(std::function<void()> wakeWindow) : m_wakeWindow(std::move(wakeWindow)) {}
    ~CWorkerThreads() { Settle(); }
    CWorkerThreads(const CWorkerThreads&) = delete;
    CWorkerThreads& operator=(const CWorkerThreads&) = delete;

    // Starts entry(param) on a detached thread; an opaque non-null handle, or null on failure.
    void* Start(ThreadEntry entry, void* param);
    int Alive() const { return m_alive.load(); }
    // Off the window's thread: waits until ready() holds, looking again at each wake-up.
    void WaitOffWindowThread(const std::function<bool()>& ready);
    // A worker ended or something waited for changed.
    void Wake();
    // Returns once a thread that is just ending has left its last wake-up: a window calls it before
    // what its wakeWindow uses goes.
    void Settle() { std::lock_guard<std::mutex> g(m_mutex); }

private:
    std::function<void()> m_wakeWindow;
    std::atomic<int> m_alive{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_wakes = 0;
};
