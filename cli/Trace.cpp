/*
 * Reports serial traffic by turning each event into text and sending it through Line to standard
 * error. Single-byte writes gather in m_pending until they make a whole word or end in ACK or NAK,
 * and Flush then prints them as one line. The other events call Flush first, so bytes still
 * waiting appear before whatever followed them. Describe names the bytes for both directions, and
 * Hex adds the full dump when the verbosity is above 1.
 */
#include "cli/Trace.h"

#include <cstdio>

#include "os/Terminal.h"
#include "wire/Wire.h"

namespace ostra::cli {

namespace {

constexpr size_t HEX_PER_LINE = 32;

std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string out;
    // Two hex digits, the space and the terminating zero fill the four characters exactly.
    char buf[4];
    for (size_t i = 0; i < count; ++i) {
        if (i && i % HEX_PER_LINE == 0)
            out += "\n        ";
        std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
        out += buf;
    }
    // Drops the space after the last byte; with no bytes there is nothing to drop and the result
    // stays empty.
    if (!out.empty())
        out.pop_back();
    return out;
}

bool Printable(const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return false;
    return true;
}

}  // namespace

std::string CCliTrace::Describe(const uint8_t* bytes, size_t count)
{
    if (count == 1 && bytes[0] == wire::ACK)
        return "ACK";
    if (count == 1 && bytes[0] == wire::NAK)
        return "NAK";
    if (count == 1 && bytes[0] == wire::ANNOUNCE_BYTE)
        return "announcement";
    // A run counts as the wake-up only if it has exactly WAKE_REPEAT bytes and each one is
    // WAKE_BYTE; the loop stops at the first that differs.
    bool wake = count == static_cast<size_t>(wire::WAKE_REPEAT);
    for (size_t i = 0; wake && i < count; ++i)
        wake = bytes[i] == wire::WAKE_BYTE;
    if (wake)
        return "wake-up";
    if (count == wire::WORD_LEN && Printable(bytes, count))
        return "\"" + std::string(reinterpret_cast<const char*>(bytes), count) + "\"";
    // A frame is recognised by length alone: a payload of a known size plus one checksum byte,
    // which sits at index payload.
    for (uint32_t payload : {wire::FW_PACKET, wire::SOUND_PACKET, wire::DB_PACKET}) {
        if (count == payload + 1) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "data frame of %u bytes, checksum 0x%02X", payload, bytes[payload]);
            return buf;
        }
    }
    return std::to_string(count) + (count == 1 ? " byte " : " bytes ") + Hex(bytes, count < 8 ? count : 8) +
           (count > 8 ? " ..." : "");
}

void CCliTrace::Line(const std::string& text)
{
    const std::string who = m_label.empty() ? m_port : m_label;
    std::fprintf(stderr, "%s %s %s\n", os::LocalTimestamp().c_str(), who.empty() ? "-" : who.c_str(), text.c_str());
}

void CCliTrace::Flush()
{
    if (m_pending.empty())
        return;
    std::string text = "> " + Describe(m_pending.data(), m_pending.size());
    if (m_verbosity > 1)
        text += "\n        " + Hex(m_pending.data(), m_pending.size());
    // Emptied only after both texts are built from it.
    m_pending.clear();
    Line(text);
}

void CCliTrace::Opened(const std::string& port, uint32_t baud, serial::SpResult result)
{
    // Comes before m_port changes, so waiting bytes are printed under the port they were written
    // to.
    Flush();
    m_port = port;
    Line("open at " + std::to_string(baud) +
         (result == serial::SP_OK ? "" : " failed (" + std::to_string(result) + ")"));
}

void CCliTrace::Closed(const std::string&)
{
    Flush();
    Line("close");
}

void CCliTrace::Wrote(const uint8_t* bytes, uint32_t count)
{
    // Words go out byte by byte; frames in one write.
    if (count == 1 && m_pending.size() < wire::WORD_LEN) {
        m_pending.push_back(bytes[0]);
        if (m_pending.size() == wire::WORD_LEN || bytes[0] == wire::ACK || bytes[0] == wire::NAK)
            Flush();
        return;
    }
    Flush();
    m_pending.assign(bytes, bytes + count);
    Flush();
}

void CCliTrace::Read(const uint8_t* bytes, uint32_t got, uint32_t count, uint32_t waitedMs)
{
    Flush();
    const std::string after = " after " + std::to_string(waitedMs) + " ms";
    if (got == 0) {
        Line("< nothing: time-out waiting for " + std::to_string(count) + (count == 1 ? " byte" : " bytes") + after);
        return;
    }
    // With 3 bytes got of 10 wanted, the line ends in "(short of 10) after 50 ms" for a wait of 50
    // ms.
    std::string text = "< " + Describe(bytes, got) + (got < count ? " (short of " + std::to_string(count) + ")" : "") +
                       after;
    if (m_verbosity > 1)
        text += "\n        " + Hex(bytes, got);
    Line(text);
}

void CCliTrace::Purged()
{
    Flush();
    if (m_verbosity > 1)
        Line("purge");
}

void CCliTrace::Scanned(const serial::ScanNote& note)
{
    Flush();
    // Indexed by the numeric value of ScanNote::Kind, so the texts must stay in the order of that
    // enum.
    static const char* const SAID[] = {"cannot be opened", "in use", "no announcement", "announced itself"};
    m_port = note.port;
    Line(std::string("scan: ") + SAID[static_cast<int>(note.kind)]);
}

}  // namespace ostra::cli
