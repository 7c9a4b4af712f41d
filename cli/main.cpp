#include <cstdio>
#include <cstring>

#include "cli/Commands.h"
#include "cli/Help.h"

using namespace ostra;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(cli::HELP_MAIN, stderr);
        return 2;
    }
    const char* cmd = argv[1];
    if (!std::strcmp(cmd, "info"))
        return cli::CmdInfo(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "versions"))
        return cli::CmdVersions(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "watch"))
        return cli::CmdWatch(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "download"))
        return cli::CmdDownload(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "station"))
        return cli::CmdStation(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "ports"))
        return cli::CmdPorts(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "doctor"))
        return cli::CmdDoctor(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "records"))
        return cli::CmdRecords(argc - 1, argv + 1);
    if (!std::strcmp(cmd, "--help") || !std::strcmp(cmd, "-h")) {
        std::fputs(cli::HELP_MAIN, stdout);
        return 0;
    }
    if (!std::strcmp(cmd, "--version")) {
        std::printf("ostra %s\n", cli::ToolVersion());
        return 0;
    }
    std::fprintf(stderr, "ostra: unknown command '%s'\n", cmd);
    std::fputs(cli::HELP_MAIN, stderr);
    return 2;
}
