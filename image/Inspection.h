// The inspection of an image file, with its verdict for callers that need it (the command line).
#pragma once

class CPellanDlg;

enum class InspectOutcome {
    NotOpened,   // the file could not be opened: nothing was changed or shown
    Correct,     // the validity mark stayed set
    NotCorrect,  // the file was rejected ("It is not correct file." was shown)
};

// What CPellanDlg::ReloadImage(bFromDownload) does, returning the verdict.
InspectOutcome InspectImage(CPellanDlg& dlg, bool bFromDownload);

// The text shown in every rejection.
constexpr const char NOT_CORRECT_FILE[] = "It is not correct file.";
