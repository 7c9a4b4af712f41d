#include <cstdio>
#include <cstring>

#include "cli/Commands.h"
#include "cli/Help.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(HELP_MAIN, stderr);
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
    if (!std::strcmp(cmd, "station"))
        return CmdStation(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "ports"))
        return CmdPorts(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "doctor"))
        return CmdDoctor(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "records"))
        return CmdRecords(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "--help") || !std::strcmp(cmd, "-h")) {
        std::fputs(HELP_MAIN, stdout);
        return 0;
    }
    if (!std::strcmp(cmd, "--version")) {
        std::printf("ostra %s\n", ToolVersion());
        return 0;
    }
    std::fprintf(stderr, "ostra: unknown command '%s'\n", cmd);
    std::fputs(HELP_MAIN, stderr);
    return 2;
}
