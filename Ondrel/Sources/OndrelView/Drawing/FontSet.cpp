/*
 * Copies one font four times and sets bold and italic per copy; the desktop's fixed-pitch font can
 * serve as that font.
 */
#include "OndrelView/Drawing/FontSet.h"

#include <QFontDatabase>
#include <QHashFunctions>

namespace Ondrel {

FontSet FontSet::derived(const QFont& font) {
    FontSet set;
    set.normal = font;
    set.bold = font;
    set.bold.setBold(true);
    set.italic = font;
    set.italic.setItalic(true);
    set.boldItalic = font;
    set.boldItalic.setBold(true);
    set.boldItalic.setItalic(true);
    // The other three faces follow from this font, so its key alone identifies the set.
    set.identity = qHash(font.key());
    return set;
}

QFont FontSet::systemMonospacedFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

}  // namespace Ondrel
