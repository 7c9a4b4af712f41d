#include <cstdio>
#include <cstring>

#include "cli/Commands.h"

namespace {
void Usage(FILE* out)
{
    std::fputs("usage: ostra info IMAGE [--json]\n"
               "       ostra versions [--each] [--json] [--port PORT]...\n"
               "       ostra watch [--port PORT]...\n"
               "       ostra download IMAGE [--each] [--recovery] [--log] [--json] [--port PORT]...\n"
               "       ostra ports [--json]\n",
               out);
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const char* cmd = argv[1];
    if (!std::strcmp(cmd, "info"))
        return CmdInfo(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "versions"))
        return CmdVersions(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "watch"))
        return CmdWatch(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "download"))
        return CmdDownload(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "ports"))
        return CmdPorts(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "--help") || !std::strcmp(cmd, "-h")) {
        Usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "ostra: unknown command '%s'\n", cmd);
    Usage(stderr);
    return 2;
}
