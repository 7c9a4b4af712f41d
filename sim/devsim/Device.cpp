#include "sim/devsim/Device.h"

#include "image/Scramble.h"
#include "link/Link.h"
#include "serial/SerialLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostra::sim {

namespace {

using std::chrono::milliseconds;

// A dialogue the tool has left without closing the port ends after this much silence.
constexpr milliseconds DIALOGUE_SILENCE{5000};
// After the wake-up the tool reopens the port and sends "SYN" at once.
constexpr milliseconds WOKEN_WAIT{1000};
constexpr milliseconds STRAY_DELAY{5};
// A woken device whose port stays closed this long was left without a handshake.
constexpr milliseconds ABANDONED{300};
// The tool sets its speed right after opening; these give it time to do so.
constexpr milliseconds OPEN_SETTLE{2};
constexpr milliseconds RESCAN_SETTLE{20};
// How often a line whose opens are not watched is looked at for a change of speed (no event tells),
// and how long it must stay at the announcement speed after a wake-up, without a change seen, for
// the tool to be taken as looking for the device again (longer than its close and reopen).
constexpr milliseconds SPEED_POLL{1};
constexpr milliseconds HELD_RESCAN_SETTLE{150};
constexpr uint8_t CLEAR_TICK = 0x2E;
// A version word: the version in bits 0-9, the model code above it.
constexpr unsigned VERSION_BITS = 0x3FF;
constexpr unsigned MODEL_BITS = 0x3F;
constexpr unsigned MODEL_SHIFT = 10;
constexpr uint8_t RELEASE_BYTE = wire::ACK;
// Payload sizes without the checksum: ReceivePackets reads one byte more for each packet, so a
// firmware frame takes 513 bytes.
constexpr size_t FIRMWARE_PACKET = 512;
constexpr size_t SOUND_PACKET = 1024;
constexpr size_t DB_PACKET = 128;

std::string Hex(uint8_t b)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// Checksum of a packet's payload; an empty range gives 0.
uint8_t Xor(const uint8_t* p, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x ^= p[i];
    return x;
}

// The tool's time-out for the answer to a command, plus the longest its line may still listen after
// it (a low-level read of the word that began just before the time-out ran out), plus a margin.
milliseconds LateBy(const std::string& command)
{
    constexpr uint32_t LATE_MARGIN_MS = 20;
    uint32_t timeout = wire::TO_DAT;
    if (command == wire::W_SYN)
        timeout = wire::TO_SYN_ECHO_SLOW;  // the longest of its echo's time-outs
    else if (const DevicePiece* queried = PieceQueriedBy(command))
        timeout = queried->queryTimeoutMs;
    else if (const DevicePiece* begun = PieceBegunBy(command))
        timeout = begun->answerTimeoutMs;
    return milliseconds(timeout + serial::READ_TOTAL_MULTIPLIER_MS * wire::WORD_LEN + serial::READ_TOTAL_CONSTANT_MS +
                        LATE_MARGIN_MS);
}

// Every word that opens a dialogue after the handshake: "SYN" again, each piece's query and begin
// command, and "END".
std::vector<const char*> CommandWords()
{
    std::vector<const char*> words{wire::W_SYN};
    for (const DevicePiece& p : DevicePieces())
        words.push_back(p.query);
    for (const DevicePiece& p : DevicePieces())
        words.push_back(p.begin);
    words.push_back(wire::W_END);
    return words;
}

}  // namespace

Trace::~Trace()
{
    if (file_)
        std::fclose(file_);
}

bool Trace::Open(const std::string& path, std::string& err)
{
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        err = "cannot write the trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Trace::Write(const std::string& text)
{
    // Without an open file tracing is simply off, so callers need no check of their own.
    if (!file_)
        return;
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    // Flushed line by line, so that another process can follow the trace and an abrupt end loses
    // nothing already written.
    std::fflush(file_);
}

Device::Device(const Options& opts, Line& line, Trace& trace)
    : opts_(opts), line_(line), trace_(trace), model_(opts.model), versions_(opts.versions),
      commandWords_(CommandWords())
{
}

// Returns 0 after Quit and 3 after Vanish. The other exceptions caught here only choose the next
// phase.
int Device::Run()
{
    Phase phase = Phase::Idle;
    for (;;) {
        try {
            switch (phase) {
            case Phase::Idle:
                phase = Idle();
                break;
            case Phase::Woken:
                phase = Woken();
                break;
            case Phase::Command:
                // Set before the call: a plain return then leads to Idle, while a throw lets the
                // handler below choose another phase.
                phase = Phase::Idle;
                Command();
                break;
            case Phase::Unplugged:
                phase = Phase::Idle;
                Unplugged();
                break;
            }
        } catch (const GoIdle&) {
            phase = Phase::Idle;
        } catch (const NewHandshake&) {
            // ReadWord has already consumed the "SYN", so Woken is skipped and Command answers it
            // at once.
            phase = Phase::Command;
        } catch (const NewWakeUp&) {
            trace_.Write("wake");
            phase = Phase::Woken;
        } catch (const Unplug&) {
            phase = Phase::Unplugged;
        } catch (const Quit&) {
            trace_.Write("quit");
            return 0;
        } catch (const Vanish&) {
            trace_.Write("vanish");
            return 3;
        }
    }
}

// The wait loops call this on each turn, so a request breaks off whatever phase is running. Quit
// is tested first and wins when both are pending.
void Device::CheckSignals()
{
    if (line_.QuitRequested())
        throw Quit{};
    if (line_.TakeUnplugToggle())
        throw Unplug{};
}

Device::Phase Device::Idle()
{
    trace_.Write("idle");
    int wakeBytes = 0;
    auto next = Clock::now();
    for (;;) {
        CheckSignals();
        while (line_.HasInput()) {
            RxByte b = line_.Take();
            if (b.value != wire::WAKE_BYTE) {
                wakeBytes = 0;
                continue;
            }
            if (++wakeBytes == 3) {
                // Pulled as the tool comes back to read what it wrote.
                if (vanishArmed_)
                    throw Vanish{};
                wakeAt_ = b.at;
                trace_.Write("wake");
                return Phase::Woken;
            }
        }
        auto now = Clock::now();
        if (!opts_.announce) {
            line_.Wait(now + std::chrono::hours(1));
            continue;
        }
        if (now >= next) {
            // Bytes sent while the port is closed wait there for the tool's next open. Right after an
            // open the tool is still setting its speed.
            line_.Refresh();
            unsigned baud = line_.ToolBaud();
            bool listening = baud == wire::ANNOUNCE_BAUD;
            if (line_.TracksOpens()) {
                const bool settled = now - line_.LastOpenTime() >= OPEN_SETTLE;
                // Strict: a real line carries the announcement only at its own speed, open or not.
                listening = opts_.strictSpeed ? listening && (!line_.ToolHasPort() || settled)
                                              : !line_.ToolHasPort() || (listening && settled);
            }
            if (listening)
                line_.SendUnpaced(wire::ANNOUNCE_BYTE);
            next += milliseconds(opts_.announceMs);
            if (next <= now)
                next = now + milliseconds(opts_.announceMs);
        }
        line_.Wait(next);
    }
}

Device::Phase Device::Woken()
{
    auto deadline = Clock::now() + WOKEN_WAIT;
    std::string window;
    Clock::time_point atAnnounceSince{};
    bool atAnnounce = false;
    bool leftAnnounce = false;
    for (;;) {
        CheckSignals();
        while (line_.HasInput()) {
            RxByte b = line_.Take();
            if (b.value == wire::WAKE_BYTE) {  // the rest of a repeated wake-up
                window.clear();
                continue;
            }
            window.push_back(char(b.value));
            if (window.size() > 3)
                window.erase(0, 1);
            if (window != "SYN")
                continue;
            // A device woken at link speed cannot make sense of bytes sent at another.
            if (unsigned baud = line_.ToolBaud(); baud != wire::LINK_BAUD) {
                trace_.Write("ignored SYN at " + std::to_string(baud) + " baud");
                window.clear();
                continue;
            }
            if (opts_.strayByte && !strayDone_) {
                // The tool's last open is the one at link speed: "SYN" follows it.
                line_.WaitUntil(line_.LastOpenTime() + STRAY_DELAY);
                uint8_t zero = 0;
                line_.Send(&zero, 1, Clock::now());
                trace_.Write("stray");
                strayDone_ = true;
            }
            sessionCloses_ = b.closes;
            lastCloses_ = b.closes;
            lastDone_ = b.done;
            return Phase::Command;
        }
        auto now = Clock::now();
        // The tool gave up without a handshake: it let the port go (it reopens at once after a
        // wake-up), or it opened it again at the announcement speed to look for the device.
        bool released = line_.TracksOpens() && !line_.ToolHasPort();
        if (released && now - line_.LastCloseTime() >= ABANDONED) {
            trace_.Write("port closed");
            return Phase::Idle;
        }
        bool reopened = line_.TracksOpens() && line_.ToolHasPort() && line_.LastOpenTime() >= wakeAt_;
        bool settled = now - line_.LastOpenTime() >= RESCAN_SETTLE;
        if (reopened && settled && line_.ToolBaud() == wire::ANNOUNCE_BAUD) {
            trace_.Write("port reopened at 4800 baud");
            return Phase::Idle;
        }
        if (!line_.TracksOpens()) {
            // Only the speed tells: back at 4800 baud after leaving it (or held there well past a
            // close and reopen), the tool is looking for the device again.
            if (line_.ToolBaud() != wire::ANNOUNCE_BAUD) {
                leftAnnounce = true;
                atAnnounce = false;
            } else {
                if (!atAnnounce)
                    atAnnounceSince = now;
                atAnnounce = true;
                if (leftAnnounce || now - atAnnounceSince >= HELD_RESCAN_SETTLE) {
                    trace_.Write("port at 4800 baud again");
                    return Phase::Idle;
                }
            }
        }
        if (now >= deadline) {
            trace_.Write("timeout");
            return Phase::Idle;
        }
        auto until = deadline;
        if (!line_.TracksOpens())
            until = std::min(until, now + SPEED_POLL);
        if (released)
            until = std::min(until, line_.LastCloseTime() + ABANDONED);
        if (reopened && !settled)
            until = std::min(until, line_.LastOpenTime() + RESCAN_SETTLE);
        line_.Wait(until);
    }
}

// Swallows input until the toggle comes a second time. CheckSignals cannot be used here, since it
// would take that toggle for another unplugging.
void Device::Unplugged()
{
    trace_.Write("unplugged");
    for (;;) {
        line_.DiscardInput();
        if (line_.QuitRequested())
            throw Quit{};
        if (line_.TakeUnplugToggle()) {
            trace_.Write("plugged");
            // Drops what arrived since the discard at the top of the loop, so Idle does not see
            // bytes sent to an unplugged device.
            line_.DiscardInput();
            return;
        }
        line_.Wait(Clock::now() + std::chrono::hours(1));
    }
}

uint8_t Device::Rx()
{
    auto deadline = Clock::now() + DIALOGUE_SILENCE;
    for (;;) {
        CheckSignals();
        // What the tool sent before closing the port is still taken.
        if (line_.HasInput()) {
            RxByte b = line_.Take();
            lastDone_ = b.done;
            lastAt_ = b.at;
            lastCloses_ = b.closes;
            if (opts_.strictSpeed && b.baud != wire::LINK_BAUD) {
                trace_.Write("refused byte at " + std::to_string(b.baud) + " baud");
                throw GoIdle{};
            }
            const bool pastBytes = opts_.silentAfterBytes >= 0 && ++dialogueBytes_ > opts_.silentAfterBytes;
            if ((pastBytes || silentForGood_) && !muted_) {
                muted_ = true;
                struct Unmute {
                    bool& flag;
                    ~Unmute() { flag = false; }
                } unmute{muted_};
                Mute("silent");
            }
            return b.value;
        }
        if (line_.Closes() > sessionCloses_) {
            trace_.Write("port closed");
            throw GoIdle{};
        }
        if (Clock::now() >= deadline) {
            trace_.Write("timeout");
            throw GoIdle{};
        }
        line_.Wait(deadline);
    }
}

// Reads the first byte after a packet boundary. The faults strike here and not at the acceptance,
// so the tool has had its ACK for the last packet and has begun to send again. A negative option
// means off; 0 strikes at the very first byte of the transfer.
uint8_t Device::RxAfterPackets()
{
    uint8_t b = Rx();
    if (opts_.vanishAfter >= 0 && accepted_ >= opts_.vanishAfter)
        throw Vanish{};
    if (opts_.silentAfter >= 0 && accepted_ >= opts_.silentAfter)
        Mute("silent");
    return b;
}

// Reads raw bytes: a wake-up or "SYN" inside a frame is taken as data, unlike in ReadWord. Only
// the first byte can trigger the faults tied to accepted packets.
void Device::RxFrame(uint8_t* buf, size_t len, bool afterPackets)
{
    for (size_t i = 0; i < len; ++i)
        buf[i] = (i == 0 && afterPackets) ? RxAfterPackets() : Rx();
}

std::string Device::ReadWord(const std::vector<const char*>& expected, bool afterPackets)
{
    std::string w;
    for (bool first = true;; first = false) {
        w.push_back(char(first && afterPackets ? RxAfterPackets() : Rx()));
        if (w.size() < 3)
            continue;
        if (w == "\xFE\xFE\xFE") {
            wakeAt_ = lastAt_;
            throw NewWakeUp{};
        }
        if (line_.ToolBaud() == wire::LINK_BAUD) {
            for (const char* e : expected)
                if (w == e)
                    return w;
            if (w == "SYN") {
                sessionCloses_ = lastCloses_;
                throw NewHandshake{};
            }
        }
        trace_.Write("junk " + Hex(uint8_t(w[0])));
        w.erase(0, 1);
    }
}

// Never returns: it reads and ignores input until Rx throws. Code after a call to it does not run.
void Device::Mute(const char* why)
{
    trace_.Write(why);
    for (;;)
        Rx();
}

void Device::Send(const uint8_t* data, size_t len) { line_.Send(data, len, lastDone_); }

void Device::Send(std::initializer_list<uint8_t> bytes) { Send(bytes.begin(), bytes.size()); }

// A null command matches nothing. Unlike the counted faults, a match here is not used up.
bool Device::WrongWord(const char* command) const
{
    return command && std::find(opts_.wrongWord.begin(), opts_.wrongWord.end(), command) != opts_.wrongWord.end();
}

// The command only selects the faults to apply; callers pass null for a word that is to go out
// unchanged.
void Device::SendWord(const char* word, const char* command)
{
    uint8_t w[3] = {uint8_t(word[0]), uint8_t(word[1]), uint8_t(word[2])};
    if (WrongWord(command)) {
        // Spoils the last letter only: "DAT" goes out as "DAX".
        w[2] = 'X';
        trace_.Write("wrong-word " + std::string(w, w + 3));
    }
    if (command && TakeFault(opts_.lateAnswer, command)) {
        trace_.Write("late " + std::string(w, w + 3));
        line_.Send(w, 3, lastDone_ + LateBy(command));
        return;
    }
    Send(w, 3);
}

// Tells whether a fault applies now and uses it up. A count of 2 fires twice and is then passed
// over as 0; a negative count is never lowered and fires each time.
bool Device::TakeFault(std::vector<CountedFault>& faults, const std::string& what, uint32_t index)
{
    for (auto& f : faults) {
        if (f.what != what || f.index != index || f.count == 0)
            continue;
        if (f.count > 0)
            --f.count;
        return true;
    }
    return false;
}

void Device::Command()
{
    trace_.Write("cmd SYN");
    SendWord("SYN", "SYN");
    for (;;) {
        std::string w = ReadWord(commandWords_);
        trace_.Write("cmd " + w);
        if (w == "SYN") {  // the handshake again
            sessionCloses_ = lastCloses_;
            SendWord("SYN", "SYN");
            continue;
        }
        if (w == "END") {
            Send({wire::ACK});
            trace_.Write("end ok");
        } else if (const DevicePiece* queried = PieceQueriedBy(w)) {
            Query(*queried);
        } else if (const DevicePiece* begun = PieceBegunBy(w)) {
            if (begun->follower) {
                std::string second = ReadWord({begun->follower});
                trace_.Write("cmd " + second);
            }
            switch (begun->write) {
            case WriteDialogue::Firmware:
                FirmwareWrite(*begun);
                break;
            case WriteDialogue::Sound:
                SoundWrite(*begun);
                break;
            case WriteDialogue::Database:
                DatabaseWrite(*begun);
                break;
            }
        }
        return;
    }
}

void Device::Query(const DevicePiece& piece)
{
    const std::string word = piece.query;
    if (TakeFault(opts_.failQuery, word))
        Mute("silent");
    SendWord("DAT", word.c_str());
    uint8_t b = Rx();
    if (b != wire::ACK) {
        trace_.Write(b == wire::NAK ? "rx-nak" : "junk " + Hex(b));
        return;
    }
    std::vector<uint8_t> payload;
    auto word16 = [&](unsigned v) { payload = {uint8_t(v), uint8_t(v >> 8)}; };
    const uint32_t v = versions_[IndexOf(piece)];
    switch (piece.report) {
    case VersionReport::WithModel:
        word16((v & VERSION_BITS) | (model_ & MODEL_BITS) << MODEL_SHIFT);
        break;
    case VersionReport::Plain:
        word16(v & VERSION_BITS);
        break;
    case VersionReport::Word32:
        payload = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        break;
    case VersionReport::FirstByte:
        payload = {uint8_t(v), 0};
        break;
    }
    Send(payload.data(), payload.size());

    std::vector<uint8_t> echo(payload.size());
    RxFrame(echo.data(), echo.size(), false);
    bool ok = echo == payload;
    if (ok && TakeFault(opts_.wrongEcho, "payload")) {
        trace_.Write("wrong-echo payload");
        ok = false;
    }
    if (!ok) {
        Send({wire::NAK});
        trace_.Write("tx-nak");
        Mute("echo refused");
    }
    Send({wire::ACK});
    ReadWord({"END"});
    trace_.Write("cmd END");
    Send({wire::ACK});
    trace_.Write("end ok");
}

std::vector<uint8_t> Device::EchoExchange(size_t len, const char* echoName)
{
    std::vector<uint8_t> frame(len);
    int carried = -1;
    for (;;) {
        size_t from = 0;
        if (carried >= 0) {
            frame[0] = uint8_t(carried);
            from = 1;
            carried = -1;
        }
        RxFrame(frame.data() + from, len - from, false);
        std::vector<uint8_t> echo = frame;
        if (TakeFault(opts_.wrongEcho, echoName)) {
            echo[0] ^= 1;
            trace_.Write(std::string("wrong-echo ") + echoName);
        }
        Send(echo.data(), echo.size());
        uint8_t b = Rx();
        if (b == wire::ACK)
            return frame;
        if (b == wire::NAK) {
            trace_.Write("rx-nak");
            continue;
        }
        // Not a verdict: the tool sent the frame again; this is its first byte.
        trace_.Write("junk " + Hex(b));
        carried = b;
    }
}

void Device::ReceivePackets(uint32_t count, size_t payloadLen, bool numbered, std::vector<uint8_t>& data)
{
    accepted_ = 0;
    transferNakPacket_ = opts_.nakPacket;
    transferNakNumber_ = opts_.nakPacketNumber;
    std::vector<uint8_t> frame(payloadLen + 1);
    for (uint32_t i = 0; i < count; ++i) {
        while (numbered) {
            uint8_t number[2];
            RxFrame(number, 2, true);
            if (unsigned(number[0] | number[1] << 8) == i && !TakeFault(transferNakNumber_, "", i)) {
                Send({wire::ACK});
                break;
            }
            Send({wire::NAK});
            trace_.Write("tx-nak");
        }
        for (;;) {
            RxFrame(frame.data(), frame.size(), true);
            if (Xor(frame.data(), payloadLen) == frame[payloadLen] && !TakeFault(transferNakPacket_, "", i)) {
                data.insert(data.end(), frame.begin(), frame.end() - 1);
                ++accepted_;
                trace_.Write("packet " + std::to_string(i));
                if (opts_.packetAckMs > 0) {
                    line_.WaitUntil(Clock::now() + milliseconds(opts_.packetAckMs));
                    CheckSignals();
                }
                Send({wire::ACK});
                break;
            }
            Send({wire::NAK});
            trace_.Write("tx-nak");
        }
    }
}

void Device::FinishWrite(const char* command)
{
    if (TakeFault(opts_.endNak, command)) {
        Send({wire::NAK});
        trace_.Write("tx-nak");
        trace_.Write("end nak");
        return;
    }
    Send({wire::ACK});
    trace_.Write("end ok");
    silentForGood_ = silentForGood_ || opts_.silentAfterEnd == command;
    vanishArmed_ = vanishArmed_ || opts_.vanishAfterEnd == command;
}

void Device::FirmwareWrite(const DevicePiece& piece)
{
    const std::string command = piece.begin;
    SendWord(piece.answer, command.c_str());
    uint8_t b = Rx();
    if (b != wire::ACK) {
        trace_.Write(b == wire::NAK ? "rx-nak" : "junk " + Hex(b));
        return;
    }
    SendWord("RDY", nullptr);
    std::vector<uint8_t> count = EchoExchange(4, "count");
    uint32_t n = count[2] | count[3] << 8;
    Send({opts_.releaseNak ? wire::NAK : RELEASE_BYTE});

    std::vector<uint8_t> data;
    ReceivePackets(n, FIRMWARE_PACKET, true, data);
    ReadWord({"END"}, true);
    trace_.Write("cmd END");
    Store(StoreFileName(piece), data);
    if (data.size() >= 2) {
        // The data area begins with its version word.
        unsigned v = (data[0] | data[1] << 8) & VERSION_BITS;
        if (v != 0) {
            versions_[IndexOf(piece)] = v;
            trace_.Write(command + " version " + std::to_string(v));
        }
    }
    FinishWrite(command.c_str());
}

void Device::SoundWrite(const DevicePiece& piece)
{
    SendWord("SYN", piece.begin);
    ReadWord({"SYN"});
    trace_.Write("cmd SYN");
    SendWord("RDY", nullptr);
    std::vector<uint8_t> count = EchoExchange(2, "count");
    uint32_t n = count[0] | count[1] << 8;
    Send({opts_.releaseNak ? wire::NAK : RELEASE_BYTE});

    std::vector<uint8_t> data;
    ReceivePackets(n, SOUND_PACKET, false, data);
    ReadWord({"END"}, true);
    trace_.Write("cmd END");
    image::UnscrambleSoundBytes(data.data(), uint32_t(data.size()));
    Store(StoreFileName(piece), data);
    if (data.size() >= 12) {
        uint8_t tail[12];
        std::copy(data.end() - 12, data.end(), tail);
        image::ScrambleSoundBytes(tail, sizeof tail);
        versions_[IndexOf(piece)] = tail[0];
        trace_.Write(std::string(piece.begin) + " version " + std::to_string(tail[0]));
    }
    FinishWrite(piece.begin);
}

void Device::DatabaseWrite(const DevicePiece& piece)
{
    SendWord("RDY", piece.begin);
    std::vector<uint8_t> check = EchoExchange(2, "check");
    std::vector<uint8_t> stamp = EchoExchange(4, "stamp");
    std::vector<uint8_t> count = EchoExchange(2, "count");
    unsigned v = check[0] | check[1] << 8;
    uint32_t w = uint32_t(stamp[0]) | uint32_t(stamp[1]) << 8 | uint32_t(stamp[2]) << 16 | uint32_t(stamp[3]) << 24;
    uint32_t x = count[0] | count[1] << 8;

    ReadWord({"CLR"});
    trace_.Write("cmd CLR");
    for (unsigned t = 0; t <= opts_.clearTicks; ++t) {
        line_.WaitUntil(Clock::now() + milliseconds(opts_.clearTickMs));
        CheckSignals();
        if (line_.Closes() > sessionCloses_) {
            trace_.Write("port closed");
            throw GoIdle{};
        }
        Send({t < opts_.clearTicks ? CLEAR_TICK : wire::ACK});
    }
    ReadWord({"END"});
    trace_.Write("cmd END");
    SendWord("RDY", nullptr);

    std::vector<uint8_t> data;
    ReceivePackets(x, DB_PACKET, false, data);
    ReadWord({"END"}, true);
    trace_.Write("cmd END");
    // The device's own kind decides how it reads the bytes.
    image::UnscrambleDbBytes(data.data(), uint32_t(data.size()), uint8_t(model_));
    Store(StoreFileName(piece), data);
    StoreText("db-check.txt", std::to_string(v));
    StoreText("db-stamp.txt", std::to_string(w));
    versions_[IndexOf(piece)] = w;
    trace_.Write(std::string(piece.begin) + " version " + std::to_string(w));
    FinishWrite(piece.begin);
}

void Device::Store(const std::string& name, const std::vector<uint8_t>& data)
{
    if (opts_.storeDir.empty())
        return;
    std::string path = opts_.storeDir + "/" + name;
    std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok && !data.empty())
        ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f && std::fclose(f) != 0)
        ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        trace_.Write(std::string("store-error ") + name + ": " + std::strerror(errno));
        std::remove(tmp.c_str());
        return;
    }
    trace_.Write(std::string("stored ") + name + " " + std::to_string(data.size()));
}

void Device::StoreText(const std::string& name, const std::string& text)
{
    Store(name, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace ostra::sim
