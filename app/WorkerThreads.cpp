/*
 * Runs each entry on its own std::jthread and announces its end through a counter that waiting
 * threads watch. One mutex guards the list of threads and the stopping flag, the other the wake-up
 * counter, so a worker can report its end without taking the list's lock.
 */
#include "app/WorkerThreads.h"

#include <system_error>

namespace ostra::app {

bool CWorkerThreads::Start(ThreadEntry entry)
{
    std::lock_guard<std::mutex> g(m_threadsMutex);
    Reap();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Counted before the thread exists, because a short entry may finish and count itself down
    // before Start returns; a failed start takes it back.
    ++m_alive;
    try {
        std::jthread thread([this, entry = std::move(entry), ended](std::stop_token stop) {
            entry(stop);
            std::lock_guard<std::mutex> w(m_mutex);
            --m_alive;
            ++m_wakes;
            *ended = true;
            m_cv.notify_all();
            m_wakeWindow();
        });
        // A worker started after RequestStop still runs, but with its stop token already set.
        if (m_stopping)
            thread.request_stop();
        m_threads.push_back({std::move(thread), ended});
    } catch (const std::system_error&) {
        --m_alive;
        return false;
    }
    return true;
}

void CWorkerThreads::Reap()
{
    m_threads.remove_if([](const Worker& w) { return w.ended->load(); });
}

void CWorkerThreads::RequestStop()
{
    std::lock_guard<std::mutex> g(m_threadsMutex);
    m_stopping = true;
    for (Worker& w : m_threads)
        w.thread.request_stop();
}

void CWorkerThreads::Join()
{
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> g(m_threadsMutex);
        m_stopping = true;
        // Taken out under the lock and joined outside it; clearing the list destroys the jthreads,
        // which waits for each.
        workers.swap(m_threads);
    }
    for (Worker& w : workers)
        w.thread.request_stop();
    workers.clear();
}

void CWorkerThreads::WaitOffWindowThread(const std::function<bool()>& ready)
{
    std::unique_lock<std::mutex> g(m_mutex);
    for (;;) {
        // The counter is read before ready() is tested, so a wake-up that comes between the test
        // and the wait changes it and the wait returns at once. ready() runs unlocked and may call
        // Wake itself.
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

}  // namespace ostra::app
