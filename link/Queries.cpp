// Reading what the device holds: versions, model, database date and sound version.
#include <cstdio>
#include <string>

#include "app/PellanDlg.h"
#include "image/ImageFormat.h"
#include "image/VersionText.h"
#include "link/Link.h"

namespace {

const char* const kQueries[] = {"SWV", "VDF", "VSF", "VBD"};

bool WakeDevice(CSerialPort& port)
{
    return port.FindPort(ANNOUNCE_BYTE, ANNOUNCE_BAUD, QUERY_SCAN_ATTEMPTS) == SP_OK;
}

uint16_t Word16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

int32_t Word32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// One query exchange from the wake-up on; the payload is valid when it returns true.
bool RunQuery(CSerialPort& port, const char* command, uint8_t* payload, uint32_t len)
{
    if (!WakeDevice(port))
        return false;
    return QueryExchange(port, command, payload, len, QUERY_TIMEOUTS) == QueryResult::Ok;
}

}  // namespace

bool CPellanDlg::ReadVersion()
{
    m_deviceModel = 0;
    bool connected = false;
    bool repeatLeft = true;

    for (int q = 0; q < 4; ++q) {
        const std::string cmd = kQueries[q];
        bool ok = false;
        std::string dbText;  // "VBD" on success
        for (;;) {
            uint8_t payload[4] = {0, 0, 0, 0};
            const uint32_t len = cmd == "VBD" ? 4 : 2;
            ok = RunQuery(m_serialPort, cmd.c_str(), payload, len);
            bool mayRepeat = true;
            if (ok && cmd != "VBD") {
                if ((Word16(payload) & 0x3FF) == 0) {
                    ok = false;
                    mayRepeat = false;
                    repeatLeft = false;
                }
            }
            if (ok && cmd == "SWV") {
                uint16_t value = Word16(payload);
                m_strDeviceUiVersion = std::to_string(value & 0x3FF);
                ShowDeviceUiVersion(m_strDeviceUiVersion);
                uint8_t model = ModelOf(value);
                if (model == 3 || model == 1 || model == 4)
                    m_deviceModel = model;
                Ops().SetDlgItemText(IDC_DEV_MODEL, ModelName(model));
                if (model == 1)
                    Ops().SetDlgItemText(IDC_DEV_GPS, NO_VERSION_PLAIN);
                connected = true;
            } else if (ok && cmd == "VDF") {
                m_strDeviceDspVersion = std::to_string(Word16(payload) & 0x3FF);
                ShowDeviceDspVersion(m_strDeviceDspVersion);
            } else if (ok && cmd == "VSF") {
                m_strDeviceGpsVersion = std::to_string(Word16(payload) & 0x3FF);
                ShowDeviceGpsVersion(m_strDeviceGpsVersion);
            } else if (ok && cmd == "VBD") {
                if (m_deviceModel == 3) {
                    std::string text = std::to_string(Word32(payload));
                    if (text.size() == 8 && IsValidDateStamp(text))
                        dbText = *DateText(text);
                    else
                        ok = false;
                } else if (m_deviceModel == 4) {
                    auto text = HundredthsText(std::to_string(Word16(payload)));
                    if (text)
                        dbText = *text;
                    else
                        ok = false;
                } else {
                    dbText = BAD_DB_TEXT;
                }
                if (ok)
                    Ops().SetDlgItemText(IDC_DEV_DB, dbText);
            }
            if (!ok && mayRepeat && repeatLeft) {
                repeatLeft = false;
                m_serialPort.Close();
                continue;
            }
            break;
        }
        if (!ok) {
            if (cmd == "SWV") {
                m_strDeviceUiVersion = "0";
                ShowDeviceUiVersion(m_strDeviceUiVersion);
            } else if (cmd == "VDF") {
                m_strDeviceDspVersion = "0";
                ShowDeviceDspVersion(m_strDeviceDspVersion);
            } else if (cmd == "VSF") {
                m_strDeviceGpsVersion = "0";
                ShowDeviceGpsVersion(m_strDeviceGpsVersion);
            } else {
                Ops().SetDlgItemText(IDC_DEV_DB, BAD_DB_TEXT);
            }
        }
        m_serialPort.Close();
        if (cmd == "VDF" && m_deviceModel == 1) {
            // The model without GPS has neither GPS firmware nor database to ask about.
            Ops().SetDlgItemText(IDC_DEV_GPS, NO_VERSION_PLAIN);
            Ops().SetDlgItemText(IDC_DEV_DB, NO_DB_TEXT);
            break;
        }
    }

    Ops().EnableControl(IDC_READ_VERSION, true);
    Ops().EnableControl(IDC_OPEN, true);
    Ops().EnableControl(IDC_START_DOWNLOAD, true);
    Ops().EnableControl(IDC_CLOSE, true);
    Ops().EnableSystemMenuClose(true);
    Ops().SetDlgItemText(IDC_CONNECTION, connected ? "Connected!" : "Disconnected!");
    return connected;
}

std::string QueryDeviceDbDate(CPellanDlg* dlg)
{
    CSerialPort& port = dlg->m_serialPort;
    uint8_t payload[4] = {0, 0, 0, 0};
    if (!RunQuery(port, "VBD", payload, 4)) {
        port.Close();
        return "000000";
    }
    std::string text = std::to_string(Word32(payload));
    if (text.size() == 8 && !IsValidDateStamp(text))
        text = "000000";
    port.Close();
    return text;
}

std::string QueryDeviceSoundVersion(CPellanDlg* dlg)
{
    CSerialPort& port = dlg->m_serialPort;
    // Without an announcement the last recorded port is tried all the same.
    if (!WakeDevice(port))
        port.Close();
    uint8_t payload[2] = {0, 0};
    QueryResult r = QueryExchange(port, "VVR", payload, 2, VVR_TIMEOUTS);
    switch (r) {
    case QueryResult::NoSynEcho:
    case QueryResult::DatSilence:
    case QueryResult::NoPayload:
        port.Close();
        return "000";
    case QueryResult::DatWrong:
        port.Close();
        return "00";
    case QueryResult::NoConfirm:
    case QueryResult::NoEndAck:
        port.Close();
        return std::to_string(payload[0]);
    case QueryResult::Ok:
        break;
    }
    // A fully answered query leaves the port open; the next wake-up closes it.
    return std::to_string(payload[0]);
}
