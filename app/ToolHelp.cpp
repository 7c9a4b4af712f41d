/*
 * Builds the texts the window program answers --help and --version with, each returned whole as
 * one string that ends in a newline, leaving the printing to the caller.
 */
#include "app/ToolHelp.h"

#include "serial/SerialPort.h"

namespace ostra::app {

#ifndef OSTRA_VERSION
// Used when the build defines no version of its own; WindowVersionText then gives "ostra-tool 0".
#define OSTRA_VERSION "0"
#endif

std::string WindowHelpText(bool station)
{
    // The usage line and the option list further down test the same flag, so an option for the
    // station's window has to be added in both places. The std::string around the first literal is
    // needed for + to join texts, since two char pointers cannot be added.
    return std::string(station ? "usage: ostra-tool [--help] [--version] [--station [IMAGE]]\n"
                               : "usage: ostra-tool [--help] [--version]\n") +
           std::string(
                       "The window of the download tool: pick an image with \"Open\", read the device with "
                       "\"Read Version\"\n"
                       "(or tick \"auto connect\"), and press \"Start Download\". It keeps its settings in\n"
                       "VantrelOstraToolv00.ini in the working directory.\n"
                       "\n"
                       "  --help     this text\n"
                       "  --version  the program's version\n") +
           (station ? "  --station  the station's window: every device plugged in updated once, with a record\n"
                      "             (IMAGE: the image to open in it)\n"
                    : "") +
           "\n" +
           serial::PORTS_ENV + " (names separated by '" + serial::PORT_LIST_SEPARATOR +
           "') replaces the system's list of serial ports.\n"
           "The same work from a terminal: ostra --help.\n";
}

std::string WindowVersionText() { return std::string("ostra-tool ") + OSTRA_VERSION + "\n"; }

}  // namespace ostra::app
