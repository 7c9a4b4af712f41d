// The device's component versions in the "Current Version" group.
#include "app/DevicePanel.h"
#include "app/PellanDlg.h"
#include "app/WindowPieces.h"

namespace ostra::app {

namespace {

// Maps each device field to its dialog control. It holds only a reference to the window
// operations, so it must not outlive them.
class WindowDeviceTexts : public IDeviceTextSink {
public:
    explicit WindowDeviceTexts(IWindowOps& ops) : m_ops(ops) {}
    void ShowDeviceText(DeviceField field, const std::string& text) override
    {
        m_ops.SetDlgItemText(DeviceControlOf(field), text);
    }

private:
    IWindowOps& m_ops;
};

}  // namespace

void ShowDeviceVersionInWindow(CPellanDlg& dlg, download::Part part, const std::string& text)
{
    WindowDeviceTexts sink(dlg.Ops());
    ShowDeviceVersionText(part, text, dlg.m_deviceModel, sink);
}

void CPellanDlg::ShowDeviceAbsentTexts()
{
    WindowDeviceTexts sink(Ops());
    // The app:: is needed: inside the member the plain name finds the member itself, which takes
    // no sink.
    app::ShowDeviceAbsentTexts(sink);
}

}  // namespace ostra::app
