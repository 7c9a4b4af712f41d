/*
 * Starts and counts detached workers, and lets a waiting thread test its condition again after
 * each wake-up.
 */
#include "app/WorkerThreads.h"

#include <system_error>
#include <thread>

void* CWorkerThreads::Start(ThreadEntry entry, void* param)
{
    static std::atomic<uintptr_t> serial{0};
    ++m_alive;
    try {
        std::thread([this, entry, param] {
            entry(param);
            // Held through m_wakeWindow(), so Settle() cannot return while an ending worker that
            // has the lock still uses this object.
            std::lock_guard<std::mutex> g(m_mutex);
            --m_alive;
            ++m_wakes;
            m_cv.notify_all();
            m_wakeWindow();
        }).detach();
    } catch (const std::system_error&) {
        --m_alive;
        return nullptr;
    }
    return reinterpret_cast<void*>(++serial);
}

void CWorkerThreads::WaitOffWindowThread(const std::function<bool()>& ready)
{
    std::unique_lock<std::mutex> g(m_mutex);
    for (;;) {
        // Noted before ready() runs unlocked: a wake-up during the test changes the count, and the
        // wait then returns at once.
        const uint64_t seen = m_wakes;
        g.unlock();
        if (ready())
            return;
        g.lock();
        m_cv.wait(g, [&] { return m_wakes != seen; });
    }
}

void CWorkerThreads::Wake()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_wakes;
    }
    m_cv.notify_all();
    m_wakeWindow();
}
