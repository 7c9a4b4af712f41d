// Writes the seed corpora: sample images from the image builder, settings files, and recorded good
// dialogues (a device that answers every step correctly; what it answered, as the input the
// dialogue and transfer targets read).
//
//   fuzz_make_seeds DIR   ->  DIR/image, DIR/profile, DIR/queries, DIR/transfer
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "download/DownloadSession.h"
#include "fuzz/FuzzSupport.h"
#include "link/Queries.h"

using namespace ostra;

using namespace ostra::sim;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t GOOD_VERSION = 100;
constexpr uint32_t GOOD_DB_DATE = 20150312;
constexpr uint8_t GOOD_SOUND = 1;
constexpr uint8_t CLEAR_TICK = 0x2E;
// Sent once the tool has acknowledged an echoed packet count, to let the packets start; the sound
// and firmware dialogues use it, the database one goes through "CLR" and "END" instead.
constexpr uint8_t RELEASE_BYTE = wire::ACK;
constexpr size_t MAX_REPLY = 14;  // what one control byte can send

// The device's side of every dialogue as a queue of "take N bytes, then answer"; each answer is
// recorded with the control byte SourceDevice and CountingDevice read.
class GoodDevice final : public IDevice {
public:
    // The queue must hold a step before the first write, or the bytes would only pile up in m_in.
    GoodDevice() { Idle(); }
    void OnWrite(ScriptedPort& port, const std::string& bytes) override
    {
        // Bytes are gathered across writes, so a step may be met by several short writes, and one
        // write may run several steps, whose answers are then joined into one reply.
        m_in += bytes;
        std::string reply;
        while (!m_steps.empty() && m_in.size() >= m_steps.front().need) {
            // The step is moved out and popped before it runs: running it usually queues the next
            // one at the back, and its closure has to stay alive meanwhile.
            Step s = std::move(m_steps.front());
            m_steps.pop_front();
            const std::string taken = m_in.substr(0, s.need);
            m_in.erase(0, s.need);
            reply += s.then(taken);
        }
        // The whole reply is recorded under a single length byte, so a longer one could not be
        // replayed and ends the program rather than leave a wrong seed.
        if (reply.size() > MAX_REPLY) {
            std::cerr << "reply too long for one control byte\n";
            std::exit(1);
        }
        // A write that gets no answer is recorded too, as a zero length, so that the record keeps
        // one control byte per write. "SYN" written at once gives 3 and the echo; written byte by
        // byte it gives 0, 0, 3 and the echo.
        m_record += static_cast<char>(reply.size());
        m_record += reply;
        if (!reply.empty())
            port.Send(reply);
    }
    const std::string& Record() const { return m_record; }

private:
    struct Step {
        size_t need;
        std::function<std::string(const std::string&)> then;
    };
    // Steps run in the order they are queued. A running step has to queue its successor itself,
    // unless one is already waiting behind it, or the device falls silent for good.
    void Then(size_t need, std::function<std::string(const std::string&)> f)
    {
        m_steps.push_back({need, std::move(f)});
    }

    // Low byte first, cut to n bytes: 100 in two bytes is 64 00, and 20150312 (0x01337828) in four
    // is 28 78 33 01.
    static std::string Le(uint32_t v, size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char>(v >> (8 * i));
        return s;
    }

    // Wake bytes and anything else until "SYN".
    void Idle()
    {
        // One byte at a time, because "SYN" may follow any number of wake bytes and need not start
        // at a multiple of the word length.
        Then(1, [this](const std::string& b) {
            // Slides a window over the last WORD_LEN bytes: with three-byte words, "xSY" and then
            // "N" becomes "SYN". The condition keeps the unsigned subtraction from wrapping while
            // the window is still filling.
            m_window =
                (m_window + b).substr(m_window.size() + 1 >= wire::WORD_LEN ? m_window.size() + 1 - wire::WORD_LEN : 0);
            if (m_window == wire::W_SYN) {
                m_window.clear();
                Command();
                // Both returns build a std::string, since the lambda's return type is deduced and
                // must be the same in each.
                return std::string(wire::W_SYN);
            }
            Idle();
            return std::string();
        });
    }

    void Command()
    {
        // The return type is spelled out so that the branches may return a word, a string or {}
        // alike. Each branch queues what follows before its own answer goes out.
        Then(wire::WORD_LEN, [this](const std::string& w) -> std::string {
            if (w == wire::W_SWV)
                return Query(Le(GOOD_VERSION | image::MODEL_M7 << 10, 2));
            if (w == wire::W_VDF || w == wire::W_VSF)
                return Query(Le(GOOD_VERSION, 2));
            if (w == wire::W_VBD)
                return Query(Le(GOOD_DB_DATE, 4));
            if (w == wire::W_VVR)
                return Query(Le(GOOD_SOUND, 2));
            if (w == wire::W_UWS)
                return Firmware(wire::W_REN);
            if (w == wire::W_DSW)
                return Firmware(wire::W_M0A);
            if (w == wire::W_FSW) {
                // This command is followed by one more word, taken whatever it says; only then
                // does the common firmware dialogue begin.
                Then(wire::WORD_LEN, [this](const std::string&) { return Firmware(wire::W_M0AT); });
                return {};
            }
            if (w == wire::W_VWU) {
                Then(wire::WORD_LEN, [this](const std::string&) {
                    Echo(2, [this](const std::string& count) {
                        Packets(Count(count, 0), wire::SOUND_PACKET + 1, false);
                        return Release();
                    });
                    return std::string(wire::W_RDY);
                });
                return wire::W_SYN;
            }
            if (w == wire::W_DBW) {
                // Three frames are echoed and acknowledged in turn, of 2, 4 and 2 bytes. Only the
                // last matters here: it is the packet count, carried through the closures until
                // "END" arrives.
                Echo(2, [this](const std::string&) {
                    Echo(4, [this](const std::string&) {
                        Echo(2, [this](const std::string& count) {
                            Then(wire::WORD_LEN, [this, count](const std::string&) {  // "CLR"
                                Then(wire::WORD_LEN, [this, count](const std::string&) {  // "END"
                                    Packets(Count(count, 0), wire::DB_PACKET + 1, false);
                                    return std::string(wire::W_RDY);
                                });
                                return std::string{static_cast<char>(CLEAR_TICK), static_cast<char>(wire::ACK)};
                            });
                            return std::string();
                        });
                        return std::string();
                    });
                    return std::string();
                });
                return wire::W_RDY;
            }
            // An unknown word gets no answer, and the device listens for "SYN" again.
            Idle();
            return {};
        });
    }

    // Reads two bytes, low one first: 2C 01 is 300. The casts to uint8_t keep a byte of 0x80 or
    // more from being sign-extended into the upper bits. The frame must hold at least at + 2
    // bytes.
    static uint32_t Count(const std::string& frame, size_t at)
    {
        return static_cast<uint8_t>(frame[at]) | static_cast<uint8_t>(frame[at + 1]) << 8;
    }

    // After "DAT" the tool acknowledges, gets the payload, sends as many bytes back, and closes
    // with a word. What it sends back is counted, not compared, so the device confirms it in any
    // case.
    std::string Query(const std::string& payload)
    {
        Then(1, [this, payload](const std::string&) {  // the tool's ACK
            Then(payload.size(), [this](const std::string&) {
                Then(wire::WORD_LEN, [this](const std::string&) {
                    Idle();
                    return std::string(1, static_cast<char>(wire::ACK));
                });
                return std::string(1, static_cast<char>(wire::ACK));
            });
            return payload;
        });
        return wire::W_DAT;
    }

    // Echoes a frame of n bytes; the tool's ACK then leads to what follows.
    void Echo(size_t n, std::function<std::string(const std::string&)> after)
    {
        Then(n, [this, after](const std::string& frame) {
            // The second step is queued only when the frame has arrived, and keeps a copy of it,
            // as the bytes are gone from m_in by then.
            Then(1, [after, frame](const std::string&) { return after(frame); });
            return frame;
        });
    }
    static std::string Release() { return std::string(1, static_cast<char>(RELEASE_BYTE)); }

    std::string Firmware(const char* answer)
    {
        Then(1, [this](const std::string&) {  // the tool's ACK
            Echo(4, [this](const std::string& count) {
                // The packet count is the upper half of the four-byte frame, hence offset 2.
                Packets(Count(count, 2), wire::FW_PACKET + 1, true);
                return Release();
            });
            return std::string(wire::W_RDY);
        });
        return answer;
    }

    // Queues one packet at a time, each acknowledged packet queuing the next, so the calls do not
    // nest however large n is. A numbered packet takes two ACKs, one for its number and one for
    // its frame: n = 2 gives four, and a fifth for the closing word. The frame is one byte longer
    // than the payload, and its content is not checked.
    void Packets(uint32_t n, size_t frame, bool numbered)
    {
        if (n == 0) {
            // The word that closes a transfer. Going back to Idle lets the next transfer of the
            // same run wake the device again.
            Then(wire::WORD_LEN, [this](const std::string&) {
                Idle();
                return std::string(1, static_cast<char>(wire::ACK));
            });
            return;
        }
        if (numbered)
            Then(2, [](const std::string&) { return std::string(1, static_cast<char>(wire::ACK)); });
        Then(frame, [this, n, frame, numbered](const std::string&) {
            Packets(n - 1, frame, numbered);
            return std::string(1, static_cast<char>(wire::ACK));
        });
    }

    std::deque<Step> m_steps;
    std::string m_in, m_window, m_record;
};

void Write(const fs::path& file, const std::string& bytes)
{
    // The seed directories are made on demand; an existing seed of the same name is replaced.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

struct NullVersions final : link::IVersionSink {
    void DeviceModel(uint8_t) override {}
    void DeviceVersion(wire::Component, const std::string&) override {}
    void ModelText(const std::string&) override {}
    void PieceText(const link::VersionQuery&, const std::string&) override {}
};
struct NullDownload final : download::IDownloadSink {
    void Status(const std::string&) override {}
    void ProgressRange(uint16_t, uint16_t) override {}
    void ProgressPos(int) override {}
    // Has every piece sent whatever versions the device reports, so a seed covers all the pieces
    // it is named after.
    bool RecoveryMode() override { return true; }
};

// Runs a dialogue against the good device and returns the input that replays it.
std::string Record(uint8_t mode, const std::function<void(serial::CSerialPort&, FakeClock&)>& run)
{
    FakeClock clock;
    ScriptedDriver driver(clock);
    ScriptedPort& com = driver.AddPort(fuzz::PORT_NAME);
    // The targets announce the port only when the mode byte has QUIET_BIT clear, so a mode passed
    // to Record must not set it, or the replay would start differently from the recording.
    com.Announce();
    GoodDevice device;
    com.SetDevice(&device);
    serial::CSerialPort port(driver, clock);
    port.SetPortList({fuzz::PORT_NAME});
    run(port, clock);
    // The mode byte comes first, as the targets take it from the source before they read any
    // answer.
    return std::string(1, static_cast<char>(mode)) + device.Record();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_seeds DIR\n";
        return 2;
    }
    const fs::path dir = argv[1];

    // The cast is needed because | on two uint8_t gives an int, and the list must have one element
    // type. These seeds are the bare image, without a mode byte, since the image target inspects
    // its input as it stands.
    for (uint8_t pieces : {fuzz::PIECES_MASK, fuzz::HAS_UI, uint8_t(fuzz::HAS_SOUND | fuzz::HAS_DB)})
        Write(dir / "image" / ("container-" + std::to_string(pieces)),
              Bytes(BuildContainer(fuzz::SampleImage(pieces)).bytes));
    DatabaseOptions db;
    // Long enough for two whole packets ahead of the tail.
    db.length = 2 * wire::DB_PACKET + image::DB_TAIL_SIZE;
    Write(dir / "image" / "database", Bytes(BuildDatabaseImage(db).bytes));

    // A separator as a string of its own: a 0x00 inside a literal would end it when it is
    // converted to std::string.
    const std::string z(1, '\0');
    // Overwrites Port with COM4 while AutoConnect, the bystander, has to stay 1.
    Write(dir / "profile" / "plain", "[Settings]\nPort=COM3\nAutoConnect=1\n" + z + "Settings" + z + "Port" + z +
                                         "COM4" + z + "Settings" + z + "AutoConnect");
    // The fields name the file's sections and keys in the other letter case, over CRLF line ends,
    // a comment and a quoted value.
    Write(dir / "profile" / "crlf", "; comment\r\n[a]\r\nx = 1\r\n[B]\r\ny=\"q\"\r\n" + z + "b" + z + "Y" + z + "2" +
                                        z + "A" + z + "x");
    // Nothing stands before the first separator, so the file is empty and the write has to create
    // both section and key; the bystander is absent before and after.
    Write(dir / "profile" / "empty", z + "New" + z + "key" + z + "value" + z + "New" + z + "other");

    using fuzz::Dialogue;
    Write(dir / "queries" / "versions", Record(uint8_t(Dialogue::Versions), [](serial::CSerialPort& p, FakeClock&) {
              NullVersions sink;
              link::ReadDeviceVersions(p, sink);
          }));
    Write(dir / "queries" / "db-date", Record(uint8_t(Dialogue::DbDate), [](serial::CSerialPort& p, FakeClock&) {
              link::AskVersion(p, *link::VersionQueryFor(wire::W_VBD));
          }));
    Write(dir / "queries" / "sound", Record(uint8_t(Dialogue::SoundVersion), [](serial::CSerialPort& p, FakeClock&) {
              link::AskVersion(p, *link::VersionQueryFor(wire::W_VVR));
          }));

    // The pieces double as the mode byte, so the transfer target builds the same sample image that
    // the answers were recorded for.
    for (uint8_t pieces : {fuzz::HAS_UI, fuzz::HAS_GPS, fuzz::HAS_SOUND, fuzz::HAS_DB, fuzz::PIECES_MASK}) {
        download::DownloadReport report;
        const std::string seed = Record(pieces, [&](serial::CSerialPort& p, FakeClock& clock) {
            // Declared before the session, which reaches it through a pointer, so that it outlives
            // the session.
            const image::CMemoryImage image(BuildContainer(fuzz::SampleImage(pieces)).bytes);
            download::DownloadFacts facts;
            facts.fileModel = facts.deviceModel = facts.dbKind = image::MODEL_M7;
            NullDownload sink;
            download::DownloadOptions options;
            options.clock = &clock;
            download::CDownloadSession session(
                p, [&]() -> const image::IImageBytes* { return &image; }, facts, sink, options);
            report = session.Run();
        });
        // A seed is written only for a run that completed and sent something. A failure ends the
        // program with 1 and leaves the seeds written so far.
        if (report.outcome != download::DownloadOutcome::Completed || report.sent.empty()) {
            std::cerr << "the good device's download of pieces " << int(pieces) << " did not complete: "
                      << report.message << "\n";
            return 1;
        }
        Write(dir / "transfer" / ("good-" + std::to_string(pieces)), seed);
    }
    return 0;
}
