/*
 * Reduces a port list to distinct devices and listens on many ports at once. Both functions keep
 * the order of the list they are given, and ProbePorts gives each port a thread and a result slot
 * of its own.
 */
#include "app/Discovery.h"

#include <algorithm>
#include <thread>

#include "wire/Wire.h"

namespace ostra::app {

std::vector<std::string> UniquePorts(const std::vector<std::string>& ports, serial::ISerialDriver& driver)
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

std::vector<serial::ScanNote> ProbePorts(const std::vector<std::string>& ports)
{
    // Sized before the threads start, so no slot moves while they write and no lock is needed.
    std::vector<serial::ScanNote> notes(ports.size());
    {
        std::vector<std::jthread> listeners;
        listeners.reserve(ports.size());
        for (size_t i = 0; i < ports.size(); ++i) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs.
            listeners.emplace_back([&, i] {
                serial::CSerialPort port;
                port.SetScanObserver([&](const serial::ScanNote& n) { notes[i] = n; });
                notes[i].port = ports[i];
                // Written after the probe returns, so its result replaces the kind of any note the
                // observer stored.
                notes[i].kind =
                    port.Probe(ports[i], wire::ANNOUNCE_BYTE, wire::ANNOUNCE_BAUD, wire::DOWNLOAD_SCAN_ATTEMPTS);
            });
        }
    }
    // The inner scope has ended here, which joined the threads, so the notes are complete.
    return notes;
}

}  // namespace ostra::app
