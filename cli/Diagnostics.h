// What the command line says on standard error about the ports it tried.
#pragma once

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "serial/SerialPort.h"

// Says once per port and holder that a port is in use by another process.
class CScanDiagnostics {
public:
    void operator()(const ScanNote& note)
    {
        if (note.kind != ScanNote::Kind::InUse || !note.holder)
            return;
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_said.insert(note.port + "#" + std::to_string(note.holder)).second)
            std::fprintf(stderr, "%s is in use by process %ld\n", note.port.c_str(), note.holder);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_said;
};
