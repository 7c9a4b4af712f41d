/*
 * A worker thread watches the window through messages and screen copies while the window's own
 * thread runs its loop. It waits for the window to show, saves a picture and, if asked, posts the
 * start button's click and polls the bar and the message boxes until the download is over. Capture
 * turns screen pixels into RGB rows, and EncodePng builds the file's bytes without a compression
 * library. The worker has to be started through StartThread, as the end test counts it among the
 * window's threads.
 */
#include "tools/shot/ScreenshotW32.h"

#include "ui/win32/Win32Window.h"

#include <commctrl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/Resource.h"

using namespace ostra;

namespace ostra::ui::w32 {
namespace {

constexpr DWORD SETTLE_MS = 800;
constexpr DWORD POLL_MS = 50;
constexpr DWORD GIVE_UP_MS = 120000;
constexpr UINT ASK_TIMEOUT_MS = 5000;
constexpr size_t STORED_BLOCK = 65535;  // the most one uncompressed deflate block holds

// Complementing on entry and on return lets a call continue an earlier one: passing the previous
// result as crc gives the same value as one run over both parts.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// The length field counts the data alone, while the checksum covers type and data, so start is
// taken after the length. An empty chunk is 12 bytes: length, type and checksum.
void Chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data)
{
    PutBig32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig32(out, Crc32(out.data() + start, out.size() - start));
}

bool SavePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> png = EncodePng(width, height, rgb);
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the expression so that the file is closed even after a failed write.
    if (f)
        ok = std::fclose(f) == 0 && ok;
    std::fprintf(stderr, "%s %s\n", ok ? "saved" : "could not save", path.c_str());
    return ok;
}

}  // namespace

// What the screen shows of a window, frame included.
bool Capture(HWND h, const std::string& path)
{
    RECT rc;
    if (!h || !::GetWindowRect(h, &rc))
        return false;
    int w = rc.right - rc.left, ht = rc.bottom - rc.top;
    if (w <= 0 || ht <= 0)
        return false;
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -ht;  // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The bitmap owns the memory behind bits, so the rows have to be read before DeleteObject.
    HBITMAP bmp = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp && bits) {
        HGDIOBJ old = ::SelectObject(mem, bmp);
        ok = ::BitBlt(mem, 0, 0, w, ht, screen, rc.left, rc.top, SRCCOPY) != 0;
        ::GdiFlush();
        ::SelectObject(mem, old);
        if (ok) {
            // Bitmap rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes
            // 16. The rgb rows have no padding.
            const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
            std::vector<uint8_t> rgb(size_t(w) * ht * 3);
            auto src = static_cast<const uint8_t*>(bits);
            for (int y = 0; y < ht; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        rgb[(size_t(y) * w + x) * 3 + c] = src[y * stride + x * 3 + (2 - c)];  // BGR to RGB
            ok = SavePng(path, w, ht, rgb);
        }
    }
    if (bmp)
        ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return ok;
}

namespace {

struct OwnedSearch {
    HWND owner;
    HWND found = nullptr;
};

// A visible message box owned by the window.
HWND OwnedMessageBox(HWND owner)
{
    // The callback captures nothing, so it converts to a plain function pointer, and the search
    // record travels through the LPARAM. Returning FALSE ends the enumeration at the first match.
    OwnedSearch s{owner};
    ::EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<OwnedSearch*>(lp);
            char cls[16] = {};
            ::GetClassNameA(h, cls, sizeof cls);
            if (h != s->owner && ::GetWindow(h, GW_OWNER) == s->owner && ::IsWindowVisible(h) &&
                std::string(cls) == "#32770") {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Waits about five seconds at most for the window's thread. The result starts at 0, so an
// unanswered question reads as an empty range or position.
LRESULT Ask(HWND h, UINT msg, WPARAM wp = 0, LPARAM lp = 0)
{
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(h, msg, wp, lp, SMTO_NORMAL, ASK_TIMEOUT_MS, &result);
    return LRESULT(result);
}

void Run(ui::CWin32Window* window, const std::string& prefix, bool download, const std::stop_token& stop)
{
    DWORD waited = 0;
    while (!(window->Handle() && ::IsWindowVisible(window->Handle())) && waited < GIVE_UP_MS &&
           !stop.stop_requested()) {
        ::Sleep(POLL_MS);
        waited += POLL_MS;
    }
    ::Sleep(SETTLE_MS);
    HWND hWnd = window->Handle();
    Capture(hWnd, prefix + ".png");
    if (!download)
        return window->EndModal(0);

    // The click is posted, not sent, so this thread does not wait for the handler and can poll
    // while it runs.
    HWND start = window->Control(app::IDC_START_DOWNLOAD);
    ::PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(app::IDC_START_DOWNLOAD, BN_CLICKED), reinterpret_cast<LPARAM>(start));
    bool midShot = false, endShot = false;
    // Adds up nominal sleeps, 2400 rounds at most; time spent asking and capturing comes on top.
    for (DWORD elapsed = 0; elapsed < GIVE_UP_MS && !stop.stop_requested(); elapsed += POLL_MS) {
        ::Sleep(POLL_MS);
        HWND bar = window->Control(app::IDC_PROGRESS);
        int upper = int(Ask(bar, PBM_GETRANGE, FALSE, 0));
        int pos = int(Ask(bar, PBM_GETPOS));
        if (!midShot && upper > 1 && pos > upper / 3) {
            Capture(hWnd, prefix + "-download.png");
            midShot = true;
        }
        // Only the first box is pictured, but later ones are dismissed too, since an open box
        // would hold up the end.
        if (HWND box = OwnedMessageBox(hWnd)) {
            if (!endShot) {
                ::Sleep(POLL_MS);  // let it paint
                Capture(box, prefix + "-message.png");
                Capture(hWnd, prefix + "-done.png");
                endShot = true;
            }
            ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        // This thread is one of the window's workers too.
        if (endShot && window->ThreadsAlive() == 1 && ::IsWindowEnabled(start))
            return window->EndModal(0);
    }
    std::fprintf(stderr, "screenshot: the download did not end in time\n");
    window->EndModal(1);
}

}  // namespace

// The caller supplies at least width * height * 3 bytes. Each row gains a leading filter byte, so
// a 2 by 2 picture gives 2 * (1 + 6) = 14 raw bytes.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBig32(ihdr, uint32_t(width));
    PutBig32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
    Chunk(out, "IHDR", ihdr);

    std::vector<uint8_t> raw;
    const size_t rowBytes = size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), rgb.begin() + long(y * rowBytes), rgb.begin() + long((y + 1) * rowBytes));
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // Summed over the raw rows with their filter bytes, not over the block headers. Both halves
    // stay below 65521, so they fit 16 bits each when joined.
    uint32_t a = 1, b = 0;  // Adler-32
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // The test for 0 gives empty input its one final block. 70000 raw bytes make two blocks: 65535
    // with flag 0, then 4465 with flag 1.
    for (size_t at = 0; at < raw.size() || at == 0; at += STORED_BLOCK) {
        size_t n = std::min(STORED_BLOCK, raw.size() - at);
        bool last = at + n >= raw.size();
        z.push_back(last ? 1 : 0);
        // Length and its complement go low byte first, unlike the big-endian numbers around them:
        // 14 gives 0E 00 F1 FF.
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        if (last)
            break;
    }
    PutBig32(z, (b << 16) | a);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

void InstallScreenshotHook(ui::CWin32Window& window)
{
    const char* prefix = std::getenv("OSTRA_SCREENSHOT");
    if (!prefix || !*prefix)
        return;
    // Any text that is not empty switches the download on, even "0".
    const char* download = std::getenv("OSTRA_SCREENSHOT_DOWNLOAD");
    // One of the window's workers, so that the window joins it.
    const bool sendImage = download && *download;
    window.StartThread(
        [w = &window, p = std::string(prefix), sendImage](std::stop_token stop) { Run(w, p, sendImage, stop); });
}

}  // namespace ostra::ui::w32
