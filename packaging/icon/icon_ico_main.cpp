// ostra-icon-ico OUT.ico: icon 147 as a .ico file, for the programs' resource scripts. Built and run
// on the build machine while cross-building for Windows.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "resources/IconFile.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: ostra-icon-ico OUT.ico\n", stderr);
        return 2;
    }
    const std::vector<uint8_t> ico = res::IconFile(res::MainIconImages());
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "ostra-icon-ico: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(ico.data(), 1, ico.size(), f) == ico.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "ostra-icon-ico: %s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
