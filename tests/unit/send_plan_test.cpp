// The rule of what a download sends, as a table: image, device, options in; decisions and refusal out.
#include <gtest/gtest.h>

#include "download/Components.h"
#include "download/SendPlan.h"
#include "image/ImageFormat.h"

using namespace ostra;

namespace {

// An M7 image with every piece: UI 120, DSP 95, GPS 30, sound 7, database of 2024-01-01 for an LRDB device.
download::ImageFacts FullImage()
{
    download::ImageFacts image;
    image.fullImage = true;
    image.model = image::MODEL_M7;
    image.dbKind = image::DB_KIND_LRDB;
    image.length = {1000, 1000, 1000, 640, 140};
    image.version = {"120", "95", "30", "7", "2024-01-01"};
    return image;
}

download::DeviceVersions M7(const std::string& ui, const std::string& dsp, const std::string& gps)
{
    download::DeviceVersions d;
    d.model = image::MODEL_M7;
    d.firmware[image::Piece::Ui] = ui;
    d.firmware[image::Piece::Dsp] = dsp;
    d.firmware[image::Piece::Gps] = gps;
    d.sound = "7";
    d.db = "2024-01-01";
    return d;
}

// "s" for send, "-" for skip, "o" for an older version sent; one letter per piece in sending order.
std::string Decisions(const download::SendPlan& plan)
{
    std::string out;
    for (const download::PlanItem& item : plan.items)
        out += item.older ? 'o' : item.send ? 's' : '-';
    return out;
}

}  // namespace

TEST(SendPlan, DecidesEachPieceByTheDevicesVersions)
{
    struct Case {
        const char* what;
        download::DeviceVersions device;
        download::SendOptions options;
        const char* decisions;
        download::SendRefusal refusal;
    } cases[] = {
        {"all up to date", M7("120", "95", "30"), {}, "-----", download::SendRefusal::None},
        {"newer firmware goes out", M7("110", "90", "30"), {}, "ss---", download::SendRefusal::None},
        {"recovery sends everything", M7("120", "95", "30"), {true, false}, "sssss", download::SendRefusal::None},
        {"older firmware is marked", M7("130", "95", "30"), {}, "o----", download::SendRefusal::None},
        {"older firmware refused by the option",
         M7("130", "95", "30"),
         {false, true},
         "o----",
         download::SendRefusal::Downgrade},
        {"DSP not known: UI again", M7("120", "0", "30"), {}, "ss---", download::SendRefusal::None},
        {"GPS not known: UI again", M7("120", "95", "0"), {}, "s-s--", download::SendRefusal::None},
        {"a UI not known is never older", M7("0", "0", "30"), {false, true}, "ss---", download::SendRefusal::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const download::SendPlan plan = download::PlanSend(FullImage(), c.device, c.options);
        EXPECT_EQ(Decisions(plan), c.decisions);
        EXPECT_EQ(plan.refusal, c.refusal);
    }
}

TEST(SendPlan, SoundAndDatabaseFollowWhatTheDeviceSays)
{
    download::DeviceVersions device = M7("120", "95", "30");
    device.sound = "6";
    device.db = "2023-12-31";
    EXPECT_EQ(Decisions(download::PlanSend(FullImage(), device, {})), "---ss");

    // Not asked: the piece goes out.
    device.sound.reset();
    device.db.reset();
    EXPECT_EQ(Decisions(download::PlanSend(FullImage(), device, {})), "---ss");

    // The database is asked about only in a known model.
    download::SendPlan plan = download::PlanSend(FullImage(), device, {});
    EXPECT_TRUE(plan.Item(download::Part::Sound)->asks);
    EXPECT_TRUE(plan.Item(download::Part::Db)->asks);
    device.model = 9;
    EXPECT_FALSE(download::PlanSend(FullImage(), device, {}).Item(download::Part::Db)->asks);
}

// A piece's turn settles it: "Recovery Mode" on by then sends it unasked; else the device's answer,
// kept in the plan, decides. A piece asked of nobody keeps what the plan said.
TEST(SendPlan, SettlesAskedPiecesWhenTheirTurnComes)
{
    struct Case {
        const char* what;
        uint8_t model;
        bool recovery;
        const char* answer;
        bool sent;
        bool asked;
    } cases[] = {
        {"same version", image::MODEL_M7, false, "2024-01-01", false, true},
        {"other version", image::MODEL_M7, false, "2023-12-31", true, true},
        {"recovery on by then", image::MODEL_M7, true, "2024-01-01", true, false},
        {"no known model: sent, nobody asked", 9, false, "2024-01-01", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        download::DeviceVersions device = M7("120", "95", "30");
        device.model = c.model;
        device.sound.reset();
        device.db.reset();
        download::ImageFacts image = FullImage();
        image.model = 0;
        image.dbKind = c.model;
        download::SendPlan plan = download::PlanSend(image, device, {});
        bool asked = false;
        bool recoveryRead = false;
        const bool sent = plan.Settle(
            download::Part::Db, [&] { recoveryRead = true; return c.recovery; },
            [&] { asked = true; return std::string(c.answer); });
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(plan.Sends(download::Part::Db), c.sent);
        EXPECT_EQ(asked, c.asked);
        // The switch is read only where the device could be asked.
        EXPECT_EQ(recoveryRead, c.model == image::MODEL_M7);
        if (c.asked) {
            EXPECT_EQ(plan.Item(download::Part::Db)->device, c.answer);
        }
    }
}

TEST(SendPlan, RefusesInTheOrderTheRunMeetsThem)
{
    struct Case {
        const char* what;
        uint8_t deviceModel;
        uint8_t dbKind;
        bool gps;
        download::SendRefusal refusal;
        const char* decisions;
    } cases[] = {
        {"image for an M7 into an M5", image::MODEL_M5, image::DB_KIND_LRDB, true, download::SendRefusal::WrongModel,
         "sss--"},
        {"a known image into a device of no known model", 9, image::DB_KIND_LRDB, true,
         download::SendRefusal::WrongModel, "sss-s"},
        {"database for another model", image::MODEL_M7, image::DB_KIND_DFDB, true, download::SendRefusal::DbWrongModel,
         "sss--"},
        {"database for the device's model", image::MODEL_M7, image::DB_KIND_LRDB, true, download::SendRefusal::None,
         "sss--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        download::ImageFacts image = FullImage();
        image.dbKind = c.dbKind;
        image.length[2] = c.gps ? 1000 : 0;
        download::DeviceVersions device = M7("1", "1", "1");
        device.model = c.deviceModel;
        const download::SendPlan plan = download::PlanSend(image, device, {});
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_EQ(Decisions(plan), c.decisions);
    }

    // GPS firmware for the M5: an image made for no known model gets as far as that.
    download::ImageFacts noModel = FullImage();
    noModel.model = 0;
    noModel.dbKind = image::MODEL_M5;  // so that the database does not refuse first
    download::DeviceVersions m5 = M7("1", "1", "1");
    m5.model = image::MODEL_M5;
    EXPECT_EQ(download::PlanSend(noModel, m5, {}).refusal, download::SendRefusal::NoGps);
    noModel.length[2] = 0;
    EXPECT_EQ(download::PlanSend(noModel, m5, {}).refusal, download::SendRefusal::None);
}

TEST(SendPlan, ADatabaseImageIsNeverRefusedForItsModelByte)
{
    download::ImageFacts db;
    db.fullImage = false;
    db.model = image::MODEL_M5;  // what a database image leaves in the field means nothing
    db.dbKind = image::DB_KIND_LRDB;
    db.length = {0, 0, 0, 0, 140};
    db.version[4] = "2024-01-01";
    const download::SendPlan plan = download::PlanSend(db, M7("1", "1", "1"), {});
    EXPECT_EQ(plan.refusal, download::SendRefusal::None);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].component, "GPS DB");
}

// The table of components carries each piece's facts to its own slot, and the wire's firmware ids
// back to their pieces: a descriptor pointing at a sibling's field would send one version for another.
TEST(SendPlan, EachPieceFindsItsOwnFacts)
{
    download::DownloadFacts facts;
    facts.file = {"1", "2", "3", "4", "5"};
    facts.device = {"11", "12", "13"};
    facts.deviceModel = image::MODEL_M7;
    const download::ImageFacts image = download::ImageFactsOf(facts, {});
    const download::DeviceVersions device = download::DeviceVersionsOf(facts);
    const char* const file[] = {"1", "2", "3", "4", "5"};
    const char* const held[] = {"11", "12", "13", "", ""};
    for (const auto state :
         {download::SessionState::Idle, download::SessionState::Checking, download::SessionState::Ended})
        EXPECT_EQ(download::ComponentIn(state), nullptr);
    for (const download::ComponentInfo& c : download::Components()) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.name, download::PartName(c.part));
        EXPECT_EQ(image.Version(c.part), file[static_cast<size_t>(c.part)]);
        EXPECT_EQ(download::DeviceVersionOf(c.part, device), held[static_cast<size_t>(c.part)]);
        EXPECT_EQ(download::ComponentIn(download::SendingState(c.part)), &c);
        if (download::IsFirmware(c.part)) {
            EXPECT_EQ(&download::FirmwareOnWire(c.wire), &c);
        }
        // Its query is its own, and is asked the way the run asks it: in the reading for the
        // firmware (as that firmware), alone at its turn for the others.
        ASSERT_NE(c.query, nullptr);
        EXPECT_EQ(download::ComponentAskedBy(*c.query), &c);
        if (download::IsFirmware(c.part)) {
            ASSERT_TRUE(c.query->reading);
            EXPECT_EQ(c.query->reading->firmware, c.wire);
        } else {
            EXPECT_TRUE(c.query->alone);
        }
    }
}
