#include "app/ImageAdapter.h"

#include <string>

#include "app/PellanDlg.h"
#include "app/Profile.h"
#include "app/WindowPieces.h"
#include "image/ImageFileBytes.h"
#include "image/ImageLayout.h"

namespace ostra::app {

namespace {

image::FileFacts FactsOf(const CPellanDlg& d)
{
    image::FileFacts f;
    f.fullImage = d.m_bFullImage;
    for (const WindowPiece& w : WindowPieces()) {
        f.Length(w.part) = d.*w.length;
        f.Version(w.part) = d.*w.fileVersion;
    }
    f.headerLength = d.m_headerLength;
    f.fileModel = d.m_fileModel;
    f.dbKind = d.m_dbKind;
    return f;
}

void KeepFacts(CPellanDlg& d, const image::FileFacts& f)
{
    d.m_bFullImage = f.fullImage;
    for (const WindowPiece& w : WindowPieces()) {
        d.*w.length = f.Length(w.part);
        d.*w.fileVersion = f.Version(w.part);
    }
    d.m_headerLength = f.headerLength;
    d.m_fileModel = f.fileModel;
    d.m_dbKind = f.dbKind;
}

// The "Download File" group. The members follow the facts before every window operation, so that
// whatever runs during a message box sees them as the steps left them.
class CWindowInspectionSink : public image::IInspectionSink {
public:
    CWindowInspectionSink(CPellanDlg& dlg, const image::FileFacts& facts) : m_dlg(dlg), m_facts(facts) {}

    void ShowText(image::FileField field, const std::string& text) override
    {
        KeepFacts(m_dlg, m_facts);
        m_dlg.Ops().SetDlgItemText(FileControlOf(field), text);
    }
    void EnableStartDownload() override
    {
        KeepFacts(m_dlg, m_facts);
        m_dlg.Ops().EnableControl(IDC_START_DOWNLOAD, true);
    }
    void ShowMessage(const std::string& text) override
    {
        KeepFacts(m_dlg, m_facts);
        m_dlg.Ops().MessageBox(text, MsgIcon::None);
    }

private:
    CPellanDlg& m_dlg;
    const image::FileFacts& m_facts;
};

// One inspection of the image the window holds, in the two halves "Open" needs.
struct FileInspection {
    std::shared_ptr<const image::CMemoryImage> bytes;
    image::FileFacts facts;
    CWindowInspectionSink sink;
    image::CImageInspection inspection;

    // An image must be held already, because the bytes are dereferenced here; both callers make
    // sure of it first.
    FileInspection(CPellanDlg& dlg, bool enableDownload)
        : bytes(dlg.m_heldImage.Bytes()), facts(FactsOf(dlg)), sink(dlg, facts),
          inspection(*bytes, facts, sink, enableDownload)
    {
    }
};

// Accepts either separator: "C:\fw\a.bin" is cut at index 5 and gives "a.bin". A path without one
// comes back whole.
std::string NameOfPath(const std::string& path)
{
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

image::InspectOutcome InspectImageFile(CPellanDlg& dlg, bool bFromDownload)
{
    // A download inspects the copy it will send; anything else reads the file anew.
    const bool reuse = bFromDownload && dlg.m_heldImage.Bytes();
    if (!reuse && !dlg.m_heldImage.Load(dlg.m_strFilePath))
        return image::InspectOutcome::NotOpened;
    FileInspection run(dlg, !bFromDownload);
    if (run.inspection.ReadLayout() == image::CImageInspection::Stage::Continue)
        run.inspection.CheckAndShow();
    KeepFacts(dlg, run.facts);
    return run.inspection.Correct() ? image::InspectOutcome::Correct : image::InspectOutcome::NotCorrect;
}

void CPellanDlg::ReloadImage(bool bFromDownload) { InspectImageFile(*this, bFromDownload); }

void CPellanDlg::OnBnClickedOpen()
{
    UpdateData(true);
    std::string chosen;
    if (!Ops().FileOpenDialog(chosen))
        return;
    m_strFilePath = chosen;
    m_strFileName = NameOfPath(chosen);
    if (!m_heldImage.Load(m_strFilePath))
        return;

    FileInspection run(*this, true);
    const bool laidOut = run.inspection.ReadLayout() == image::CImageInspection::Stage::Continue;
    KeepFacts(*this, run.facts);
    if (!laidOut)
        return;
    // The exchange raises no change notification, so the box's new text starts no re-inspection.
    UpdateData(false);
    const bool shown = run.inspection.CheckAndShow() == image::CImageInspection::Stage::Continue;
    KeepFacts(*this, run.facts);
    if (shown && run.inspection.Correct()) {
        ProfileWriteString(LATEST_SECTION, LATEST_PATH_KEY, m_strFilePath, m_strIniPath);
        ProfileWriteString(LATEST_SECTION, LATEST_NAME_KEY, m_strFileName, m_strIniPath);
    }
}

void CPellanDlg::ReadSoundExtension(uint8_t flag)
{
    const image::SoundExtension ext = image::ReadSoundExtension(image::CImageFileBytes(m_imageFile), flag);
    m_soundLength = ext.lengthAtExtensionEnd;
    if (ext.found) {
        m_headerLength = ext.headerLength;
        // Left where the extension ends, as after reading it in order.
        m_imageFile.Seek(m_headerLength, image::CImageFile::From::Begin);
    }
}

uint32_t CPellanDlg::LocateDatabase()
{
    const int64_t saved = m_imageFile.GetPosition();
    image::PerFirmware<uint32_t> firmware{};
    for (size_t i = 0; i < image::FIRMWARE_COUNT; ++i)
        firmware[i] = this->*WindowPieceOf(image::FirmwareAt(i)).length;
    ReadDatabaseHeader(image::LocateDatabase(m_headerLength, firmware, m_soundLength));
    m_imageFile.Seek(saved, image::CImageFile::From::Begin);
    return m_dbLength;
}

uint32_t CPellanDlg::ReadDatabaseHeader(int64_t position)
{
    m_dbLength = image::ReadDatabaseHeader(image::CImageFileBytes(m_imageFile), position);
    return m_dbLength;
}

}  // namespace ostra::app
