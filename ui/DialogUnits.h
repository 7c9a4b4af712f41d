// Dialog units to pixels, the way dialog templates are laid out: horizontally a quarter of the
// dialog font's average character width, vertically an eighth of its character height.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace ostra::ui {

// a * b / c rounded half away from zero.
inline int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    int64_t p = int64_t(a) * b;
    int64_t q = (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c);
    return int((p < 0) != (c < 0) ? -q : q);
}

struct BaseUnits {
    int x = 0;  // average character width, from the advance of the 52 Latin letters
    int y = 0;  // character height
};

// Average width as dialog templates compute it: the advance of "A..Za..z", halved per 26, rounded.
inline int AverageWidthFromAlphabet(int alphabetAdvance) { return (alphabetAdvance / 26 + 1) / 2; }

inline int DluToPixelsX(int dlu, const BaseUnits& base) { return MulDiv(dlu, base.x, 4); }
inline int DluToPixelsY(int dlu, const BaseUnits& base) { return MulDiv(dlu, base.y, 8); }

}  // namespace ostra::ui
