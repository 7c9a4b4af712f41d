// The station's window on the Windows API (ostra-tool.exe --station): the image with its
// inspection's texts, the record file, Start and Stop, one row per socket with a large coloured
// state, its symbol and a bar, the failure read whole, the totals. It runs the same station core as
// ostra station; the ports' threads only queue what they tell, the window's thread shows it.
#pragma once

#include "ui/win32/Win32Api.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Station.h"
#include "app/StationRecord.h"
#include "app/StationRun.h"
#include "app/StationView.h"

namespace ostra::ui {

// lParam: a std::string* the window's thread fills with the window's snapshot (Snapshot()).
constexpr UINT WM_STATION_SNAPSHOT = WM_APP + 11;

// Control numbers of the station's window.
enum StationControl : int {
    IDC_ST_IMAGE_LABEL = 2000,
    IDC_ST_IMAGE,
    IDC_ST_CHOOSE,
    IDC_ST_FIELD_FIRST,  // the inspection's five texts follow
    IDC_ST_MESSAGE = IDC_ST_FIELD_FIRST + 5,
    IDC_ST_RECORD_LABEL,
    IDC_ST_RECORD,
    IDC_ST_START,
    IDC_ST_STOP,
    IDC_ST_STOPPING,
    IDC_ST_ROWS,
    IDC_ST_TOTALS,
    IDC_ST_ALARM,
};

class CStationWindowW32 {
public:
    // ports: the ports to listen on; empty for the system's (or OSTRA_PORTS). settingsPath: the
    // settings file; empty for the one in the working folder.
    explicit CStationWindowW32(std::vector<std::string> ports = {},
                               serial::ISerialDriver& driver = serial::PlatformSerialDriver(),
                               os::IClock& clock = os::SystemClock(), std::string settingsPath = {});
    ~CStationWindowW32();
    CStationWindowW32(const CStationWindowW32&) = delete;
    CStationWindowW32& operator=(const CStationWindowW32&) = delete;

    bool Create(int show = SW_SHOWNORMAL);
    // Runs the window's messages until it is destroyed.
    void RunMessageLoop();

    // Reads and inspects the image as "Open" does; Start is enabled when it is correct.
    bool LoadImage(const std::string& path);
    void Start();
    // Takes no new device; the updates under way finish, then Start comes back.
    void Stop();
    // As the window's close box: the updates under way stop after their packet, and the window goes
    // once they have.
    void Close();
    bool Running() const { return m_run.Running(); }

    HWND Handle() const { return m_hWnd; }
    HWND Control(int id) const;
    UINT Dpi() const { return m_dpi; }
    std::string TextOf(int id) const;
    // What the window shows now (the station's view as last read); on the window's thread.
    const app::StationViewState& Shown() const { return m_state; }
    // The rows panel's pixel rectangle of each row, in the panel's client coordinates.
    std::vector<RECT> RowRects() const;
    // Everything the window shows, as one JSON object (tests and the screenshot hook).
    std::string Snapshot() const;
    // Reads the station's view and shows it (the window's thread does this on its own when its
    // messages run and the view has changed).
    void Refresh();

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK RowsProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleRows(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void MakeFonts();
    HFONT FontOf(int id) const;
    void Layout();
    void OnCommand(int id, int code);
    void Choose();
    void Finished();
    void ShowMessage(const std::string& text);
    void EnableControls();
    // Greys a control; a focus on it first goes to the waiting place (the read-only image box).
    void Enable(int id, bool enable);
    int Scale(int dip) const;

    // The rows panel.
    int RowHeight(HDC dc, const app::StationRow& row, int width) const;
    void PaintRows(HWND h);
    void ScrollRowsTo(int y);
    void UpdateRowsScroll();

    std::vector<std::string> m_ports;
    serial::ISerialDriver& m_driver;
    os::IClock& m_clock;
    std::string m_settingsPath;
    HWND m_hWnd = nullptr;
    HWND m_rowsWnd = nullptr;
    std::map<int, HWND> m_controls;
    UINT m_dpi = USER_DEFAULT_SCREEN_DPI;
    HFONT m_font = nullptr, m_stateFont = nullptr, m_bigFont = nullptr;
    HICON m_icon = nullptr, m_smallIcon = nullptr;
    HBRUSH m_alarmBrush = nullptr;
    int m_rowsScroll = 0;
    std::optional<int> m_focusOwner;  // the control the focus waits for, at the waiting place

    app::StationImage m_loaded;
    bool m_correct = false;
    app::CStationView m_view;  // the station's sink; read on the window's thread
    app::StationViewState m_state;
    app::CStationRun m_run{m_view};  // after the view, which it tells until its thread is joined
    bool m_closing = false;
};

// Test programs (the screenshot hook) pass one: called with the window once it exists.
using StationWindowHook = void (*)(CStationWindowW32&);
void SetStationWindowHook(StationWindowHook hook);

// ostra-tool.exe --station [IMAGE]: the station's window until it is closed.
int RunStationWindowW32(const char* image);

}  // namespace ostra::ui
