// The machine as Windows shows it: the registry's COM ports, their entries in the device list with
// the installed driver's version, whether another program has a port open, the claims' folder.
#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <cstdlib>
#include <vector>

#include "serial/MachineView.h"
#include "serial/SerialLine.h"

namespace ostra::serial {

namespace machine {
namespace {

// Builds a snapshot of the machine's serial ports. Read takes the port names from the platform
// driver and fills one Port for each, joining the driver's description, the registry values of the
// installed driver, the claim holder and, for an unclaimed port, the result of a trial open. The
// lock folder is examined last, by creating a file in it. A registry value that can't be read
// becomes an empty string, so one incomplete port doesn't stop the rest. Nothing is cached between
// calls.
constexpr char LOCK_DIR_ENV[] = "OSTRA_LOCK_DIR";
// Win32 device namespace: "COM12" becomes "\\.\COM12". Without the prefix, CreateFile finds only
// COM1 to COM9 by their bare names.
constexpr char DEVICE_PREFIX[] = "\\\\.\\";
constexpr char PORT_NAME_VALUE[] = "PortName";
constexpr char DRIVER_VERSION_VALUE[] = "DriverVersion";
constexpr char DRIVER_DATE_VALUE[] = "DriverDate";
constexpr char PROVIDER_VALUE[] = "ProviderName";
constexpr char PROBE_FILE[] = "ostra-doctor.tmp";
constexpr DWORD TEXT_MAX = 1024;

std::string KeyText(HKEY key, const char* value)
{
    char text[TEXT_MAX + 1] = {};
    // One byte less than the buffer holds, so the zeroed last byte ends the text even when the
    // registry data has no terminator. Longer data makes the query fail and gives an empty string.
    DWORD type = 0, size = TEXT_MAX;
    if (::RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return text;
}

// The installed driver's version, date and provider, from the port's driver key.
void ReadDriverKey(const std::string& name, Port& port)
{
    HDEVINFO set = ::SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        // Compared without regard to case, as port names are in Windows. A device without a
        // PortName yields an empty string and is passed over.
        const bool match = ::lstrcmpiA(KeyText(key, PORT_NAME_VALUE).c_str(), name.c_str()) == 0;
        ::RegCloseKey(key);
        if (!match)
            continue;
        HKEY driver = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        if (driver != INVALID_HANDLE_VALUE) {
            port.driverVersion = KeyText(driver, DRIVER_VERSION_VALUE);
            port.driverDate = KeyText(driver, DRIVER_DATE_VALUE);
            port.driverProvider = KeyText(driver, PROVIDER_VALUE);
            ::RegCloseKey(driver);
        }
        // The first device with this name settles the search, even if its driver key could not be
        // opened; the three fields then stay as they were.
        break;
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

// A COM port opens for one program at a time: a refusal means another one has it.
bool OpenedElsewhere(const std::string& name)
{
    const HANDLE h = ::CreateFileA((DEVICE_PREFIX + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return false;
    }
    const DWORD error = ::GetLastError();
    // Other errors don't count as use by another program: a port that vanished after being listed
    // gives false.
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Picks the folder in order: the caller's, a non-empty environment variable, then the user's
// temporary folder.
LockFolder ReadLockFolder(const std::string& given)
{
    LockFolder f;
    const char* env = std::getenv(LOCK_DIR_ENV);
    if (!given.empty()) {
        f.path = given;
    } else if (env && *env) {
        f.path = env;
    } else {
        char buf[MAX_PATH + 1] = {};
        const DWORD n = ::GetTempPathA(sizeof buf, buf);
        // When the buffer is too small, GetTempPathA returns the size needed instead of a length;
        // that case, like a failure's 0, leaves the path empty.
        f.path.assign(buf, n <= MAX_PATH ? n : 0);
    }
    const DWORD attributes = ::GetFileAttributesA(f.path.c_str());
    f.node.exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    std::string probe = f.path;
    if (!probe.empty() && probe.back() != '\\' && probe.back() != '/')
        probe += '\\';
    probe += PROBE_FILE;
    // CREATE_NEW never overwrites a file already there, and the delete-on-close flag removes the
    // probe when its handle closes.
    const HANDLE h = ::CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // A probe file that already exists also counts as writable. The error is read before
    // CloseHandle, which could replace it.
    f.writable = h != INVALID_HANDLE_VALUE || ::GetLastError() == ERROR_FILE_EXISTS;
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
    return f;
}

}  // namespace

View Read(const Source& source)
{
    View view;
    view.system = View::System::Windows;
    if (source.user) {
        view.user = *source.user;
    } else {
        char name[TEXT_MAX + 1] = {};
        DWORD size = TEXT_MAX;
        if (::GetUserNameA(name, &size))
            view.user.name = name;
    }
    ISerialDriver& driver = PlatformSerialDriver();
    for (const std::string& name : driver.SystemPorts()) {
        Port port;
        port.path = name;
        const PortDetails d = driver.Describe(name);
        port.friendlyName = d.friendlyName;
        port.driver = d.driver;
        port.vendor = d.usbVendor;
        port.product = d.usbProduct;
        port.serial = d.usbSerial;
        ReadDriverKey(name, port);
        port.claim.pid = driver.ClaimHolder(name);
        // A port an ostra claims is open there; the claim says who.
        port.openedElsewhere = !port.claim.pid && OpenedElsewhere(name);
        view.ports.push_back(std::move(port));
    }
    view.lockFolder = ReadLockFolder(source.lockDir);
    return view;
}

}  // namespace machine

}  // namespace ostra::serial
