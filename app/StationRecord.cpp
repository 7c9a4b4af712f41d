#include "app/StationRecord.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "download/Components.h"
#include "image/ImageFormat.h"

namespace ostra::app {

namespace {

using json = nlohmann::ordered_json;
// Bytes read at a time when the record is read back.
constexpr size_t RECORD_READ_CHUNK = 64 * 1024;
constexpr size_t RECORD_LINE_LIMIT = 1024 * 1024;

json Versions(const VersionNumbers& v)
{
    json out = json::object();
    for (const download::ComponentInfo& c : download::Components()) {
        const std::optional<long long>& n = v.Of(c.part);
        out[c.key] = n ? json(*n) : json(nullptr);
    }
    return out;
}

json Usb(const serial::PortDetails& d)
{
    if (d.usbVendor.empty() && d.usbProduct.empty() && d.usbSerial.empty())
        return nullptr;
    return {{"vendor", d.usbVendor}, {"product", d.usbProduct}, {"serial", d.usbSerial}};
}

json FailureObject(const download::Failure& f)
{
    if (f.kind == download::FailureKind::None)
        return nullptr;
    return {{"component", f.component.empty() ? json(nullptr) : json(f.component)},
            {"packet", f.packet ? json(*f.packet) : json(nullptr)},
            {"kind", download::FailureKindName(f.kind)},
            {"text", f.text}};
}

}  // namespace

std::string RecordLine(const StationOutcome& o, const StationImage& image)
{
    // Keys in the record's documented order.
    json line;
    line["time"] = o.time;
    line["port"] = o.port;
    line["usb"] = Usb(o.usb);
    line["position"] = o.position.empty() ? json(nullptr) : json(o.position);
    line["place"] = o.place.empty() ? json(nullptr) : json(o.place);
    line["model"] = o.model;
    line["before"] = Versions(o.before);
    line["after"] = o.after ? Versions(*o.after) : json(nullptr);
    line["result"] = StationResultWord(o.result);
    line["failure"] = FailureObject(o.failure);
    line["sent"] = o.sent;
    line["seconds"] = o.seconds;
    line["image"] = {{"path", image.path}, {"sha256", image.sha256}};
    // Texts from a device or a file name need not be UTF-8; they must not end the station.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// The record file on the disk.
class DiskRecordFile : public IRecordFile {
public:
    bool Open(const std::string& path) override
    {
        m_path = path;
        return m_file.Open(path);
    }
    void Close() override { m_file.Close(); }
    bool IsOpen() const override { return m_file.IsOpen(); }
    std::string Why() const override { return m_file.Why(); }
    size_t Write(const void* data, size_t count) override { return m_file.Write(data, count); }
    bool Sync() override { return m_file.Sync(); }
    bool Size(uint64_t& size) override { return m_file.Size(size); }
    bool CutTo(uint64_t size) override { return m_file.CutTo(size); }
    bool Lock() override { return m_file.Lock(); }
    void Unlock() override { m_file.Unlock(); }
    bool EndsWhole() override
    {
        os::ReadOnlyFile reader;
        if (!reader.Open(m_path))
            return true;
        const uint64_t size = reader.Size();
        char last = '\n';
        return size == 0 || reader.ReadAt(size - 1, &last, 1) != 1 || last == '\n';
    }

private:
    os::AppendFile m_file;
    std::string m_path;
};

}  // namespace

CStationRecord::CStationRecord() : m_file(std::make_unique<DiskRecordFile>()) {}

CStationRecord::CStationRecord(std::unique_ptr<IRecordFile> file) : m_file(std::move(file)) {}

CStationRecord::~CStationRecord() = default;

bool CStationRecord::Open(const std::string& path, std::string& why)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_path = path;
    // A file that opens but cannot be written (one under /proc, say) fails here, before any device
    // is taken, rather than at the first outcome.
    if (!m_file->Open(path) || !m_file->Sync()) {
        why = m_file->Why();
        m_file->Close();
        return false;
    }
    return true;
}

bool CStationRecord::IsOpen() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_file->IsOpen();
}

void CStationRecord::Close()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_file->Close();
}

bool CStationRecord::Keep(const std::string& line)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_pending.push_back(line);
    return WritePending();
}

bool CStationRecord::Retry()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return WritePending();
}

size_t CStationRecord::Pending() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_pending.size();
}

std::vector<std::string> CStationRecord::PendingLines() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return {m_pending.begin(), m_pending.end()};
}

std::string CStationRecord::Why() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_pending.empty() ? std::string() : m_why;
}

bool CStationRecord::WritePending()
{
    while (!m_pending.empty()) {
        if (!AppendWhole(m_pending.front()))
            return false;
        m_pending.pop_front();
    }
    m_why.clear();
    return true;
}

bool CStationRecord::AppendWhole(const std::string& line)
{
    if (!m_file->IsOpen()) {
        m_why = "the record file is not open";
        return false;
    }
    // Two programs may share a record; without the lock, one's cut could take back the other's line.
    const bool locked = m_file->Lock();
    uint64_t end = 0;
    bool kept = m_file->Size(end);
    if (kept) {
        // What an earlier program left torn (it died mid-line) stays; the new line starts on its own.
        const std::string whole = (m_file->EndsWhole() ? "" : "\n") + line + "\n";
        kept = m_file->Write(whole.data(), whole.size()) == whole.size() && m_file->Sync();
        if (!kept) {
            m_why = m_file->Why();
            // Nothing of the line stays: the next one must not be glued to half of it.
            if (m_file->CutTo(end))
                m_file->Sync();
        }
    } else {
        m_why = m_file->Why();
    }
    if (locked)
        m_file->Unlock();
    return kept;
}

bool CStationRecord::ReadFrom(uint64_t offset, std::vector<std::string>& lines, std::vector<uint64_t>& ends)
{
    std::lock_guard<std::mutex> g(m_mutex);
    os::ReadOnlyFile reader;
    if (!reader.Open(m_path))
        return false;
    const uint64_t size = reader.Size();
    std::string line;
    char buf[RECORD_READ_CHUNK];
    for (uint64_t at = offset; at < size;) {
        const size_t got = reader.ReadAt(at, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - at)));
        if (got == 0)
            return false;
        for (size_t i = 0; i < got; ++i) {
            if (buf[i] != '\n') {
                // An overlong line is nobody's record line: kept short, it fails to parse.
                if (line.size() < RECORD_LINE_LIMIT)
                    line += buf[i];
                continue;
            }
            lines.push_back(std::move(line));
            line.clear();
            ends.push_back(at + i + 1);
        }
        at += got;
    }
    // A line still being written, or torn, is left for later.
    return true;
}

bool CStationRecord::EmptyIfSize(uint64_t size)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_pending.empty() || !m_file->IsOpen())
        return false;
    const bool locked = m_file->Lock();
    uint64_t now = 0;
    const bool emptied = m_file->Size(now) && now == size && m_file->CutTo(0) && m_file->Sync();
    if (locked)
        m_file->Unlock();
    return emptied;
}

}  // namespace ostra::app
