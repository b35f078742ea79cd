#pragma once

#include <QIcon>
#include <QPixmap>

// The buttons' 16-colour glyphs: each two 16 x 16 images side by side, the
// second the disabled look.
enum class Glyph { Film, Dots, FolderOpen, FolderClosed, PageToTray, PagePencil,
                   Calendar, Disc, Key, Pages, PageRays };

QPixmap glyphPixmap(Glyph glyph);
QIcon applicationIcon(); // 128 x 128
