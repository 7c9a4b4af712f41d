#include "serial/PortClaim.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace ostra::serial {

namespace {

struct Held {
    std::thread::id owner;
    int count = 0;
    std::string name;  // the first taker's name for the port
};

// Every claim this process holds, by driver (fakes in tests have their own ports) and key.
struct Table {
    std::mutex mutex;
    std::map<std::pair<const ISerialDriver*, std::string>, Held> held;
};

Table& Claims()
{
    static Table table;
    return table;
}

}  // namespace

// Nulling the source's driver turns its later Release into a no-op; otherwise one take would be
// released twice.
CPortClaim::CPortClaim(CPortClaim&& other) noexcept
    : m_driver(std::exchange(other.m_driver, nullptr)), m_key(std::move(other.m_key))
{
}

CPortClaim& CPortClaim::operator=(CPortClaim&& other) noexcept
{
    // Self-assignment must not reach Release, which would drop the very claim being kept.
    if (this != &other) {
        Release();
        m_driver = std::exchange(other.m_driver, nullptr);
        m_key = std::move(other.m_key);
    }
    return *this;
}

CPortClaim CPortClaim::Take(ISerialDriver& driver, const std::string& name, ClaimRefusal* refusal)
{
    CPortClaim claim;
    const std::string key = driver.ClaimKey(name);
    Table& t = Claims();
    // Held across the driver's claim: two threads of this process would both pass it.
    std::lock_guard<std::mutex> g(t.mutex);
    const auto at = t.held.find({&driver, key});
    if (at != t.held.end()) {
        if (at->second.owner != std::this_thread::get_id()) {
            if (refusal)
                *refusal = {driver.ProcessId(), at->second.name};
            return claim;
        }
        ++at->second.count;
    } else {
        long holder = 0;
        if (!driver.Claim(key, holder)) {
            if (refusal)
                *refusal = {holder, {}};
            return claim;
        }
        t.held[{&driver, key}] = Held{std::this_thread::get_id(), 1, name};
    }
    claim.m_driver = &driver;
    claim.m_key = key;
    return claim;
}

bool CPortClaim::Covers(const std::string& name) const
{
    return m_driver && m_driver->ClaimKey(name) == m_key;
}

void CPortClaim::Release()
{
    if (!m_driver)
        return;
    Table& t = Claims();
    std::lock_guard<std::mutex> g(t.mutex);
    const auto at = t.held.find({m_driver, m_key});
    // Two nested takes count 2: the first release leaves 1 and the driver's claim in place, the
    // second reaches 0 and gives it back. Both steps stay under the mutex, so no thread can take
    // the device between them.
    if (at != t.held.end() && --at->second.count == 0) {
        m_driver->ReleaseClaim(m_key);
        t.held.erase(at);
    }
    m_driver = nullptr;
    m_key.clear();
}

}  // namespace ostra::serial
