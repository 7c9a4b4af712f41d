// The device's end of the cable: a pseudo-terminal master, with the events the device reacts to
// (the tool opening and closing its end, signals) and optional line-rate pacing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace ostra::sim {

using Clock = std::chrono::steady_clock;

struct RxByte {
    uint8_t value;
    Clock::time_point at;    // when it was read
    Clock::time_point done;  // when its last bit would have arrived on a real line
    // The tool's closes of the port counted when the byte was read: every close that came before
    // the byte was written is included (and perhaps one that came just after).
    uint64_t closes;
    unsigned baud;  // the tool's speed when it was read (0 when not one of the common rates)
};

class Line {
public:
    Line() = default;
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // trackOpens: watch the tool's opens and closes of the slave side (pointless when an emulator
    // holds it open for good and only bridges the speed).
    bool Open(bool pace, unsigned latencyMs, bool trackOpens, std::string& err);
    const std::string& Path() const { return path_; }

    // Returns at the deadline or as soon as something happened: input, a signal, the tool opening
    // or closing the port. Never waits while input is buffered.
    void Wait(Clock::time_point deadline);
    // Waits until the time has come, buffering whatever arrives meanwhile.
    void WaitUntil(Clock::time_point when);

    bool HasInput() const { return !input_.empty(); }
    const RxByte& Peek() const { return input_.front(); }
    RxByte Take();
    void DiscardInput() { input_.clear(); }

    bool QuitRequested() const { return quit_; }
    // Number of SIGUSR1 received and not yet taken.
    bool TakeUnplugToggle();
    bool UnplugTogglePending() const { return unplugToggles_ > 0; }

    // The tool's use of the slave side, as seen through its opens and closes.
    bool TracksOpens() const { return inotify_ >= 0; }
    bool ToolHasPort() const { return opens_ > closes_; }
    uint64_t Closes() const { return closes_; }
    Clock::time_point LastOpenTime() const { return lastOpenTime_; }
    Clock::time_point LastCloseTime() const { return lastCloseTime_; }
    // Takes in the opens and closes that have happened so far.
    void Refresh()
    {
        if (inotify_ >= 0)
            ReadInotify();
    }
    // The speed the tool set on its end (0 when not one of the common rates).
    unsigned ToolBaud() const;

    // Sends a reply: not before notBefore (the end of what it answers), plus the per-reply latency,
    // and when pacing, after the bytes' own wire time.
    void Send(const uint8_t* data, size_t len, Clock::time_point notBefore);
    // An announcement: at once, dropped if the terminal's queue is full.
    void SendUnpaced(uint8_t byte);

private:
    void PollOnce(Clock::time_point deadline);
    void ReadMaster();
    void ReadInotify();
    void ReadSignals();
    bool WriteAll(const uint8_t* data, size_t len);

    int master_ = -1;
    int slave_ = -1;  // held so the master never sees a hang-up while the tool has the port closed
    int inotify_ = -1;
    int signals_ = -1;
    std::string path_;
    bool pace_ = false;
    Clock::duration latency_{};
    Clock::duration byteTime_{};
    Clock::time_point rxFree_{};
    Clock::time_point txFree_{};

    std::deque<RxByte> input_;
    bool quit_ = false;
    int unplugToggles_ = 0;
    uint64_t opens_ = 0;
    uint64_t closes_ = 0;
    Clock::time_point lastOpenTime_{};
    Clock::time_point lastCloseTime_{};
};

}  // namespace ostra::sim
