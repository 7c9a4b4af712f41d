#include "ui/WindowLook.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>

#include "app/Resource.h"

namespace ostra::ui {

void ApplyClassicLook(QApplication& app)
{
    // The classic beveled style when Qt has it, else the neutral one; never the desktop theme.
    QStyle* style = QStyleFactory::create("Windows");
    if (!style)
        style = QStyleFactory::create("Fusion");
    if (style) {
        app.setStyle(style);
        app.setPalette(style->standardPalette());
    }
}

QFont DialogFont(const resources::DialogTemplate& dlg)
{
    QFont f(QString::fromLatin1(dlg.fontFace), dlg.fontPoints);
    f.setWeight(QFont::Weight(dlg.fontWeight));
    f.setItalic(dlg.fontItalic);
    return f;
}

BaseUnits DialogBaseUnits(const QFont& dialogFont)
{
    QFontMetrics fm(dialogFont);
    BaseUnits b;
    b.x = AverageWidthFromAlphabet(
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
    b.y = fm.height();
    return b;
}

QFont LogicalFont(int height, int width, int weight)
{
    QFont f(QApplication::font().family());
    f.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    // The height is the cell height (ascent plus descent), not the em size.
    int px = std::max(height, 1);
    f.setPixelSize(px);
    // Steps down until the whole cell fits. If 16 is asked for and the font is 19 high at 16
    // pixels, it tries 15, 14 and so on, stopping at 1 at the latest.
    while (px > 1 && QFontMetrics(f).height() > height)
        f.setPixelSize(--px);
    int avg = QFontMetrics(f).averageCharWidth();
    // Stretch is a percentage: a wanted width of 6 against an average of 8 gives 75. A width of 0
    // keeps the font's own proportions.
    if (width > 0 && avg > 0)
        f.setStretch(std::clamp(int(std::lround(100.0 * width / avg)), 1, 4000));
    return f;
}

QImage IconImageToQImage(const resources::IconImage& img)
{
    QImage out(img.size, img.size, QImage::Format_ARGB32);
    for (int y = 0; y < img.size; ++y) {
        for (int x = 0; x < img.size; ++x) {
            size_t at = size_t(y) * img.size + x;
            uint8_t index = img.pixels[at];
            if (img.mask[at] || index >= img.palette.size()) {
                out.setPixel(x, y, 0);
                continue;
            }
            out.setPixel(x, y, 0xFF000000u | img.palette[index]);
        }
    }
    return out;
}

namespace {

QIcon IconOf(const std::vector<resources::IconImage>& images)
{
    QIcon icon;
    for (const auto& img : images)
        if (img.bitsPerPixel == 8)
            icon.addPixmap(QPixmap::fromImage(IconImageToQImage(img)));
    return icon;
}

}  // namespace

QIcon MainIcon() { return IconOf(resources::MainIconImages()); }

QIcon StationIcon() { return IconOf(resources::StationIconImages()); }

}  // namespace ostra::ui
