// The device's component versions in the "Current Version" group.
#include "app/DevicePanel.h"
#include "app/PellanDlg.h"

namespace ostra::app {

namespace {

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

int DeviceControlOf(DeviceField field)
{
    static constexpr int IDS[] = {IDC_DEV_MODEL, IDC_DEV_UI, IDC_DEV_DSP, IDC_DEV_GPS, IDC_DEV_DB, IDC_CONNECTION};
    return IDS[static_cast<int>(field)];
}

void CPellanDlg::ShowDeviceUiVersion(const std::string& text)
{
    WindowDeviceTexts sink(Ops());
    ShowDeviceVersionText(wire::Component::Ui, text, m_deviceModel, sink);
}

void CPellanDlg::ShowDeviceDspVersion(const std::string& text)
{
    WindowDeviceTexts sink(Ops());
    ShowDeviceVersionText(wire::Component::Dsp, text, m_deviceModel, sink);
}

void CPellanDlg::ShowDeviceGpsVersion(const std::string& text)
{
    WindowDeviceTexts sink(Ops());
    ShowDeviceVersionText(wire::Component::Gps, text, m_deviceModel, sink);
}

void CPellanDlg::ShowDeviceAbsentTexts()
{
    WindowDeviceTexts sink(Ops());
    app::ShowDeviceAbsentTexts(sink);
}

}  // namespace ostra::app
