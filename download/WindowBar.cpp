/*
 * Turns progress events into range and position calls on the sink. On routes an event to the
 * handler for the run, the firmware, the sound data or the database. Firmware packet counts must
 * arrive as Planned events before Laid, which builds the layout that later firmware positions are
 * computed from. The sound data and the database set a range of their own with their Begun and
 * Checked steps, and keep the values their later positions build on.
 */
#include "download/WindowBar.h"

#include "download/Components.h"
#include "download/DownloadSession.h"

namespace ostra::download {

namespace {

// The tail of the firmware's range, reached once the sound data is behind.
constexpr uint32_t FIRMWARE_TAIL = 10;
// Where the sound data's steps stand, in eighths of its allowance.
constexpr uint32_t SOUND_RANGE_EXTRA = 10;
// The database's own range and the fixed positions of its dialogue; from CLEARED on they follow
// the clearing ticks t.
constexpr uint32_t DB_RANGE_EXTRA = 40, DB_RANGE_PACKETS_PER_STEP = 512;
// Positions before the first clearing tick are absolute; the later ones are offsets to which
// m_ticks is added.
constexpr uint32_t DB_READ = 5, DB_WOKEN = 10, DB_SYN = 17, DB_SYN_ECHO = 20, DB_DBW = 23, DB_RDY = 25;
constexpr uint32_t DB_CHECK = 27, DB_COUNT = 30, DB_VALUES_DONE = 32, DB_CLR = 33;
constexpr uint32_t DB_CLEARED = 35, DB_END = 37, DB_PACKETS = 40;

// A packet sent again moves the bar back to the one before it.
uint32_t Resent(uint32_t base, uint32_t packet) { return packet == 0 ? base : base + packet - 1; }

}  // namespace

void CWindowBar::Range(uint32_t upper) { m_out.ProgressRange(0, static_cast<uint16_t>(upper)); }

void CWindowBar::Pos(uint32_t pos) { m_out.ProgressPos(static_cast<int>(pos)); }

void CWindowBar::On(const ProgressEvent& e)
{
    // An empty component name marks an event of the run as a whole, so it is tested before the
    // part is looked at.
    if (*e.component == '\0')
        return Run(e);
    if (IsFirmware(e.part))
        return Firmware(e);
    if (e.part == Part::Sound)
        return Sound(e);
    Database(e);
}

void CWindowBar::Run(const ProgressEvent& e)
{
    switch (e.step) {
    case ProgressStep::Laid:
        // Uses the counts gathered so far; a Planned event that comes later has no effect on the
        // layout until the next Laid.
        m_layout = MakeProgressLayout(m_planned);
        Range(m_layout.rangeUpper);
        Pos(static_cast<uint32_t>(m_layout.startPos));
        return;
    case ProgressStep::SoundDone:
        Pos(m_layout.total + FIRMWARE_TAIL);
        return;
    case ProgressStep::RunFailed:
        Pos(0);
        return;
    case ProgressStep::RunCompleted:
        // A range of one step, filled at once, shows a full bar whatever range the last transfer
        // left behind.
        Range(1);
        Pos(1);
        return;
    default:
        return;
    }
}

// The UI moves in eighths of its allowance through its opening; DSP and GPS in fifths, from their base.
void CWindowBar::Firmware(const ProgressEvent& e)
{
    // Only stores the count and returns before the layout is read, since the layout is built from
    // these counts.
    if (e.step == ProgressStep::Planned) {
        m_planned[e.part] = e.packets;
        return;
    }
    const bool ui = e.part == Part::Ui;
    const uint32_t a = m_layout.allowance[e.part];
    const uint32_t base = m_layout.base[e.part];
    // With an allowance of 40 the UI's step is 5, so Woken stands at 10 and CountSent at 35; for
    // DSP and GPS the step is 8 and CountSent stands at base + 32. Division rounds down, and
    // CountAcked uses the whole allowance, which takes up the remainder.
    const uint32_t u = ui ? a / 8 : a / 5;
    switch (e.step) {
    case ProgressStep::Woken:
        if (ui)
            Pos(2 * u);
        return;
    case ProgressStep::Opened:
        if (!ui)
            Pos(base);
        return;
    case ProgressStep::Syn:
        return Pos(ui ? 3 * u : base + u);
    case ProgressStep::SynEcho:
        return Pos(ui ? 4 * u : base + 2 * u);
    case ProgressStep::Commanded:
        return Pos(ui ? 5 * u : base + 3 * u);
    case ProgressStep::AwaitingRdy:
        if (ui)
            Pos(6 * u);
        return;
    case ProgressStep::CountSent:
        return Pos(ui ? 7 * u : base + 4 * u);
    case ProgressStep::CountAcked:
        return Pos(base + a);
    case ProgressStep::Acked:
        return Pos(base + a + e.packet);
    default:
        return;
    }
}

void CWindowBar::Sound(const ProgressEvent& e)
{
    switch (e.step) {
    case ProgressStep::Begun:
        // Both values are kept for the steps that follow, so Begun has to come first.
        m_soundA = ProgressAllowance(e.packets);
        m_soundU = m_soundA / 8;
        // With an allowance of 16 and 100 packets the range is 126, and the last acknowledged
        // packet stands at 116.
        Range(m_soundA + e.packets + SOUND_RANGE_EXTRA);
        return Pos(m_soundU);
    case ProgressStep::Checked:
        return Pos(2 * m_soundU);
    case ProgressStep::TagChecked:
        // The sink gets both positions, one after the other, from this single event.
        Pos(3 * m_soundU);
        return Pos(4 * m_soundU);
    case ProgressStep::Commanded:
        return Pos(6 * m_soundU);
    case ProgressStep::Ready:
        return Pos(7 * m_soundU);
    case ProgressStep::CountAcked:
        return Pos(m_soundA);
    case ProgressStep::Acked:
        return Pos(m_soundA + e.packet);
    case ProgressStep::Resent:
        // With an allowance of 16, packet 3 acknowledged stands at 19 and packet 3 sent again at
        // 18; packet 0 stays at 16.
        return Pos(Resent(m_soundA, e.packet));
    default:
        return;
    }
}

void CWindowBar::Database(const ProgressEvent& e)
{
    // Twelve clearing ticks put Cleared at 47, EndSent at 49 and the start of the packets at 52,
    // so packet 3 is acknowledged at 55.
    const uint32_t packetsAt = m_ticks + DB_PACKETS;
    switch (e.step) {
    case ProgressStep::Checked:
        // Ticks left from an earlier database write would shift every position after the clearing.
        m_ticks = 0;
        // 1024 packets give a range of 1024 + 2 + 40 = 1066.
        Range(e.packets + e.packets / DB_RANGE_PACKETS_PER_STEP + DB_RANGE_EXTRA);
        return Pos(DB_READ);
    case ProgressStep::Woken:
        return Pos(DB_WOKEN);
    case ProgressStep::Syn:
        return Pos(DB_SYN);
    case ProgressStep::SynEcho:
        return Pos(DB_SYN_ECHO);
    case ProgressStep::Commanded:
        return Pos(DB_DBW);
    case ProgressStep::Ready:
        return Pos(DB_RDY);
    case ProgressStep::CheckSent:
        return Pos(DB_CHECK);
    case ProgressStep::CountSent:
        return Pos(DB_COUNT);
    case ProgressStep::ValuesSent:
        return Pos(DB_VALUES_DONE);
    case ProgressStep::ClearSent:
        return Pos(DB_CLR);
    case ProgressStep::ClearTick:
        // For this step the packet field carries the tick number. It replaces the old value rather
        // than adding to it, so a repeated tick does not move the bar.
        m_ticks = e.packet;
        return Pos(m_ticks + DB_CLR);
    case ProgressStep::Cleared:
        return Pos(m_ticks + DB_CLEARED);
    case ProgressStep::EndSent:
        return Pos(m_ticks + DB_END);
    case ProgressStep::PacketsReady:
        return Pos(packetsAt);
    case ProgressStep::Acked:
        return Pos(packetsAt + e.packet);
    case ProgressStep::Resent:
        return Pos(Resent(packetsAt, e.packet));
    case ProgressStep::Finished:
    case ProgressStep::Skipped:
        // The end position comes from the packet count alone, so a skipped database finishes where
        // a written one does, whatever the ticks were.
        return Pos(static_cast<uint32_t>(DbProgressEnd(e.packets)));
    default:
        return;
    }
}

}  // namespace ostra::download
