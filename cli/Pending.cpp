// Placeholders until each command lands.
#include <cstdio>
#include "cli/Commands.h"
// Each of these ignores its arguments, writes to standard error only and returns 2, the value of
// EXIT_USAGE, so scripts see no success.
int CmdInfo(int, char**) { std::fputs("ostra info: not built yet\n", stderr); return 2; }
int CmdVersions(int, char**) { std::fputs("ostra versions: not built yet\n", stderr); return 2; }
int CmdWatch(int, char**) { std::fputs("ostra watch: not built yet\n", stderr); return 2; }
int CmdDownload(int, char**) { std::fputs("ostra download: not built yet\n", stderr); return 2; }
