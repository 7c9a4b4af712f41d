// The worker's checks and exits that come before any port work, and the run with nothing to send.
#include <functional>

#include "tests/download_support.h"

using namespace dltest;
using ostra::sim::BuildContainer;
using ostra::sim::BuildDatabaseImage;
using ostra::sim::ContainerOptions;
using ostra::sim::PutLE32;

namespace {

// Runs the download worker on a Rig with no ports to open and checks what the user would see: the
// message and its icon, the status texts, the progress bar, and whether versions are read again.
// Images start from the firmware-only options of NoSoundNoDb, which the cases then alter. A table
// covers runs that end before the device is woken; after it, one run has nothing to send and one
// fails at its first transfer. File, models and versions must be set before RunWorker, and the
// recorded events are read after it.
sim::ContainerOptions NoSoundNoDb()
{
    sim::ContainerOptions o;
    o.uiLength = 1000;
    o.dspLength = 600;
    o.gpsLength = 700;
    o.soundFlag = 0;
    o.dbLength = 0;
    return o;
}

// change edits the firmware-only options before the build. Only the bytes come back, without the
// layout, so a case that needs an offset calls BuildContainer itself.
std::vector<uint8_t> Container(const std::function<void(sim::ContainerOptions&)>& change)
{
    sim::ContainerOptions o = NoSoundNoDb();
    change(o);
    return sim::BuildContainer(o).bytes;
}

// One row of the table. The file's model stands apart from the image bytes because the test puts
// it straight into the dialog.
struct EarlyCase {
    const char* name;
    std::function<std::vector<uint8_t>()> image;  // empty: the file does not exist
    bool fullImage;
    uint8_t fileModel;
    uint8_t deviceModel;
    const char* message;
    app::MsgIcon icon;
};

}  // namespace

// Each of these ends the run before the device is woken, with its own message; the status line and
// the progress bar keep what they showed.
TEST(DownloadWorker, ExitsBeforeAnyPortWork)
{
    // Builds a body of bodyLength bytes, then makes its header claim fieldLength, so claim and
    // file disagree. With 1036 bytes (12 + 8 * 128) built, 0x7FFFFFFF points far past the end and
    // 11 falls one short of the 12.
    auto withDb = [](uint32_t bodyLength, uint32_t fieldLength) {
        sim::ContainerOptions o = NoSoundNoDb();
        o.dbLength = bodyLength;
        auto built = sim::BuildContainer(o);
        sim::PutLE32(built.bytes, static_cast<size_t>(built.layout.dbHeader) + 8, fieldLength);
        return built.bytes;
    };
    // The rows also fix the order of the checks. Models 3 and 4 end with the model message, while
    // file model 2 against device 3 gets as far as opening the file. File model 0 passes too: the
    // 26-byte file ends as incorrect, not as another model. Only the two model refusals carry the
    // error icon.
    const EarlyCase cases[] = {
        {"model differs", [] { return Container([](auto&) {}); }, true, 3, 4, download::MSG_MODEL, app::MsgIcon::Error},
        {"no device model", [] { return Container([](auto&) {}); }, true, 3, 0, download::MSG_MODEL,
         app::MsgIcon::Error},
        {"model 2 is not compared; no file", {}, true, 2, 3, download::MSG_OPEN_FAILED, app::MsgIcon::None},
        {"missing database image", {}, false, 0, 3, download::MSG_OPEN_FAILED, app::MsgIcon::None},
        {"26 bytes", [] { return std::vector<uint8_t>(26, 0); }, true, 0, 3, download::MSG_FILE_INCORRECT,
         app::MsgIcon::None},
        // Nothing in it to send: a success would be a false report.
        {"4096 zeros", [] { return std::vector<uint8_t>(4096, 0); }, true, 0, 3, download::MSG_FILE_INCORRECT,
         app::MsgIcon::None},
        {"GPS for an M5", [] { return Container([](auto& o) { o.model = 1; }); }, true, 1, 1, download::MSG_NO_GPS,
         app::MsgIcon::None},
        {"UI without DRSW", [] { return Container([](auto& o) { o.uiMark = false; }); }, true, 3, 3,
         download::MSG_FILE_INCORRECT, app::MsgIcon::None},
        // Lengths that point past the end of the file.
        {"cut in the DSP data", [] { return Container([](auto& o) { o.truncateTo = 2000; }); }, true, 3, 3,
         download::MSG_FILE_INCORRECT, app::MsgIcon::None},
        {"UI length beyond the file",
         [] {
             auto b = Container([](auto&) {});
             b[0] = 0xFF, b[1] = 0xFF, b[2] = 0x7F;
             return b;
         },
         true, 3, 3, download::MSG_FILE_INCORRECT, app::MsgIcon::None},
        {"DSP length near 4 GiB",
         [] {
             auto b = Container([](auto&) {});
             // This is 16 short of 2^32: adding an offset of 16 or more in 32 bits would wrap to a
             // small number that seems to fit. The run must still end as incorrect.
             sim::PutLE32(b, 4, 0xFFFFFFF0u);
             return b;
         },
         true, 3, 3, download::MSG_FILE_INCORRECT, app::MsgIcon::None},
        {"sound beyond the file",
         [] {
             sim::ContainerOptions o = NoSoundNoDb();
             o.soundFlag = 1;
             o.soundLength = 4096;
             auto built = sim::BuildContainer(o);
             // The offset comes from this same build, so the sound data before the tail stays
             // whole and only the tail is cut.
             built.bytes.resize(static_cast<size_t>(built.layout.soundTail) + 3);  // inside the sound tail
             return built.bytes;
         },
         true, 3, 3, download::MSG_FILE_INCORRECT, app::MsgIcon::None},
        {"database body beyond the file", [&] { return withDb(1036, 0x7FFFFFFF); }, true, 3, 3,
         download::MSG_FILE_INCORRECT, app::MsgIcon::None},
        {"database body shorter than its tail", [&] { return withDb(1036, 11); }, true, 3, 3,
         download::MSG_FILE_INCORRECT, app::MsgIcon::None},
        {"database image shorter than its tail",
         [] { return std::vector<uint8_t>{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'L', 'R', 'D', 'B'}; }, false, 0, 3,
         download::MSG_FILE_INCORRECT, app::MsgIcon::None},
    };
    testsim::PortsEnv noPorts("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.image)
            rig.Hold(c.image());
        else
            rig.dlg.m_strFilePath = rig.dir / "absent.bin";
        rig.dlg.m_bFullImage = c.fullImage;
        rig.dlg.m_fileModel = c.fileModel;
        rig.dlg.m_dbKind = 3;
        rig.SetDevice(c.deviceModel, "1", "1", "1");
        // 7 and "before" are markers: if the worker touched the bar or the status line, the checks
        // after the run would show it.
        rig.win.SetProgressPos(7);
        rig.dlg.SetDownloadStatus("before");
        ASSERT_TRUE(rig.RunWorker());
        WindowEvent m = rig.OnlyMessage();
        EXPECT_EQ(m.text, c.message);
        EXPECT_EQ(m.icon, c.icon);
        EXPECT_TRUE(rig.EventsOf(WindowEvent::Pos).empty());
        EXPECT_TRUE(rig.StatusTexts().empty());
        EXPECT_EQ(rig.win.ProgressPos(), 7);
        EXPECT_EQ(rig.win.Text(app::IDC_STATUS_LINE), "before");
        rig.ExpectRunEnded();
    }
}

// Nothing differs and "Recovery Mode" is off: nothing is sent, the run succeeds, and the versions are
// read again the way auto connect asks for.
TEST(DownloadWorker, NothingToSendCompletes)
{
    testsim::PortsEnv noPorts("");
    for (bool autoConnect : {false, true}) {
        SCOPED_TRACE(autoConnect);
        Rig rig;
        rig.Hold(sim::BuildContainer(NoSoundNoDb()).bytes);
        rig.dlg.m_bFullImage = true;
        rig.dlg.m_fileModel = 3;
        // The same three versions are given to the device below. A difference in one would leave
        // something to send, and with no ports the run would fail.
        rig.dlg.m_strFileUiVersion = "7";
        rig.dlg.m_strFileDspVersion = "42";
        rig.dlg.m_strFileGpsVersion = "123";
        rig.SetDevice(3, "7", "42", "123");
        rig.dlg.m_bAutoConnect = autoConnect;
        ASSERT_TRUE(rig.RunWorker());
        WindowEvent m = rig.OnlyMessage();
        EXPECT_EQ(m.text, download::MSG_COMPLETED);
        EXPECT_EQ(m.icon, app::MsgIcon::None);
        EXPECT_TRUE(rig.StatusTexts() == std::vector<std::string>{""});
        // The plan of nothing: range 0..10, at 0, then T + 10, then 0..1 at 1.
        std::vector<int> ranges;
        // With nothing to send T is 0, so the first range is 0 + 10. The closing range of 1 with
        // position 1 leaves the bar full.
        for (const auto& e : rig.EventsOf(WindowEvent::Range))
            ranges.push_back(e.value);
        EXPECT_EQ(ranges, (std::vector<int>{10, 1}));
        EXPECT_EQ(rig.Positions(), (std::vector<int>{0, 10, 1}));
        EXPECT_EQ(rig.EventsOf(WindowEvent::ReadVersionCommand).size(), autoConnect ? 0u : 1u);
        EXPECT_TRUE(rig.dlg.m_bDownloadDone);
        rig.ExpectRunEnded();
    }
}

// No device to wake: the first transfer fails and the run reports the failure text.
TEST(DownloadWorker, NoDeviceFailsWithTheLongText)
{
    testsim::PortsEnv noPorts("");
    Rig rig;
    rig.Hold(sim::BuildContainer(NoSoundNoDb()).bytes);
    rig.dlg.m_bFullImage = true;
    rig.dlg.m_fileModel = 3;
    rig.SetDevice(3, "0", "0", "0");
    ASSERT_TRUE(rig.RunWorker());
    WindowEvent m = rig.OnlyMessage();
    EXPECT_EQ(m.text, kFailedText);
    EXPECT_EQ(m.icon, app::MsgIcon::Error);
    // UI is named and the line is then cleared; DSP and GPS do not show, so the run stopped at the
    // first failed transfer.
    EXPECT_EQ(rig.StatusTexts(), (std::vector<std::string>{"UI", ""}));
    EXPECT_EQ(rig.win.ProgressPos(), 0);
    EXPECT_FALSE(rig.dlg.m_bDownloadDone);
    EXPECT_TRUE(rig.EventsOf(WindowEvent::ReadVersionCommand).empty());
    rig.ExpectRunEnded();
}
