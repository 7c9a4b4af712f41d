// ostra-devsim: a simulated device on a pseudo-terminal, for tests, benchmarks and demonstrations.
#include "sim/devsim/Device.h"
#include "sim/devsim/Line.h"
#include "sim/devsim/Options.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

using namespace ostra;

int main(int argc, char** argv)
{
    sim::Options opts;
    std::string err;
    switch (sim::ParseOptions(argc, argv, opts, err)) {
    case sim::ParseResult::Help:
        std::fputs(sim::HelpText(), stdout);
        return 0;
    case sim::ParseResult::Error:
        std::fprintf(stderr, "ostra-devsim: %s\n", err.c_str());
        return 2;
    case sim::ParseResult::Run:
        break;
    }
    if (!opts.storeDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(opts.storeDir, ec);
        if (ec || !std::filesystem::is_directory(opts.storeDir)) {
            std::fprintf(stderr, "ostra-devsim: cannot create the store directory %s: %s\n", opts.storeDir.c_str(),
                         ec ? ec.message().c_str() : "not a directory");
            return 2;
        }
    }
    sim::Trace trace;
    if (!opts.traceFile.empty() && !trace.Open(opts.traceFile, err)) {
        std::fprintf(stderr, "ostra-devsim: %s\n", err.c_str());
        return 2;
    }
    sim::Line line;
    if (!line.Open(opts.pace, opts.latencyMs, !opts.heldOpen, err)) {
        std::fprintf(stderr, "ostra-devsim: %s\n", err.c_str());
        return 1;
    }
    std::printf("%s\n", line.Path().c_str());
    std::fflush(stdout);
    sim::Device device(opts, line, trace);
    return device.Run();
}
