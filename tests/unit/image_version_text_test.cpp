#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "image/VersionText.h"
#include "tests/image_support.h"

using namespace ostra;

using imagetest::Bench;

namespace {
const std::optional<std::string> kUnchanged = std::nullopt;
}

TEST(ImageVersionText, DottedAndPlainForms)
{
    struct Case {
        std::string digits;
        std::optional<std::string> dotted, plain;
    } cases[] = {
        {"7", "007.", "007"},     {"10", "010.", "010"},   {"42", "042.", "042"},
        {"100", "100.", "100"},   {"123", "123.", "123"},  {"1023", "1023.", "1023"},
        {"", kUnchanged, kUnchanged}, {"12345", kUnchanged, kUnchanged},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image::DottedVersionText(c.digits), c.dotted) << c.digits;
        EXPECT_EQ(image::PlainVersionText(c.digits), c.plain) << c.digits;
    }
}

TEST(ImageVersionText, HundredthsForm)
{
    struct Case {
        std::string digits;
        std::optional<std::string> text;
    } cases[] = {
        {"0", "0.00"}, {"1", "0.01"},    {"5", "0.05"},     {"42", "0.42"},  {"100", "1.00"},
        {"123", "1.23"}, {"1234", "12.34"}, {"9999", "99.99"}, {"10000", kUnchanged}, {"", kUnchanged},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image::HundredthsText(c.digits), c.text) << c.digits;
}

TEST(ImageVersionText, DateValidityAndForm)
{
    struct Case {
        std::string stamp;
        bool valid;
        std::optional<std::string> text;
    } cases[] = {
        {"20140101", true, ",2014/01/01"},   // earliest
        {"20131231", false, ",2013/12/31"},
        {"21141231", true, ",2114/12/31"},   // latest
        {"21150101", false, ",2115/01/01"},
        {"20150231", true, ",2015/02/31"},   // the day is not compared with the month
        {"20150312", true, ",2015/03/12"},
        {"20150012", false, ",2015/00/12"},
        {"20151312", false, ",2015/13/12"},
        {"20150300", false, ",2015/03/00"},
        {"20150332", false, ",2015/03/32"},
        {"-2015031", false, ",-201/50/31"},  // a negative stamp of eight characters
        {"2015031", false, kUnchanged},      // seven digits
        {"201503120", false, kUnchanged},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image::IsValidDateStamp(c.stamp), c.valid) << c.stamp;
        EXPECT_EQ(image::DateText(c.stamp), c.text) << c.stamp;
    }
}

TEST(ImageVersionText, DeviceVersionRoutines)
{
    enum Routine { Ui, Dsp, Gps };
    struct Case {
        Routine routine;
        std::string text;
        uint8_t deviceModel;
        std::vector<std::pair<int, std::string>> writes;  // in order
    } cases[] = {
        {Ui, "7", 3, {{app::IDC_DEV_UI, "007."}}},
        {Ui, "1023", 3, {{app::IDC_DEV_UI, "1023."}}},
        {Ui, "0", 3, {{app::IDC_DEV_UI, "___."}, {app::IDC_DEV_MODEL, "___"}}},
        {Ui, "12345", 3, {}},  // any other length leaves the control alone
        {Dsp, "42", 3, {{app::IDC_DEV_DSP, "042."}}},
        {Dsp, "0", 1, {{app::IDC_DEV_DSP, "___."}}},
        {Gps, "123", 3, {{app::IDC_DEV_GPS, "123"}}},
        {Gps, "5", 1, {{app::IDC_DEV_GPS, "005"}}},
        {Gps, "0", 3, {{app::IDC_DEV_GPS, "___"}}},
        {Gps, "0", 4, {{app::IDC_DEV_GPS, "___"}}},
        {Gps, "0", 1, {{app::IDC_DEV_GPS, "000"}, {app::IDC_DEV_DB, ",000"}}},  // the model without GPS
    };
    for (const auto& c : cases) {
        Bench bench;
        bench.dlg.m_deviceModel = c.deviceModel;
        if (c.routine == Ui)
            bench.dlg.ShowDeviceUiVersion(c.text);
        else if (c.routine == Dsp)
            bench.dlg.ShowDeviceDspVersion(c.text);
        else
            bench.dlg.ShowDeviceGpsVersion(c.text);
        std::vector<std::pair<int, std::string>> writes;
        for (const auto& e : bench.win.Events())
            if (e.kind == WindowEvent::Text)
                writes.emplace_back(e.id, e.text);
        EXPECT_EQ(writes, c.writes) << "routine " << c.routine << " text '" << c.text << "' model "
                                    << int(c.deviceModel);
    }
}
