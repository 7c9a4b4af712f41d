// How the window looks: the classic unthemed style, the dialog font, the four control fonts, icon 147
// and the station window's icon.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <vector>

#include "resources/DialogTemplate.h"
#include "resources/MainIcon.h"
#include "resources/StationIcon.h"
#include "ui/ControlFonts.h"
#include "ui/DialogUnits.h"

class QApplication;

namespace ostra::ui {

// The plain style with its own palette, whatever the desktop's theme.
void ApplyClassicLook(QApplication& app);

// The template's font; the face is substituted when absent.
QFont DialogFont(const resources::DialogTemplate& dlg);
BaseUnits DialogBaseUnits(const QFont& dialogFont);

// A font given like a logical font without a face name: cell height and average character width
// in pixels, and a weight (100..900). The default face is used.
QFont LogicalFont(int height, int width, int weight);

QImage IconImageToQImage(const resources::IconImage& img);
// 16, 32 and 48 pixels, 256-colour images.
QIcon MainIcon();
// The station window's, likewise.
QIcon StationIcon();

}  // namespace ostra::ui
