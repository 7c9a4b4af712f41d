// Exclusive use of the one serial port by one thread at a time.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace ostra::serial {

class CPortLock {
public:
    void Lock()
    {
        std::unique_lock<std::mutex> g(m_mutex);
        m_cv.wait(g, [this] { return !m_held; });
        m_held = true;
    }
    bool TryLock()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_held)
            return false;
        m_held = true;
        return true;
    }
    void Unlock()
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_held = false;
            hook = m_onRelease;
        }
        m_cv.notify_all();
        if (hook)
            hook();
    }
    // Called after every release, so a window's thread that waits while pumping can look again.
    void SetReleaseHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_onRelease = std::move(hook);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    std::function<void()> m_onRelease;
};

// The port held from here to the end of the scope, or to Release.
class CPortHold {
public:
    explicit CPortHold(CPortLock& lock) : m_lock(&lock) { lock.Lock(); }
    // Takes over a lock the caller has already taken.
    struct Adopt {};
    CPortHold(CPortLock& lock, Adopt) : m_lock(&lock) {}
    ~CPortHold() { Release(); }
    CPortHold(const CPortHold&) = delete;
    CPortHold& operator=(const CPortHold&) = delete;

    void Release()
    {
        if (m_lock)
            m_lock->Unlock();
        m_lock = nullptr;
    }

private:
    CPortLock* m_lock;
};

}  // namespace ostra::serial
