// ostra-icon-ico [--station] OUT.ico: icon 147 (or the station window's icon) as a .ico file, for the
// programs' resource scripts. Built and run on the build machine while cross-building for Windows.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "resources/IconFile.h"
#include "resources/StationIcon.h"

using namespace ostra;

int main(int argc, char** argv)
{
    const bool station = argc == 3 && std::strcmp(argv[1], "--station") == 0;
    if (argc != 2 && !station) {
        std::fputs("usage: ostra-icon-ico [--station] OUT.ico\n", stderr);
        return 2;
    }
    const char* out = argv[argc - 1];
    const std::vector<uint8_t> ico =
        resources::IconFile(station ? resources::StationIconImages() : resources::MainIconImages());
    FILE* f = std::fopen(out, "wb");
    if (!f) {
        std::fprintf(stderr, "ostra-icon-ico: %s: %s\n", out, std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(ico.data(), 1, ico.size(), f) == ico.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "ostra-icon-ico: %s: write failed\n", out);
        return 1;
    }
    return 0;
}
