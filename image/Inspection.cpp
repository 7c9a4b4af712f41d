#include "image/Inspection.h"

#include <cstring>
#include <string>

#include "app/PellanDlg.h"
#include "app/Profile.h"
#include "image/ImageFormat.h"
#include "image/Scramble.h"
#include "image/VersionText.h"

namespace {

const char* const LATEST_SECTION = "latest_file";

// One inspection of the file at m_strFilePath. The file-layer errors of a very short file end the
// inspection early with the rejection message instead of an exception.
class Inspection {
public:
    enum class Stage { Continue, NotOpened, Abandoned };

    Inspection(CPellanDlg& dlg, bool bFromDownload) : m_dlg(dlg), m_enableDownload(!bFromDownload) {}

    // Open, decide the kind, read the header and locate the pieces.
    Stage ReadLayout();
    // Check and show the components and the database, then give the verdict; false when abandoned.
    bool CheckAndShow();
    bool Correct() const { return m_correct; }

private:
    struct Component {
        uint32_t length;
        int64_t descriptorAt;
        const char* tag;
        int textId;
        bool dotted;
        std::string* member;
        bool readsModel;
    };

    void CheckComponent(const Component& c);
    void ReadSoundVersion();
    bool CheckDatabase();
    void Verdict();
    void Abandon();
    void SetText(int id, const std::string& text) { m_dlg.Ops().SetDlgItemText(id, text); }
    bool ReadAt(int64_t position, uint8_t* buffer, size_t count);

    CPellanDlg& m_dlg;
    CImageFile& m_file = m_dlg.m_imageFile;
    bool m_enableDownload;
    bool m_correct = true;
    ContainerLayout m_layout;
};

bool Inspection::ReadAt(int64_t position, uint8_t* buffer, size_t count)
{
    return position >= 0 && m_file.Seek(position, CImageFile::From::Begin) == position &&
           m_file.Read(buffer, count) == count;
}

void Inspection::Abandon()
{
    m_correct = false;
    m_dlg.Ops().MessageBox(NOT_CORRECT_FILE, MsgIcon::None);
    m_file.Close();
}

Inspection::Stage Inspection::ReadLayout()
{
    if (!m_file.Open(m_dlg.m_strFilePath))
        return Stage::NotOpened;

    uint64_t fileLength = m_file.GetLength();
    uint8_t last[4] = {};
    if (fileLength < 4) {
        // Too short to end in a database magic, and too short to be anything.
        m_dlg.m_bFullImage = true;
        Abandon();
        return Stage::Abandoned;
    }
    m_file.Seek(-4, CImageFile::From::End);
    m_file.Read(last, sizeof last);
    m_dlg.m_bFullImage = DbKindFromMagic(last) == DB_KIND_NONE;

    if (m_dlg.m_bFullImage) {
        uint8_t header[IMAGE_HEADER_SIZE] = {};  // a short file reads as zeros past its end
        m_file.Seek(0, CImageFile::From::Begin);
        m_file.Read(header, sizeof header);
        m_dlg.m_uiLength = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16;
        uint8_t soundFlag = header[3];
        m_dlg.m_dspLength = LoadLE32(header + 4);
        m_dlg.m_gpsLength = LoadLE32(header + 8);
        m_dlg.m_headerLength = IMAGE_HEADER_SIZE;
        m_dlg.ReadSoundExtension(soundFlag);
        m_dlg.LocateDatabase();
    } else {
        m_dlg.m_dbLength = uint32_t(fileLength);
        m_dlg.m_uiLength = m_dlg.m_dspLength = m_dlg.m_gpsLength = m_dlg.m_soundLength = 0;
    }
    m_layout = ComputeContainerLayout(m_dlg.m_headerLength, m_dlg.m_uiLength, m_dlg.m_dspLength, m_dlg.m_gpsLength,
                                      m_dlg.m_soundLength, m_dlg.m_dbLength);
    return Stage::Continue;
}

void Inspection::CheckComponent(const Component& c)
{
    if (c.length == 0) {
        if (c.readsModel) {
            SetText(IDC_FILE_MODEL, "");
            m_dlg.m_fileModel = 0;
        }
        SetText(c.textId, c.dotted ? NO_VERSION_DOTTED : NO_VERSION_PLAIN);
        return;
    }
    uint8_t d[DESCRIPTOR_SIZE] = {};
    if (!ReadAt(c.descriptorAt, d, sizeof d) || std::memcmp(d + 2, COMPONENT_MAGIC, 4) != 0) {
        m_correct = false;
        return;
    }
    uint16_t word = LoadLE16(d);
    if (c.readsModel) {
        m_dlg.m_fileModel = ModelOf(word);
        SetText(IDC_FILE_MODEL, ModelName(ModelOf(word)));
    }
    uint16_t version = VersionOf(word);
    if (version == 0) {
        m_correct = false;
        return;
    }
    if (std::memcmp(d + 6, c.tag, 3) != 0)
        m_correct = false;  // the version is still shown
    *c.member = std::to_string(version);
    auto shown = c.dotted ? DottedVersionText(*c.member) : PlainVersionText(*c.member);
    if (shown)
        SetText(c.textId, *shown);
    if (m_enableDownload)
        m_dlg.Ops().EnableControl(IDC_START_DOWNLOAD, true);
}

void Inspection::ReadSoundVersion()
{
    if (m_dlg.m_soundLength == 0)
        return;
    // Version bytes that cannot be read in full leave the previous version in place.
    uint8_t tail[SOUND_VERSION_BYTES];
    if (!ReadAt(m_layout.soundVersion, tail, sizeof tail))
        return;
    ScrambleSoundBytes(tail, sizeof tail);
    m_dlg.m_strFileSoundVersion = std::to_string(LoadLE16(tail));
}

bool Inspection::CheckDatabase()
{
    if (m_dlg.m_dbLength == 0) {
        SetText(IDC_FILE_DB, NO_DB_TEXT);
        return true;
    }
    uint8_t tail[8] = {};
    size_t got = 0;
    if (m_dlg.m_bFullImage) {
        if (m_file.Seek(m_layout.dbStamp, CImageFile::From::Begin) == m_layout.dbStamp)
            got = m_file.Read(tail, sizeof tail);
    } else {
        if (m_file.Seek(-8, CImageFile::From::End) < 0) {
            Abandon();  // a database-only image shorter than its stamp and magic
            return false;
        }
        got = m_file.Read(tail, sizeof tail);
    }
    m_dlg.m_dbKind = got == sizeof tail ? DbKindFromMagic(tail + 4) : DB_KIND_NONE;

    uint32_t stamp = LoadLE32(tail);
    switch (m_dlg.m_dbKind) {
    case DB_KIND_LRDB:
        m_dlg.m_strFileDbVersion = std::to_string(int32_t(stamp));
        if (m_dlg.m_strFileDbVersion.size() != 8) {
            m_correct = false;
        } else if (IsValidDateStamp(m_dlg.m_strFileDbVersion)) {
            SetText(IDC_FILE_DB, *DateText(m_dlg.m_strFileDbVersion));
        } else {
            // An impossible date is reported but does not make the file incorrect.
            m_dlg.Ops().MessageBox(NOT_CORRECT_FILE, MsgIcon::None);
            SetText(IDC_FILE_DB, BAD_DB_TEXT);
        }
        break;
    case DB_KIND_DFDB:
        m_dlg.m_strFileDbVersion = std::to_string(int32_t(stamp));
        if (stamp >= 1 && stamp <= 9999) {
            SetText(IDC_FILE_DB, *HundredthsText(std::to_string(stamp)));
        } else {
            m_dlg.Ops().MessageBox(NOT_CORRECT_FILE, MsgIcon::None);
            SetText(IDC_FILE_DB, BAD_DB_TEXT);
        }
        break;
    default:
        m_correct = false;
        break;
    }
    return true;
}

void Inspection::Verdict()
{
    if (m_correct)
        return;
    m_dlg.Ops().MessageBox(NOT_CORRECT_FILE, MsgIcon::None);
    SetText(IDC_FILE_MODEL, BAD_MODEL_TEXT);
    SetText(IDC_FILE_UI, BAD_VERSION_DOTTED);
    SetText(IDC_FILE_DSP, BAD_VERSION_DOTTED);
    SetText(IDC_FILE_GPS, BAD_VERSION_PLAIN);
    SetText(IDC_FILE_DB, BAD_DB_TEXT);
}

bool Inspection::CheckAndShow()
{
    CheckComponent({m_dlg.m_uiLength, m_layout.uiDescriptor, UI_TAG, IDC_FILE_UI, true, &m_dlg.m_strFileUiVersion,
                    true});
    CheckComponent({m_dlg.m_dspLength, m_layout.dspDescriptor, DSP_TAG, IDC_FILE_DSP, true,
                    &m_dlg.m_strFileDspVersion, false});
    CheckComponent({m_dlg.m_gpsLength, m_layout.gpsDescriptor, GPS_TAG, IDC_FILE_GPS, false,
                    &m_dlg.m_strFileGpsVersion, false});
    ReadSoundVersion();
    if (!CheckDatabase())
        return false;
    Verdict();
    return true;
}

std::string NameOfPath(const std::string& path)
{
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

InspectOutcome InspectImage(CPellanDlg& dlg, bool bFromDownload)
{
    Inspection insp(dlg, bFromDownload);
    switch (insp.ReadLayout()) {
    case Inspection::Stage::NotOpened:
        return InspectOutcome::NotOpened;
    case Inspection::Stage::Abandoned:
        return InspectOutcome::NotCorrect;
    case Inspection::Stage::Continue:
        break;
    }
    insp.CheckAndShow();
    dlg.m_imageFile.Close();
    return insp.Correct() ? InspectOutcome::Correct : InspectOutcome::NotCorrect;
}

void CPellanDlg::ReloadImage(bool bFromDownload) { InspectImage(*this, bFromDownload); }

void CPellanDlg::OnBnClickedOpen()
{
    UpdateData(true);
    std::string chosen;
    if (!Ops().FileOpenDialog(chosen))
        return;
    m_strFilePath = chosen;
    m_strFileName = NameOfPath(chosen);

    Inspection insp(*this, false);
    if (insp.ReadLayout() != Inspection::Stage::Continue)
        return;
    // The exchange raises no change notification, so the box's new text starts no re-inspection.
    UpdateData(false);
    if (!insp.CheckAndShow())
        return;
    if (insp.Correct()) {
        ProfileWriteString(LATEST_SECTION, "FILE_PATH", m_strFilePath, m_strIniPath);
        ProfileWriteString(LATEST_SECTION, "FILE_NAME", m_strFileName, m_strIniPath);
    }
    m_imageFile.Close();
}
