// Sub-commands of the command-line tool. Each returns the process exit status.
#pragma once

namespace ostra::cli {

int CmdInfo(int argc, char** argv);      // ostra info IMAGE [--json]
int CmdVersions(int argc, char** argv);  // ostra versions [--each] [--json] [--port PORT]...
int CmdWatch(int argc, char** argv);     // ostra watch [--port PORT]...
int CmdDownload(int argc, char** argv);
int CmdStation(int argc, char** argv);  // ostra station IMAGE [--port PORT]... [--record FILE] ...
int CmdPorts(
    int argc,
    char**
        argv);  // ostra ports [--json]  // ostra download IMAGE [--each] [--recovery] [--log] [--json] [--port PORT]...
int CmdDoctor(int argc, char** argv);    // ostra doctor [--json]
int CmdRecords(int argc, char** argv);   // ostra records SOURCE [--since TIME] ... [--csv | --json]

}  // namespace ostra::cli
