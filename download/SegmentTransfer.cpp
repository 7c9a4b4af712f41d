// Writing one firmware component (UI, DSP, GPS) or the sound data.
#include <array>

#include "app/PellanDlg.h"
#include "download/TransferCommon.h"
#include "image/Scramble.h"

using namespace dl;

namespace {

struct ComponentTraits {
    const char* name;     // status line and observer
    const char* tag;      // required tag after "DRSW"
    const char* command;  // begin command
    const char* answer;   // accepted answer
};

const ComponentTraits& Traits(Component c)
{
    static const ComponentTraits ui{"UI", "MAI", "UWS", "REN"};
    static const ComponentTraits dsp{"DSP", "DSP", "DSW", "M0A"};
    static const ComponentTraits gps{"GPS", "SUB", "FSW", "M0@"};
    return c == Component::Ui ? ui : c == Component::Dsp ? dsp : gps;
}

// Reads the 7 bytes that end a component (or the sound data); true when they begin with "DRSW".
bool ReadTail(CImageFile& file, int64_t at, char tag[3])
{
    uint8_t tail[7] = {};
    if (file.Seek(at, CImageFile::From::Begin) != at || file.Read(tail, sizeof tail) != sizeof tail)
        return false;
    if (std::memcmp(tail, "DRSW", 4) != 0)
        return false;
    std::memcpy(tag, tail + 4, 3);
    return true;
}

// The progress moments of one firmware transfer; UI and DSP/GPS differ in which they show.
class FirmwareProgress {
public:
    FirmwareProgress(IWindowOps& ops, const FirmwareJob& job)
        : m_ops(ops), m_ui(job.which == Component::Ui), m_a(job.allowance), m_base(job.base),
          m_u(m_ui ? job.allowance / 8 : job.allowance / 5)
    {
    }
    void AfterWakeUp() { if (m_ui) Set(2 * m_u); }
    void AfterOpen() { if (!m_ui) Set(m_base); }
    void AfterSyn() { Set(m_ui ? 3 * m_u : m_base + m_u); }
    void AfterSynAnswer() { Set(m_ui ? 4 * m_u : m_base + 2 * m_u); }
    void AfterCommand() { Set(m_ui ? 5 * m_u : m_base + 3 * m_u); }
    void BeforeRdy() { if (m_ui) Set(6 * m_u); }
    void CountAttempt() { Set(m_ui ? 7 * m_u : m_base + 4 * m_u); }
    void CountAcked() { Set(m_base + m_a); }
    void PacketAcked(uint32_t i) { Set(m_base + m_a + i); }

private:
    void Set(uint32_t pos) { m_ops.SetProgressPos(static_cast<int>(pos)); }
    IWindowOps& m_ops;
    bool m_ui;
    uint32_t m_a, m_base, m_u;
};

// Sends the same frame again after every answer but ACK; false on silence or when the retries run out.
bool SendUntilAck(CSerialPort& port, Retries& retries, uint32_t timeoutMs, const std::function<void()>& send)
{
    for (;;) {
        send();
        uint8_t b = 0;
        if (!port.ReadByteTimeout(timeoutMs, &b))
            return false;
        if (b == ACK) {
            retries.Reset();
            return true;
        }
        if (retries.Fail())
            return false;
    }
}

// Every write exchange ends with "END"; the port is left as it is.
TransferResult FinalEnd(CSerialPort& port, uint32_t timeoutMs)
{
    port.Purge();
    SendWord(port, "END");
    uint8_t b = 0;
    if (port.ReadByteTimeout(timeoutMs, &b) && b == ACK)
        return TransferResult::EndAcked;
    return TransferResult::EndNotAcked;
}

}  // namespace

TransferResult SendFirmware(CPellanDlg* dlg, const FirmwareJob& job)
{
    const ComponentTraits& tr = Traits(job.which);
    CSerialPort& port = dlg->m_serialPort;
    CImageFile& file = dlg->m_imageFile;
    FirmwareProgress progress(dlg->Ops(), job);
    const uint32_t n = job.packets;

    char tag[3];
    std::unique_ptr<uint8_t[]> block;
    if (job.which == Component::Ui) {
        std::memcpy(tag, job.uiTag, 3);
    } else {
        if (!ReadTail(file, job.dataStart + static_cast<int64_t>(job.size) - 7, tag))
            return TransferResult::FileIncorrect;
        // The whole data area goes into memory before the device is woken.
        size_t bytes = size_t{n} * FW_PACKET;
        block = AllocateBlock(bytes);
        if (!block)
            return TransferResult::Aborted;
        std::memset(block.get(), ' ', bytes);
        if (file.Seek(job.dataStart, CImageFile::From::Begin) == job.dataStart)
            file.Read(block.get(), bytes);
    }

    if (port.FindPort(ANNOUNCE_BYTE, ANNOUNCE_BAUD, DOWNLOAD_SCAN_ATTEMPTS) != SP_OK)
        return TransferResult::Aborted;
    progress.AfterWakeUp();
    port.Open(port.m_szPortName, LINK_BAUD);
    progress.AfterOpen();
    SendWord(port, "SYN");
    progress.AfterSyn();
    if (ReadWord(port, TO_SYN_ECHO, "SYN") != WordResult::Match)
        return TransferResult::Aborted;
    progress.AfterSynAnswer();
    port.Purge();

    if (std::memcmp(tag, tr.tag, 3) == 0) {
        SendWord(port, tr.command);
        if (job.which == Component::Gps)
            SendWord(port, "DSW");
        uint8_t got[3];
        WordResult answer = ReadWord(port, TO_BEGIN_ANSWER, tr.answer, got);
        if (answer == WordResult::Wrong && job.which == Component::Gps && std::memcmp(got, "M0A", 3) == 0)
            answer = WordResult::Match;
        if (answer == WordResult::Silence)
            return TransferResult::Aborted;
        if (answer == WordResult::Wrong) {
            port.WriteByte(NAK);
            return TransferResult::Aborted;
        }
        port.WriteByte(ACK);
    } else if (job.which != Component::Gps) {
        return TransferResult::Aborted;
    }
    // A GPS component with another tag sends no command and waits for "RDY" all the same.
    progress.AfterCommand();

    progress.BeforeRdy();
    if (ReadWord(port, TO_RDY_FIRMWARE, "RDY") != WordResult::Match)
        return TransferResult::Aborted;

    Retries retries;
    const uint8_t count[4] = {0, 0, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>((n >> 8) & 0xFF)};
    if (!EchoedFrame(port, retries, {count, sizeof count, false, TO_COUNT_ECHO, n <= 0xFFFF},
                     [&] { progress.CountAttempt(); }))
        return TransferResult::Aborted;
    progress.CountAcked();

    uint8_t release = 0;
    if (!port.ReadByteTimeout(TO_RELEASE, &release) || release == NAK)
        return TransferResult::Aborted;
    port.Purge();
    retries.Reset();

    std::array<uint8_t, FW_PACKET + 1> frame;
    for (uint32_t i = 0; i < n; ++i) {
        if (job.which == Component::Ui)
            frame.fill(' ');
        const uint8_t number[2] = {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((i >> 8) & 0xFF)};
        if (!SendUntilAck(port, retries, TO_PACKET_NUMBER_ACK,
                          [&] { WriteFrameBytewise(port, number, sizeof number); }))
            return TransferResult::Aborted;

        if (job.which == Component::Ui) {
            // The data area lies inside the file (checked by the worker); a short read keeps spaces.
            int64_t at = job.dataStart + int64_t{i} * FW_PACKET;
            if (file.Seek(at, CImageFile::From::Begin) == at)
                file.Read(frame.data(), FW_PACKET);
        } else {
            std::memcpy(frame.data(), block.get() + size_t{i} * FW_PACKET, FW_PACKET);
        }
        frame[FW_PACKET] = Checksum(frame.data(), FW_PACKET);

        if (!SendUntilAck(port, retries, TO_PACKET_ACK,
                          [&] { port.WriteBytes(frame.data(), static_cast<uint32_t>(frame.size())); }))
            return TransferResult::Aborted;
        progress.PacketAcked(i);
    }

    TransferResult result = FinalEnd(port, TO_END_ACK);
    port.Close();
    NotifySent(dlg, tr.name);
    return result;
}

TransferResult SendSoundData(CPellanDlg* dlg, int64_t dataStart, uint32_t soundLength)
{
    CSerialPort& port = dlg->m_serialPort;
    CImageFile& file = dlg->m_imageFile;
    IWindowOps& ops = dlg->Ops();

    dlg->SetDownloadStatus("Sound data");
    const uint32_t n = soundLength / SOUND_PACKET;
    const uint8_t a = ProgressAllowance(n);
    const uint32_t u = a / 8;
    auto pos = [&](uint32_t p) { ops.SetProgressPos(static_cast<int>(p)); };
    ops.SetProgressRange(0, static_cast<uint16_t>(a + n + 10));
    pos(u);

    char tag[3];
    if (!ReadTail(file, dataStart + soundLength, tag))
        return TransferResult::FileIncorrect;
    file.Seek(dataStart, CImageFile::From::Begin);
    pos(2 * u);
    port.Purge();
    if (std::memcmp(tag, "SDB", 3) != 0)
        return TransferResult::Aborted;
    pos(3 * u);
    pos(4 * u);

    if (port.FindPort(ANNOUNCE_BYTE, ANNOUNCE_BAUD, DOWNLOAD_SCAN_ATTEMPTS) != SP_OK)
        return TransferResult::Aborted;
    port.Open(port.m_szPortName, LINK_BAUD);
    if (!Handshake(port, TO_SYN_ECHO_SLOW))
        return TransferResult::Aborted;
    port.Purge();
    SendWord(port, "VWU");
    pos(6 * u);
    if (ReadWord(port, TO_VWU_SYN, "SYN") != WordResult::Match)
        return TransferResult::Aborted;
    port.Purge();
    SendWord(port, "SYN");
    if (ReadWord(port, TO_RDY_SOUND, "RDY") != WordResult::Match)
        return TransferResult::Aborted;
    pos(7 * u);
    port.Purge();

    Retries retries;
    const uint8_t count[2] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>((n >> 8) & 0xFF)};
    if (!EchoedFrame(port, retries, {count, sizeof count, true, TO_COUNT_ECHO_SOUND, n <= 0xFFFF}))
        return TransferResult::Aborted;
    pos(a);
    uint8_t release = 0;
    if (!port.ReadByteTimeout(TO_RELEASE_SOUND, &release) || release == NAK)
        return TransferResult::Aborted;
    port.Purge();
    retries.Reset();

    std::array<uint8_t, SOUND_PACKET + 1> frame;
    for (uint32_t j = 0; j < n; ++j) {
        for (;;) {
            // Read, scrambled and summed anew on every attempt.
            frame.fill(0xFF);
            int64_t at = dataStart + int64_t{j} * SOUND_PACKET;
            if (file.Seek(at, CImageFile::From::Begin) == at)
                file.Read(frame.data(), SOUND_PACKET);
            ScrambleSoundBytes(frame.data(), SOUND_PACKET);
            frame[SOUND_PACKET] = Checksum(frame.data(), SOUND_PACKET);
            port.WriteBytes(frame.data(), static_cast<uint32_t>(frame.size()));
            uint8_t b = 0;
            if (!port.ReadByteTimeout(TO_SOUND_PACKET_ACK, &b))
                return TransferResult::Aborted;
            if (b == ACK) {
                retries.Reset();
                pos(a + j);
                break;
            }
            if (retries.Fail())
                return TransferResult::Aborted;
            pos(j == 0 ? a : a + j - 1);
        }
    }

    // The port stays open; the worker closes it at the end of the run.
    TransferResult result = FinalEnd(port, TO_END_ACK_SLOW);
    NotifySent(dlg, "Sound data");
    return result;
}
