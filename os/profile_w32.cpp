#include "os/SystemProfile.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace ostra::os {

std::string SystemProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                                   size_t bufferSize, const std::string& path)
{
    // A size of zero must leave here, because bufferSize - 1 below would wrap round.
    if (bufferSize == 0)
        return {};
    std::vector<char> buf(bufferSize);
    DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buf.data(), DWORD(bufferSize),
                                         path.c_str());
    // A value that does not fit is cut: with a bufferSize of 16, at most 15 characters come back.
    return std::string(buf.data(), std::min<size_t>(n, bufferSize - 1));
}

int SystemProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& path)
{
    // The call returns an unsigned number; the cast restores a negative default such as -1.
    return int(::GetPrivateProfileIntA(section.c_str(), key.c_str(), def, path.c_str()));
}

bool SystemProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                              const std::string& path)
{
    return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != 0;
}

}  // namespace ostra::os
