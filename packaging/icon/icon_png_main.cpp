// ostra-icon-png SIZE OUT.png: the window's icon at SIZE pixels, for installing into the icon themes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "packaging/icon/IconPixels.h"

// Exit status is 2 for bad arguments, 1 when drawing or writing fails and 0 on success.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: ostra-icon-png SIZE OUT.png\n", stderr);
        return 2;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long size = std::strtol(argv[1], &end, 10);
    // Text without digits leaves end at the start, and "48px" leaves it at the p; both are
    // refused. The range makes the later cast to int lossless.
    if (errno || end == argv[1] || *end || size < 1 || size > pkg::kMaxIconSize) {
        std::fprintf(stderr, "ostra-icon-png: size '%s' is not a number from 1 to %d\n", argv[1], pkg::kMaxIconSize);
        return 2;
    }
    std::string why;
    if (!pkg::WriteIconPng(int(size), argv[2], why)) {
        std::fprintf(stderr, "ostra-icon-png: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
