#include "app/Discovery.h"

#include <algorithm>
#include <thread>

#include "wire/Wire.h"

std::vector<std::string> UniquePorts(const std::vector<std::string>& ports, ISerialDriver& driver)
{
    std::vector<std::string> out, keys;
    for (const auto& p : ports) {
        std::string key = driver.ClaimKey(p);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
            out.push_back(p);
        }
    }
    return out;
}

std::vector<ScanNote> ProbePorts(const std::vector<std::string>& ports)
{
    std::vector<ScanNote> notes(ports.size());
    {
        std::vector<std::jthread> listeners;
        listeners.reserve(ports.size());
        for (size_t i = 0; i < ports.size(); ++i) {
            listeners.emplace_back([&, i] {
                CSerialPort port;
                port.SetScanObserver([&](const ScanNote& n) { notes[i] = n; });
                notes[i].port = ports[i];
                notes[i].kind = port.Probe(ports[i], ANNOUNCE_BYTE, ANNOUNCE_BAUD, DOWNLOAD_SCAN_ATTEMPTS);
            });
        }
    }
    return notes;
}
