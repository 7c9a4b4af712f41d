// The tables of the pieces: the layers look a piece up by its place, so each table must list every
// piece in sending order, and the window's must give each firmware its device members.
#include <gtest/gtest.h>

#include "app/PellanDlg.h"
#include "app/WindowPieces.h"
#include "download/Components.h"
#include "image/Pieces.h"
#include "sim/lib/ImageBuilder.h"

using namespace ostra;

TEST(PieceTables, EveryTableListsThePiecesInSendingOrder)
{
    for (size_t i = 0; i < image::PIECE_COUNT; ++i) {
        const image::Piece piece = image::ALL_PIECES[i];
        SCOPED_TRACE(download::ComponentOf(piece).name);
        EXPECT_EQ(image::Index(piece), i);
        EXPECT_EQ(download::Components()[i].part, piece);
        const app::WindowPiece& w = app::WindowPieces()[i];
        EXPECT_EQ(w.part, piece);
        EXPECT_NE(w.length, nullptr);
        EXPECT_NE(w.fileVersion, nullptr);
        // Only a firmware has a version the device reports with the others, and its own text.
        EXPECT_EQ(w.deviceVersion != nullptr, image::IsFirmware(piece));
        EXPECT_EQ(w.showDevice != nullptr, image::IsFirmware(piece));
        if (image::IsFirmware(piece)) {
            EXPECT_EQ(image::FIRMWARE_BLOCKS[i].piece, piece);
            EXPECT_EQ(app::DEVICE_FIRMWARE_TEXTS[i].part, piece);
            // The transfer and the inspection each read their own row: they must agree.
            EXPECT_STREQ(download::Components()[i].tag, image::FIRMWARE_BLOCKS[i].tag);
            EXPECT_EQ(download::Components()[i].field, image::FIRMWARE_BLOCKS[i].field);
            EXPECT_EQ(sim::BuiltFirmwares()[i].piece, piece);
        }
    }
}
