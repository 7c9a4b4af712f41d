// ostra-icon-png SIZE OUT.png: the window's icon at SIZE pixels, for installing into the icon themes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "packaging/icon/Png.h"

namespace {
constexpr int kPaletteBits = 8;  // the window shows the 256-colour images
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: ostra-icon-png SIZE OUT.png\n", stderr);
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    long size = std::strtol(argv[1], &end, 10);
    if (errno || end == argv[1] || *end || size < 1 || size > pkg::kMaxIconSize) {
        std::fprintf(stderr, "ostra-icon-png: size '%s' is not a number from 1 to %d\n", argv[1], pkg::kMaxIconSize);
        return 2;
    }
    res::IconImage img = res::RenderMainIcon(int(size), kPaletteBits);
    std::vector<uint8_t> png = pkg::EncodePng(img.size, img.size, pkg::IconPixels(img));
    if (png.empty()) {
        std::fputs("ostra-icon-png: could not encode the image\n", stderr);
        return 1;
    }
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::fprintf(stderr, "ostra-icon-png: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "ostra-icon-png: %s: write failed\n", argv[2]);
        return 1;
    }
    return 0;
}
