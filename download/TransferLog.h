// The transfer log of the database write: entries appended to a text file. A log that cannot be
// opened or written is simply not written; the transfer needs none of it.
#pragma once

#include <string>

#include "os/File.h"

namespace ostra::download {

class CTransferLog {
public:
    CTransferLog(bool enabled, const std::string& path);

    __attribute__((format(printf, 2, 3))) void Entry(const char* format, ...);

private:
    os::AppendFile m_file;
};

}  // namespace ostra::download
