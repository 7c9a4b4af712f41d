// Writing one firmware component (UI, DSP, GPS) or the sound data.
#include <array>

#include "download/TransferCommon.h"
#include "image/ImageFormat.h"
#include "image/Scramble.h"

using namespace dl;

namespace {

constexpr uint8_t SPACE_FILL = 0x20;  // what firmware packets hold where the image has no bytes
constexpr uint8_t SOUND_FILL = 0xFF;

struct ComponentTraits {
    const char* name;     // status line and observer
    const char* tag;      // required tag after "DRSW"
    const char* command;  // begin command
    const char* answer;   // accepted answer
};

const ComponentTraits& Traits(Component c)
{
    static const ComponentTraits ui{NAME_UI, UI_TAG, W_UWS, W_REN};
    static const ComponentTraits dsp{NAME_DSP, DSP_TAG, W_DSW, W_M0A};
    static const ComponentTraits gps{NAME_GPS, GPS_TAG, W_FSW, W_M0AT};
    return c == Component::Ui ? ui : c == Component::Dsp ? dsp : gps;
}

// Reads the 7 bytes that end a component (or the sound data); true when they begin with "DRSW".
bool ReadTail(const TransferContext& ctx, int64_t at, char tag[TAG_SIZE])
{
    uint8_t tail[COMPONENT_TAIL_SIZE] = {};
    if (!ctx.ReadAt(at, tail, sizeof tail) || std::memcmp(tail, COMPONENT_MAGIC, MAGIC_SIZE) != 0)
        return false;
    std::memcpy(tag, tail + MAGIC_SIZE, TAG_SIZE);
    return true;
}

// The progress moments of one firmware transfer; UI and DSP/GPS differ in which they show.
class FirmwareProgress : public IOpeningSteps {
public:
    FirmwareProgress(TransferContext& ctx, const FirmwareJob& job)
        : m_ctx(ctx), m_ui(job.which == Component::Ui), m_a(job.allowance), m_base(job.base),
          m_u(m_ui ? job.allowance / 8 : job.allowance / 5)
    {
    }
    void AfterWakeUp() override { if (m_ui) Set(2 * m_u); }
    void AfterOpen() override { if (!m_ui) Set(m_base); }
    void AfterSyn() override { Set(m_ui ? 3 * m_u : m_base + m_u); }
    void AfterSynEcho() override { Set(m_ui ? 4 * m_u : m_base + 2 * m_u); }
    void AfterCommand() { Set(m_ui ? 5 * m_u : m_base + 3 * m_u); }
    void BeforeRdy() { if (m_ui) Set(6 * m_u); }
    void CountAttempt() { Set(m_ui ? 7 * m_u : m_base + 4 * m_u); }
    void CountAcked() { Set(m_base + m_a); }
    void PacketAcked(uint32_t i) { Set(m_base + m_a + i); }

private:
    void Set(uint32_t pos) { m_ctx.Pos(pos); }
    TransferContext& m_ctx;
    bool m_ui;
    uint32_t m_a, m_base, m_u;
};

std::string WordText(const uint8_t* word) { return std::string(reinterpret_cast<const char*>(word), WORD_LEN); }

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
    SendWord(port, W_END);
    uint8_t b = 0;
    if (port.ReadByteTimeout(timeoutMs, &b) && b == ACK)
        return TransferResult::EndAcked;
    return TransferResult::EndNotAcked;
}

}  // namespace

TransferResult SendFirmware(TransferContext& ctx, const FirmwareJob& job)
{
    const ComponentTraits& tr = Traits(job.which);
    CSerialPort& port = ctx.port;
    FirmwareProgress progress(ctx, job);
    const uint32_t n = job.packets;
    if (ctx.Stopped())
        return TransferResult::Aborted;

    char tag[TAG_SIZE];
    std::unique_ptr<uint8_t[]> block;
    if (job.which == Component::Ui) {
        std::memcpy(tag, job.uiTag, TAG_SIZE);
    } else {
        if (!ReadTail(ctx, job.dataStart + static_cast<int64_t>(job.size) - static_cast<int64_t>(COMPONENT_TAIL_SIZE), tag))
            return TransferResult::FileIncorrect;
        // The whole data area goes into memory before the device is woken.
        size_t bytes = size_t{n} * FW_PACKET;
        block = AllocateBlock(bytes, ctx.options.blockLimit);
        if (!block)
            return ctx.Abort("no memory for the component's data");
        std::memset(block.get(), SPACE_FILL, bytes);
        if (job.dataStart >= 0)
            ctx.image.ReadAt(static_cast<uint64_t>(job.dataStart), block.get(), bytes);
    }

    if (const Opening o = OpenExchange(port, DOWNLOAD_SCAN_ATTEMPTS, TO_SYN_ECHO, WakeRule::Required, &progress);
        o != Opening::Ok)
        return ctx.Abort(OpeningFailure(o, TO_SYN_ECHO));
    port.Purge();

    if (std::memcmp(tag, tr.tag, TAG_SIZE) == 0) {
        SendWord(port, tr.command);
        if (job.which == Component::Gps)
            SendWord(port, W_DSW);
        uint8_t got[WORD_LEN];
        WordResult answer = ReadWord(port, TO_BEGIN_ANSWER, tr.answer, got);
        if (answer == WordResult::Wrong && job.which == Component::Gps && std::memcmp(got, W_M0A, WORD_LEN) == 0)
            answer = WordResult::Match;
        if (answer == WordResult::Silence)
            return ctx.Abort(std::string("no answer to ") + tr.command + " " + Within(TO_BEGIN_ANSWER));
        if (answer == WordResult::Wrong) {
            port.WriteByte(NAK);
            return ctx.Abort(std::string("wrong answer '") + WordText(got) + "' to " + tr.command);
        }
        port.WriteByte(ACK);
    } else if (job.which != Component::Gps) {
        return ctx.Abort(std::string("the image's tag is not ") + tr.tag);
    }
    // A GPS component with another tag sends no command and waits for "RDY" all the same.
    progress.AfterCommand();

    progress.BeforeRdy();
    if (ReadWord(port, TO_RDY_FIRMWARE, W_RDY) != WordResult::Match)
        return ctx.Abort("no RDY " + Within(TO_RDY_FIRMWARE));

    Retries retries;
    // The count travels in the last two of four bytes.
    uint8_t count[4] = {0, 0, 0, 0};
    PutLE16(count + 2, n);
    if (!EchoedFrame(port, retries, {count, sizeof count, false, TO_COUNT_ECHO, n <= MAX_COUNT16},
                     [&] { progress.CountAttempt(); }))
        return ctx.Abort("the packet count was not echoed right in five tries");
    progress.CountAcked();

    uint8_t release = 0;
    if (!port.ReadByteTimeout(TO_RELEASE, &release) || release == NAK)
        return ctx.Abort(release == NAK ? "NAK after the count" : "nothing after the count " + Within(TO_RELEASE));
    port.Purge();
    retries.Reset();

    std::array<uint8_t, FW_PACKET + 1> frame;
    for (uint32_t i = 0; i < n; ++i) {
        if (ctx.Stopped())
            return TransferResult::Aborted;
        if (job.which == Component::Ui)
            frame.fill(SPACE_FILL);
        uint8_t number[2];
        PutLE16(number, i);
        if (!SendUntilAck(port, retries, TO_PACKET_NUMBER_ACK,
                          [&] { WriteFrameBytewise(port, number, sizeof number); }))
            return ctx.Abort(Refusal(retries, "the number of packet " + std::to_string(i), TO_PACKET_NUMBER_ACK));

        if (job.which == Component::Ui) {
            // The data area lies inside the image (checked before the run); a short read keeps spaces.
            ctx.ReadAt(job.dataStart + int64_t{i} * FW_PACKET, frame.data(), FW_PACKET);
        } else {
            std::memcpy(frame.data(), block.get() + size_t{i} * FW_PACKET, FW_PACKET);
        }
        frame[FW_PACKET] = Checksum(frame.data(), FW_PACKET);

        if (!SendUntilAck(port, retries, TO_PACKET_ACK,
                          [&] { port.WriteBytes(frame.data(), static_cast<uint32_t>(frame.size())); }))
            return ctx.Abort(Refusal(retries, "packet " + std::to_string(i), TO_PACKET_ACK));
        ctx.session.PacketAcked(i, FW_PACKET);
        progress.PacketAcked(i);
    }

    TransferResult result = FinalEnd(port, TO_END_ACK);
    port.Close();
    ctx.Sent(tr.name);
    return result;
}

TransferResult SendSoundData(TransferContext& ctx, int64_t dataStart, uint32_t soundLength)
{
    CSerialPort& port = ctx.port;

    if (ctx.Stopped())
        return TransferResult::Aborted;
    ctx.sink.Status(NAME_SOUND);
    const uint32_t n = soundLength / SOUND_PACKET;
    const uint8_t a = ProgressAllowance(n);
    const uint32_t u = a / 8;
    ctx.sink.ProgressRange(0, static_cast<uint16_t>(a + n + 10));
    ctx.Pos(u);

    char tag[TAG_SIZE];
    if (!ReadTail(ctx, dataStart + soundLength, tag))
        return TransferResult::FileIncorrect;
    ctx.Pos(2 * u);
    port.Purge();
    if (std::memcmp(tag, SOUND_TAG, TAG_SIZE) != 0)
        return ctx.Abort(std::string("the image's sound tag is not ") + SOUND_TAG);
    ctx.Pos(3 * u);
    ctx.Pos(4 * u);

    if (const Opening o = OpenExchange(port, DOWNLOAD_SCAN_ATTEMPTS, TO_SYN_ECHO_SLOW); o != Opening::Ok)
        return ctx.Abort(OpeningFailure(o, TO_SYN_ECHO_SLOW));
    port.Purge();
    SendWord(port, W_VWU);
    ctx.Pos(6 * u);
    if (ReadWord(port, TO_VWU_SYN, W_SYN) != WordResult::Match)
        return ctx.Abort(std::string("no SYN after ") + W_VWU + " " + Within(TO_VWU_SYN));
    port.Purge();
    SendWord(port, W_SYN);
    if (ReadWord(port, TO_RDY_SOUND, W_RDY) != WordResult::Match)
        return ctx.Abort("no RDY " + Within(TO_RDY_SOUND));
    ctx.Pos(7 * u);
    port.Purge();

    Retries retries;
    uint8_t count[2];
    PutLE16(count, n);
    if (!EchoedFrame(port, retries, {count, sizeof count, true, TO_COUNT_ECHO_SOUND, n <= MAX_COUNT16}))
        return ctx.Abort("the packet count was not echoed right in five tries");
    ctx.Pos(a);
    uint8_t release = 0;
    if (!port.ReadByteTimeout(TO_RELEASE_SOUND, &release) || release == NAK)
        return ctx.Abort(release == NAK ? "NAK after the count"
                                        : "nothing after the count " + Within(TO_RELEASE_SOUND));
    port.Purge();
    retries.Reset();

    std::array<uint8_t, SOUND_PACKET + 1> frame;
    for (uint32_t j = 0; j < n; ++j) {
        for (;;) {
            if (ctx.Stopped())
                return TransferResult::Aborted;
            // Read, scrambled and summed anew on every attempt.
            frame.fill(SOUND_FILL);
            ctx.ReadAt(dataStart + int64_t{j} * SOUND_PACKET, frame.data(), SOUND_PACKET);
            ScrambleSoundBytes(frame.data(), SOUND_PACKET);
            frame[SOUND_PACKET] = Checksum(frame.data(), SOUND_PACKET);
            port.WriteBytes(frame.data(), static_cast<uint32_t>(frame.size()));
            uint8_t b = 0;
            if (!port.ReadByteTimeout(TO_SOUND_PACKET_ACK, &b))
                return ctx.Abort("no answer to packet " + std::to_string(j) + " " + Within(TO_SOUND_PACKET_ACK));
            if (b == ACK) {
                retries.Reset();
                ctx.session.PacketAcked(j, SOUND_PACKET);
                ctx.Pos(a + j);
                break;
            }
            if (retries.Fail())
                return ctx.Abort("packet " + std::to_string(j) + " refused five times");
            ctx.Pos(j == 0 ? a : a + j - 1);
        }
    }

    // The port stays open; the session closes it at the end of the run.
    TransferResult result = FinalEnd(port, TO_END_ACK_SLOW);
    ctx.Sent(NAME_SOUND);
    return result;
}
