#include "image/Inspection.h"

#include <cstring>

#include "image/Scramble.h"
#include "image/VersionText.h"

namespace ostra::image {

CImageInspection::CImageInspection(const IImageBytes& bytes, FileFacts& facts, IInspectionSink& sink,
                                   bool enableDownload)
    : m_bytes(bytes), m_facts(facts), m_sink(sink), m_enableDownload(enableDownload)
{
}

// Shows the message itself because the run then ends without Verdict, so the fields are not
// overwritten with the bad texts.
CImageInspection::Stage CImageInspection::Abandon()
{
    m_correct = false;
    m_sink.ShowMessage(NOT_CORRECT_FILE);
    return Stage::Abandoned;
}

CImageInspection::Stage CImageInspection::ReadLayout()
{
    m_layout = ReadImageLayout(m_bytes);
    if (!m_layout.kindRead) {
        // Too short to end in a database magic, and too short to be anything.
        m_facts.fullImage = true;
        return Abandon();
    }
    m_facts.fullImage = m_layout.fullImage;
    for (const FirmwareBlock& b : FIRMWARE_BLOCKS)
        m_facts.Length(b.piece) = m_layout.fullImage ? m_layout.firmwareLength[b.piece] : 0;
    if (m_layout.fullImage)
        m_facts.headerLength = m_layout.headerLength;
    m_facts.Length(Piece::Sound) = m_layout.fullImage ? m_layout.soundLengthAtExtensionEnd : 0;
    // What the download would send must lie inside the file, and be something.
    if (CheckLayoutFit(m_layout) != LayoutFit::Fits)
        m_correct = false;
    m_facts.Length(Piece::Db) = m_layout.dbLength;
    return Stage::Continue;
}

void CImageInspection::CheckComponent(const FirmwareBlock& c)
{
    if (m_facts.Length(c.piece) == 0) {
        if (c.readsModel) {
            m_sink.ShowText(FileField::Model, "");
            m_facts.fileModel = 0;
        }
        m_sink.ShowText(c.field, c.dotted ? NO_VERSION_DOTTED : NO_VERSION_PLAIN);
        return;
    }
    uint8_t d[DESCRIPTOR_SIZE];
    const int64_t descriptorAt = m_layout.at.descriptor[c.piece];
    if (descriptorAt < 0 || m_bytes.ReadAt(uint64_t(descriptorAt), d, sizeof d) != sizeof d ||
        std::memcmp(d + DESCRIPTOR_MAGIC_AT, COMPONENT_MAGIC, MAGIC_SIZE) != 0) {
        m_correct = false;
        return;
    }
    const uint16_t word = LoadLE16(d);
    if (c.readsModel) {
        m_facts.fileModel = ModelOf(word);
        m_sink.ShowText(FileField::Model, ModelName(ModelOf(word)));
    }
    const uint16_t version = VersionOf(word);
    if (version == 0) {
        m_correct = false;
        return;
    }
    if (std::memcmp(d + DESCRIPTOR_TAG_AT, c.tag, TAG_SIZE) != 0)
        m_correct = false;  // the version is still shown
    std::string& text = m_facts.Version(c.piece);
    text = std::to_string(version);
    if (auto shown = c.dotted ? DottedVersionText(text) : PlainVersionText(text))
        m_sink.ShowText(c.field, *shown);
    if (m_enableDownload)
        m_sink.EnableStartDownload();
}

void CImageInspection::ReadSoundVersion()
{
    if (m_facts.Length(Piece::Sound) == 0)
        return;
    // Version bytes that cannot be read in full leave the previous version in place.
    uint8_t tail[SOUND_VERSION_BYTES];
    const int64_t at = m_layout.at.soundVersion;
    if (at < 0 || m_bytes.ReadAt(uint64_t(at), tail, sizeof tail) != sizeof tail)
        return;
    ScrambleSoundBytes(tail, sizeof tail);
    m_facts.Version(Piece::Sound) = std::to_string(LoadLE16(tail));
}

CImageInspection::Stage CImageInspection::CheckDatabase()
{
    if (m_facts.Length(Piece::Db) == 0) {
        m_sink.ShowText(DB_FIELD, NO_DB_TEXT);
        return Stage::Continue;
    }
    // A database-only image shorter than its stamp and magic.
    if (!m_layout.fullImage && m_layout.fileSize < DB_STAMP_AND_MAGIC_SIZE)
        return Abandon();
    m_facts.dbKind = m_layout.dbTailRead ? m_layout.dbKind : DB_KIND_NONE;

    const uint32_t stamp = m_layout.dbStamp;
    std::string& version = m_facts.Version(Piece::Db);
    switch (m_facts.dbKind) {
    case DB_KIND_LRDB:
        version = std::to_string(int32_t(stamp));
        if (version.size() != DATE_STAMP_DIGITS) {
            m_correct = false;
        } else if (IsValidDateStamp(version)) {
            m_sink.ShowText(DB_FIELD, *DateText(version));
        } else {
            // An impossible date is reported but does not make the file incorrect.
            m_sink.ShowMessage(NOT_CORRECT_FILE);
            m_sink.ShowText(DB_FIELD, BAD_DB_TEXT);
        }
        break;
    case DB_KIND_DFDB:
        version = std::to_string(int32_t(stamp));
        if (stamp >= DFDB_STAMP_MIN && stamp <= DFDB_STAMP_MAX) {
            m_sink.ShowText(DB_FIELD, *HundredthsText(std::to_string(stamp)));
        } else {
            m_sink.ShowMessage(NOT_CORRECT_FILE);
            m_sink.ShowText(DB_FIELD, BAD_DB_TEXT);
        }
        break;
    default:
        m_correct = false;
        break;
    }
    return Stage::Continue;
}

void CImageInspection::Verdict()
{
    if (m_correct)
        return;
    m_sink.ShowMessage(NOT_CORRECT_FILE);
    m_sink.ShowText(FileField::Model, BAD_MODEL_TEXT);
    for (const FirmwareBlock& b : FIRMWARE_BLOCKS)
        m_sink.ShowText(b.field, b.dotted ? BAD_VERSION_DOTTED : BAD_VERSION_PLAIN);
    m_sink.ShowText(DB_FIELD, BAD_DB_TEXT);
}

CImageInspection::Stage CImageInspection::CheckAndShow()
{
    // The facts' lengths are the raw ones of this file (0 for a database-only image).
    for (const FirmwareBlock& b : FIRMWARE_BLOCKS)
        CheckComponent(b);
    ReadSoundVersion();
    if (CheckDatabase() == Stage::Abandoned)
        return Stage::Abandoned;
    Verdict();
    return Stage::Continue;
}

InspectOutcome InspectImage(const IImageBytes& bytes, FileFacts& facts, IInspectionSink& sink, bool enableDownload)
{
    CImageInspection inspection(bytes, facts, sink, enableDownload);
    // The stage CheckAndShow returns is not needed here: Abandon has already cleared m_correct.
    if (inspection.ReadLayout() == CImageInspection::Stage::Continue)
        inspection.CheckAndShow();
    return inspection.Correct() ? InspectOutcome::Correct : InspectOutcome::NotCorrect;
}

}  // namespace ostra::image
