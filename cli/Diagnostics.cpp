/*
 * Turns scan notes and download failures into short phrases for standard error, with JSON where a
 * command asks for it. The scan side keeps the last note of each port under a mutex, so a repeated
 * note prints nothing and later questions are answered from the same state. The failure side keeps
 * no state: its line and its JSON object are both built from the one Failure passed in.
 */
#include "cli/Diagnostics.h"

#include "cli/Help.h"

#include <cstdio>

namespace ostra::cli {

namespace {

std::string Said(const serial::ScanNote& n)
{
    switch (n.kind) {
    case serial::ScanNote::Kind::Answered:
        return "a device answered";
    case serial::ScanNote::Kind::Silent:
        return "no announcement";
    case serial::ScanNote::Kind::InUse:
        // With a holder of 0 there is no process number to print.
        return n.holder ? "is in use by process " + std::to_string(n.holder) : "is in use by another program";
    case serial::ScanNote::Kind::NotThere:
        break;
    }
    return "cannot be opened";
}

}  // namespace

void CScanDiagnostics::operator()(const serial::ScanNote& note)
{
    // Held until the line is printed, so that notes from several threads come out one at a time,
    // in the order they were stored.
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_last.find(note.port);
    if (it != m_last.end() && it->second.kind == note.kind && it->second.holder == note.holder)
        return;
    if (it == m_last.end())
        m_order.push_back(note.port);
    m_last[note.port] = note;
    // "X is in use by process N" reads as one phrase; the rest follow the port's name and a colon.
    const std::string said = Said(note);
    if (note.kind == serial::ScanNote::Kind::InUse)
        std::fprintf(stderr, "%s %s\n", note.port.c_str(), said.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", note.port.c_str(), said.c_str());
}

std::vector<std::string> CScanDiagnostics::Tried() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_order;
}

bool CScanDiagnostics::AnyAnswered() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Only the last note of a port counts: one that answered and has since gone silent gives
    // false.
    for (const auto& [port, note] : m_last)
        if (note.kind == serial::ScanNote::Kind::Answered)
            return true;
    return false;
}

std::string CScanDiagnostics::NoDeviceLine() const
{
    std::string list;
    // Tried() takes the mutex itself. Locking it here as well would deadlock, since std::mutex is
    // not recursive.
    for (const auto& p : Tried())
        list += (list.empty() ? "" : ", ") + p;
    return list.empty() ? "no serial port to scan" : "no device answered on " + list;
}

std::string FailureLine(const download::Failure& f)
{
    const bool interrupted = f.kind == download::FailureKind::Interrupted;
    std::string where = interrupted ? "interrupted" : "failed";
    // A packet number is shown only beside a component; without one the line keeps just the
    // outcome.
    if (!f.component.empty()) {
        where += " in " + f.component;
        if (f.packet)
            where += " at packet " + std::to_string(*f.packet);
    } else if (interrupted) {
        where += " before the first transfer";
    }
    return interrupted || f.text.empty() ? where : where + ": " + f.text;
}

json::Value FailureJson(const download::Failure& f)
{
    if (f.kind == download::FailureKind::None)
        return nullptr;
    return {{"component", json::TextOrNull(f.component)},
            {"packet", f.packet ? json::Value(*f.packet) : json::Value(nullptr)},
            {"kind", download::FailureKindName(f.kind)},
            {"text", f.text}};
}

bool SelectByPosition(const char* command, const std::vector<std::string>& positions, bool json,
                      std::vector<std::string>& ports)
{
    // Without patterns the ports stay as they came, even when there are none.
    if (positions.empty())
        return true;
    // The caller's list is overwritten before the check, so on false it is empty.
    ports = serial::SelectPorts(ports, positions);
    if (!ports.empty())
        return true;
    std::string list;
    for (const std::string& p : positions)
        list += (list.empty() ? "" : ", ") + p;
    const std::string message = "no serial port at position " + list;
    std::fprintf(stderr, "ostra %s: %s\n", command, message.c_str());
    if (json)
        PrintJsonError(message);
    return false;
}

}  // namespace ostra::cli
