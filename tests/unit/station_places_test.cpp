// The names an operator gives a bench's positions, from --name and a names file.
#include "app/StationPlaces.h"

#include <gtest/gtest.h>

using namespace ostra;

namespace {

using Places = std::map<std::string, std::string>;

TEST(StationPlaces, NamesFile)
{
    // A line is split at its first '=', so a name may hold more of them, and both halves lose
    // surrounding blanks and a trailing carriage return. A '#' inside a position is part of it, as
    // the Windows case shows.
    const struct {
        const char* what;
        const char* text;
        bool ok;
        Places places;
        // Lines are counted from 1 and quoted without their outer blanks: "1-1.2 =  " is reported
        // as '1-1.2 ='.
        const char* error;
    } cases[] = {
        {"lines with spaces and comments",
         "# the left hub\n1-1.2 = left front\n\n  1-1.3=left back  \r\n1-1.3:1.1 = left back, second port\n",
         true,
         {{"1-1.2", "left front"}, {"1-1.3", "left back"}, {"1-1.3:1.1", "left back, second port"}},
         ""},
        {"Windows position, '=' in the name",
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3) = socket = 3",
         true,
         {{"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", "socket = 3"}},
         ""},
        {"empty file", "", true, {}, ""},
        {"no '='", "1-1.2 = a\n1-1.3 b\n", false, {}, "line 2: '1-1.3 b' is not POSITION=NAME"},
        {"no name", "1-1.2 =  \n", false, {}, "line 1: '1-1.2 =' has no name"},
        {"no position", " = a\n", false, {}, "line 1: '= a' has no position"},
        {"one position, two names",
         "1-2 = a\n1-2 = b\n",
         false,
         {},
         "line 2: position 1-2 is named twice ('a' and 'b')"},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty map, since a position left from an earlier one could
        // count as named twice.
        Places places;
        std::string error;
        EXPECT_EQ(app::ParsePlaces(c.text, places, error), c.ok) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // After a failure the map is not checked, so callers should not rely on what it holds
        // then.
        if (c.ok) {
            EXPECT_EQ(places, c.places) << c.what;
        }
    }
}

TEST(StationPlaces, OptionsAndLookUp)
{
    Places places;
    std::string error;
    ASSERT_TRUE(app::AddPlace("1-1.2=left", places, error));
    ASSERT_TRUE(app::AddPlace("1-1.2=left", places, error)) << "the same name again is no conflict";
    EXPECT_FALSE(app::AddPlace("left", places, error));
    EXPECT_EQ(app::PlaceOf(places, "1-1.2"), "left");
    // An unknown position gives an empty name, not an error.
    EXPECT_EQ(app::PlaceOf(places, "1-1.3"), "");
    EXPECT_EQ(app::PlaceOf({{"", "nowhere"}}, ""), "") << "a port with no position has no name";
}

}  // namespace
