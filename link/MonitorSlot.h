// Whether an auto-connect monitor runs: where the window starting one and a monitor ending meet.
#pragma once

#include <atomic>

namespace ostra::link {

class CMonitorSlot {
public:
    enum class State {
        Empty,     // no monitor runs
        Starting,  // the window is starting one
        Running,
    };

    explicit CMonitorSlot(State initial = State::Empty) : m_state(initial) {}
    CMonitorSlot(const CMonitorSlot&) = delete;
    CMonitorSlot& operator=(const CMonitorSlot&) = delete;

    // The window: takes the empty slot for a new monitor; false when one runs or is being started.
    bool BeginStart() { return Move(State::Empty, State::Starting); }
    // The window, once the thread was started or not. A monitor that ended meanwhile, emptying the
    // slot, is not marked running again.
    void Started(bool started) { Move(State::Starting, started ? State::Running : State::Empty); }
    // The monitor's last act.
    void End() { m_state = State::Empty; }
    // The monitor, just after End, when the box was ticked again meanwhile: carries on unless a new
    // monitor has taken the slot. True when it carries on.
    bool Revive() { return Move(State::Empty, State::Running); }

    State Get() const { return m_state.load(); }
    bool Empty() const { return Get() == State::Empty; }

private:
    bool Move(State from, State to) { return m_state.compare_exchange_strong(from, to); }

    std::atomic<State> m_state;
};

}  // namespace ostra::link
