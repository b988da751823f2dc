#pragma once

// The four faces a terminal view draws with. The bold and italic variants are always derived together from
// the one font the user chose, whose metrics alone decide the cell size.

#include <cstdint>

#include <QFont>

namespace Ondrel {

struct FontSet {
    QFont normal;
    QFont bold;
    QFont italic;
    QFont boldItalic;
    // Equal for equal fonts and, in practice, different for different ones: what caches outside Qt key on.
    uint64_t identity = 0;

    // The complete set derived from `font`. Where the family has no bold or italic face, Qt's font matching
    // picks the nearest face and synthesises the missing weight or slant, which is accepted as it is.
    static FontSet derived(const QFont& font);

    // The desktop's monospaced font at its own size, regular weight: what a view uses when given no font.
    static QFont systemMonospacedFont();

    friend bool operator==(const FontSet&, const FontSet&) = default;
};

}  // namespace Ondrel
