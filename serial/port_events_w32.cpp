// Windows: device-interface notifications for COM ports, received by a message-only window on a
// thread of its own and passed on through an event object.
#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "serial/PortEvents.h"

namespace ostra::serial {

namespace {

// Turns Windows' device arrivals and removals into a wait with a time-out. Start launches a thread
// that creates a hidden window, registers it for notifications and pumps its messages; the window
// procedure signals an event, and Wait blocks on that event from the caller's thread. Start must
// succeed before Wait can report anything. OpenPortEvents falls back to polling when registration
// fails or the environment asks for it.
constexpr char WINDOW_CLASS[] = "OstraPortEvents";
// The device interface class of COM ports (GUID_DEVINTERFACE_COMPORT), spelled out: <windows.h> has
// already declared it without storage.
constexpr GUID COMPORT_INTERFACE = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

LRESULT CALLBACK NotificationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        // The event handle is absent until Pump stores it, so messages that arrive during window
        // creation find null here.
        if (HANDLE changed = reinterpret_cast<HANDLE>(::GetWindowLongPtrA(window, GWLP_USERDATA)))
            ::SetEvent(changed);
        return TRUE;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

class NotifiedPortEvents final : public IPortEvents {
public:
    // Auto-reset and initially unsignalled: a change between two waits is kept for the next one,
    // and several such changes merge into one wake-up.
    NotifiedPortEvents() : m_changed(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~NotifiedPortEvents() override
    {
        // The thread must end before m_changed is closed, because its window procedure signals
        // that handle. If registration failed, the pump has already returned and the join finishes
        // at once.
        if (m_thread.joinable()) {
            if (m_threadId)
                ::PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
            m_thread.join();
        }
        if (m_changed)
            ::CloseHandle(m_changed);
    }
    NotifiedPortEvents(const NotifiedPortEvents&) = delete;
    NotifiedPortEvents& operator=(const NotifiedPortEvents&) = delete;

    // False when the system gives no notifications.
    bool Start()
    {
        HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!m_changed || !ready) {
            if (ready)
                ::CloseHandle(ready);
            return false;
        }
        // Pump doesn't touch ready after signalling it, so the handle can be closed as soon as the
        // wait returns.
        m_thread = std::jthread([this, ready] { Pump(ready); });
        ::WaitForSingleObject(ready, INFINITE);
        ::CloseHandle(ready);
        return m_registered.load();
    }

    // True says that something changed, not which port. The event resets as the wait succeeds, so
    // each signal is reported once.
    bool Wait(uint32_t timeoutMs) override { return ::WaitForSingleObject(m_changed, timeoutMs) == WAIT_OBJECT_0; }
    const char* Source() const override { return "device notifications"; }

private:
    // Window creation, message loop and destruction all stay on this thread: Windows delivers a
    // window's messages to its creating thread, and only that thread may destroy it.
    void Pump(HANDLE ready)
    {
        m_threadId = ::GetCurrentThreadId();
        MSG msg;
        // The thread's queue exists before Start returns, so the quit message cannot be lost.
        ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = NotificationProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = WINDOW_CLASS;
        ::RegisterClassExA(&wc);  // fails harmlessly when an earlier source registered it
        HWND window = ::CreateWindowExA(0, WINDOW_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                        nullptr);
        HDEVNOTIFY note = nullptr;
        // The event handle is stored before registering, so the first notification already finds
        // it.
        if (window) {
            ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_changed));
            DEV_BROADCAST_DEVICEINTERFACE_A filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = COMPORT_INTERFACE;
            note = ::RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        // Set before ready is signalled, since Start reads it as soon as it wakes.
        m_registered = note != nullptr;
        ::SetEvent(ready);
        // GetMessage returns 0 for WM_QUIT and -1 on error; both end the loop. Without a
        // registration the loop is skipped and the thread cleans up and ends.
        if (note)
            while (::GetMessageA(&msg, nullptr, 0, 0) > 0)
                ::DispatchMessageA(&msg);
        if (note)
            ::UnregisterDeviceNotification(note);
        if (window)
            ::DestroyWindow(window);
    }

    HANDLE m_changed;
    std::jthread m_thread;
    std::atomic<DWORD> m_threadId{0};
    std::atomic<bool> m_registered{false};
};

}  // namespace

std::unique_ptr<IPortEvents> OpenPortEvents()
{
    const char* forced = std::getenv(PORT_EVENTS_ENV);
    if (!(forced && std::strcmp(forced, "polling") == 0)) {
        // If Start fails, this object is destroyed at the end of the block, which joins its thread
        // before the polling source is made.
        auto events = std::make_unique<NotifiedPortEvents>();
        if (events->Start())
            return events;
    }
    return std::make_unique<CPollingPortEvents>();
}

}  // namespace ostra::serial
