// The inspection of an image: reads its bytes by the one layout reading, judges it, and tells a sink
// what the "Download File" group shows, in the order the window shows it.
#pragma once

#include <cstdint>
#include <string>

#include "image/ImageBytes.h"
#include "image/ImageLayout.h"
#include "image/Pieces.h"

namespace ostra::image {

class IInspectionSink {
public:
    virtual ~IInspectionSink() = default;
    virtual void ShowText(FileField field, const std::string& text) = 0;
    virtual void EnableStartDownload() = 0;
    // A message box with an OK button and no icon; it may come before the final texts.
    virtual void ShowMessage(const std::string& text) = 0;
};

// What the window keeps of the file it inspected last. An inspection writes only what its steps
// reach: every other value stays from the file before.
struct FileFacts {
    bool fullImage = false;
    // The firmware's raw lengths, the sound data's (at the extension's end) and the database body's.
    PerPiece<uint32_t> length{};
    uint8_t headerLength = 0;
    uint8_t fileModel = 0;
    uint8_t dbKind = DB_KIND_NONE;
    PerPiece<std::string> version;
    uint32_t& Length(Piece piece) { return length[piece]; }
    uint32_t Length(Piece piece) const { return length[piece]; }
    std::string& Version(Piece piece) { return version[piece]; }
    const std::string& Version(Piece piece) const { return version[piece]; }
};

enum class InspectOutcome {
    NotOpened,   // the file could not be opened: nothing was changed or shown
    Correct,     // the validity mark stayed set
    NotCorrect,  // the file was rejected ("It is not correct file." was shown)
};

// The text shown in every rejection.
constexpr const char NOT_CORRECT_FILE[] = "It is not correct file.";

// One inspection in two halves, so that "Open" can show the new file name in between.
class CImageInspection {
public:
    // Abandoned: the file is too short for a piece the file layer must seek to; the rejection
    // message has been shown and the inspection ends there.
    enum class Stage { Continue, Abandoned };

    // enableDownload: an accepted component enables "Start Download" (not while a download starts).
    CImageInspection(const IImageBytes& bytes, FileFacts& facts, IInspectionSink& sink, bool enableDownload);

    // Decides the kind, reads the header and locates the pieces; checks that the container fits.
    Stage ReadLayout();
    // Checks and shows the components and the database, then gives the verdict.
    Stage CheckAndShow();
    bool Correct() const { return m_correct; }
    const ImageLayout& Layout() const { return m_layout; }

private:
    void CheckComponent(const FirmwareBlock& block);
    void ReadSoundVersion();
    Stage CheckDatabase();
    void Verdict();
    Stage Abandon();

    const IImageBytes& m_bytes;
    FileFacts& m_facts;
    IInspectionSink& m_sink;
    bool m_enableDownload;
    bool m_correct = true;
    ImageLayout m_layout;
};

// Both halves at once; Correct or NotCorrect.
InspectOutcome InspectImage(const IImageBytes& bytes, FileFacts& facts, IInspectionSink& sink, bool enableDownload);

}  // namespace ostra::image
