#include "ui/DisplayCheck.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace ostra::ui {

namespace {

// Loaded at run time: the X platform of the toolkit needs it anyway, and the program must not.
constexpr char XCB_LIBRARY[] = "libxcb.so.1";
constexpr char XCB_PLATFORM[] = "xcb";

const char* Env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// True when an X server answers at DISPLAY, or when there is no library to ask.
bool XDisplayOpens()
{
    void* lib = dlopen(XCB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool opens = true;
    if (connect && hasError && disconnect) {
        // Never null: a connection that failed is one in an error state.
        void* c = connect(nullptr, nullptr);
        opens = c && hasError(c) == 0;
        if (c)
            disconnect(c);
    }
    dlclose(lib);
    return opens;
}

}  // namespace

std::string DisplayProblem()
{
    const char* platform = Env("QT_QPA_PLATFORM");
    const bool x = platform ? std::strncmp(platform, XCB_PLATFORM, std::strlen(XCB_PLATFORM)) == 0
                            : !Env("WAYLAND_DISPLAY");
    if (!x)
        return {};
    const char* display = Env("DISPLAY");
    if (!display)
        return "no display to open the window on (DISPLAY is not set)";
    if (!XDisplayOpens())
        return std::string("cannot open the display ") + display;
    return {};
}

}  // namespace ostra::ui
