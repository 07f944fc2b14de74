// The application icon: a dark pen stroke ending in a red dot on a pale page.
#pragma once

#include <QIcon>
#include <QPixmap>

// The glyph painted at `size` x `size` pixels.
QPixmap AppIconPixmap(int size);
// The icon with the usual sizes, for the window and the about box.
QIcon AppIcon();
