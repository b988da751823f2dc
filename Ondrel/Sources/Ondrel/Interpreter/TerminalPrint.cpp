// The print path: runs of printable bytes become cells. UTF-8 is decoded here (also across runs),
// bytes that are not UTF-8 fall back to Latin-1, the active DEC character set translates, and combining
// marks, joiners, variation selectors and flag halves join the cell before the cursor. Clusters that do
// not fit a cell's code are interned per terminal.

#include "Ondrel/Terminal.h"

#include <algorithm>
#include <array>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include "Ondrel/Unicode/UnicodeUtil.h"
#include "Ondrel/Unicode/UnicodeWidthData.h"

namespace Ondrel {

namespace {

// Decodes printed bytes into scalars and decides for each one whether it starts a new cell or
// extends the cluster before the cursor. A cell holds an integer that is either the scalar itself
// or, above graphemeIndexBase, an index into two maps that must stay exact inverses of each other.
// Plain ASCII takes a short way straight to the buffer; other input passes through printGeneral
// and, when it might join, printScalar and attachToTarget. A sequence cut off at the end of a run
// waits in readingBuffer for the next one.
constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t textSelector = 0xFE0E;
constexpr char32_t emojiSelector = 0xFE0F;

bool isRegionalIndicator(char32_t s) { return s >= 0x1F1E6 && s <= 0x1F1FF; }

bool isSkinToneModifier(char32_t s) { return s >= 0x1F3FB && s <= 0x1F3FF; }

bool isValidScalar(int64_t v) { return v >= 0 && v < 0x110000 && !(v >= 0xD800 && v <= 0xDFFF); }

// The table search takes the index of the last entry rather than the size.
bool isEmojiVariationBase(char32_t s) {
    const auto& table = UnicodeWidthData::emojiVs16Base;
    return UnicodeUtil::bisearch(static_cast<uint32_t>(s), table, static_cast<int64_t>(table.size()) - 1) != 0;
}

// Whether the scalars form exactly one extended grapheme cluster.
bool isSingleGraphemeCluster(const GraphemeCluster& cluster) {
    // Each thread builds one iterator and keeps it, since creating one is costly and an iterator
    // carries its own position and text. If creation fails the function answers false, and
    // attachToTarget then joins nothing.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    if (!iterator) return false;
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(cluster.data()),
                                      static_cast<int32_t>(cluster.size()));
    iterator->setText(text);
    iterator->first();
    // Both numbers count UTF-16 units, so scalars above 0xFFFF count as two: a flag of two halves
    // has length 4, and its first boundary must be at 4.
    return iterator->next() == text.length();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Held-back bytes

// Only the start of a UTF-8 sequence is held back: at most four bytes. They are gathered first (they may come
// from the held bytes themselves) and then stored in place, so the buffer's storage is reused.
void Terminal::ReadingBuffer::putback(uint8_t b) {
    std::array<uint8_t, 8> held{b};
    size_t n = 1;
    for (int64_t i = idx; i < count && n < held.size(); i++) held[n++] = at(i);
    putbackBuffer.assign(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
    // The span refers to the caller's memory, which need not outlive the run.
    rest = {};
}

// Drops what has been consumed from the held bytes. When idx has reached or passed their end, as
// after a complete run, all of them go.
void Terminal::ReadingBuffer::done() {
    if (idx >= static_cast<int64_t>(putbackBuffer.size())) {
        putbackBuffer.clear();
    } else {
        putbackBuffer.erase(putbackBuffer.begin(), putbackBuffer.begin() + idx);
    }
    rest = {};
}

// ---------------------------------------------------------------------------------------------------------
// Interning

int32_t Terminal::code(const GraphemeCluster& cluster) {
    if (cluster.size() == 1 && cluster[0] < 0x10000) return static_cast<int32_t>(cluster[0]);
    if (cluster == U"\r\n") return 10;
    if (auto found = charToIndexMap.find(cluster); found != charToIndexMap.end()) return found->second;
    // Collected before the new entry exists, which no cell holds yet.
    if (static_cast<int64_t>(charToIndexMap.size()) >= graphemeCollectionAt) collectGraphemes();
    int32_t index = nextGraphemeIndex();
    charToIndexMap.emplace(cluster, index);
    indexToCharMap.emplace(index, cluster);
    return index;
}

int32_t Terminal::nextGraphemeIndex() {
    // Indexes are handed out in increasing order, so one is reused only after two billion others; then
    // the count starts over and skips the indexes still in use. An index missing from the maps is held
    // by no cell, since the collection keeps every index a cell holds.
    for (;;) {
        // The test comes before the increment, so the counter cannot overflow and the maximum
        // itself is never handed out.
        if (lastCharIndex == std::numeric_limits<int32_t>::max()) lastCharIndex = firstGraphemeIndex;
        int32_t index = lastCharIndex++;
        if (!indexToCharMap.contains(index)) return index;
    }
}

void Terminal::collectGraphemes() {
    std::unordered_set<int32_t> live;
    // Both screens are scanned because they share the maps; looking only at the active one would
    // drop clusters the other still shows.
    for (Buffer* screen : {normalBuffer.get(), altBuffer.get()}) {
        screen->lines().forEachStored([&](const BufferLine& line) {
            for (int64_t i = 0; i < line.count(); i++) {
                int32_t cellCode = line[i].code;
                // Codes up to the base are plain scalars and have no map entry.
                if (cellCode > CharData::graphemeIndexBase) live.insert(cellCode);
            }
        });
    }
    for (auto it = indexToCharMap.begin(); it != indexToCharMap.end();) {
        if (live.contains(it->first)) {
            ++it;
            continue;
        }
        // Goes first, because its key is a string owned by the entry that the next line destroys.
        charToIndexMap.erase(it->second);
        it = indexToCharMap.erase(it);
    }
    // The next collection waits until the maps have doubled from what survives, so the scans stay in
    // proportion to the clusters the screens really show.
    graphemeCollectionAt = std::max<int64_t>(minimumGraphemeEntries, 2 * static_cast<int64_t>(live.size()));
}

// The reverse of code(). Surrogates and unknown indexes read as a space, so callers get a cluster
// in every case. It is returned by value and stays valid if the maps change afterwards.
GraphemeCluster Terminal::character(int32_t cellCode) const {
    if (cellCode <= CharData::graphemeIndexBase) {
        if (isValidScalar(cellCode)) return GraphemeCluster(1, static_cast<char32_t>(cellCode));
        return U" ";
    }
    if (auto found = indexToCharMap.find(cellCode); found != indexToCharMap.end()) return found->second;
    return U" ";
}

CharData Terminal::makeCharData(const Attribute& attribute, int32_t cellCode, int8_t size) const {
    return CharData(attribute, cellCode, size);
}

// Unlike the overload that takes a code, this one may intern the cluster, so it cannot be const.
CharData Terminal::makeCharData(const Attribute& attribute, const GraphemeCluster& cluster, int8_t size) {
    return CharData(attribute, code(cluster), size);
}

CharData Terminal::makeCharDataScalar(const Attribute& attribute, char32_t scalar, int8_t size) const {
    return CharData(attribute, static_cast<int32_t>(scalar), size);
}

void Terminal::updateCharData(CharData& cell, const GraphemeCluster& cluster, int8_t size) {
    cell.setValue(code(cluster), size);
}

void Terminal::updateCharData(CharData& cell, int32_t cellCode, int8_t size) const { cell.setValue(cellCode, size); }

// ---------------------------------------------------------------------------------------------------------
// Character sets

void Terminal::setgLevel(uint8_t level) {
    gLevel = level;
    // charset caches the active table to spare printing a lookup for each byte; null means no
    // translation, which is also the result for levels above 3.
    charset = level < 4 ? gCharsets[level] : nullptr;
}

void Terminal::setgCharset(uint8_t slot, const CharSets::TranslationTable* table) {
    if (slot >= 4) return;
    gCharsets[slot] = table;
    // Without this, redefining the slot in use would have no effect until the next level change.
    if (slot == gLevel) charset = table;
}

void Terminal::selectCharset(ByteSpan bytes) {
    // Anything but two bytes returns to slot 0 without translation; the tables in slots 1 to 3
    // stay.
    if (bytes.size() != 2) {
        setgLevel(0);
        setgCharset(0, nullptr);
        return;
    }
    const auto& all = CharSets::all();
    auto found = all.find(bytes[1]);
    // An unknown set selects no translation, whereas an unknown slot character below leaves
    // everything unchanged.
    const CharSets::TranslationTable* table = found == all.end() ? nullptr : found->second;
    uint8_t slot = 0;
    switch (bytes[0]) {
    case '(': slot = 0; break;
    case ')':
    case '-': slot = 1; break;
    case '*':
    case '.': slot = 2; break;
    case '+':
    case '/': slot = 3; break;
    default: return;
    }
    setgCharset(slot, table);
}

// ---------------------------------------------------------------------------------------------------------
// Hyperlinks

std::optional<TinyAtom> Terminal::resolveActiveHyperlink() {
    if (!activeHyperlink) return std::nullopt;
    if (auto atom = std::get_if<TinyAtom>(&*activeHyperlink)) return *atom;
    auto pending = std::get_if<HyperlinkPending>(&*activeHyperlink);
    if (!pending) return std::nullopt;
    auto atom = internPayload(std::any(pending->text));
    if (!atom) {
        // Remembers the failure, so that the interning is not tried again for every later cell.
        activeHyperlink = HyperlinkUnavailable{};
        return std::nullopt;
    }
    // This destroys the pending text, which is why it was copied into the payload first.
    activeHyperlink = *atom;
    return atom;
}

// ---------------------------------------------------------------------------------------------------------
// Printing

std::optional<std::pair<int64_t, int64_t>> Terminal::combiningTarget(Buffer& target) {
    int64_t x = target.x();
    if (x == 0) return std::nullopt;
    int64_t y = target.y() + target.yBase();
    const BufferLineRef& line = target.lines()[y];
    if (!line || line->count() == 0) return std::nullopt;
    // Steps back over the empty second half of a wide cell: with the cursor at 6 and a wide
    // character in columns 4 and 5, column 5 has width 0 and the result is 4. The upper bound
    // covers a cursor beyond the stored cells.
    int64_t col = std::min(x - 1, line->count() - 1);
    while (col > 0 && (*line)[col].width == 0) col--;
    const CharData& cell = (*line)[col];
    if (cell.width < 1 || cell.code == 0) return std::nullopt;
    return std::make_pair(y, col);
}

void Terminal::handlePrint(ByteSpan data) {
    if (data.empty()) return;
    // Held bytes rule out the short way, since this run may contain the rest of their sequence.
    if (charset == nullptr && readingBuffer.putbackBuffer.empty()) {
        // DEL is not text: only a run of printable ASCII may skip decoding.
        bool printableAscii = true;
        for (uint8_t b : data) {
            if (b >= 0x7F) {
                printableAscii = false;
                break;
            }
        }
        if (printableAscii) {
            Buffer& screen = *buffer;
            updateRange(screen, screen.y());
            int64_t written = screen.insertAsciiRun(data, curAttr, hyperlinkResolver());
            // Marked a second time because the run may have wrapped and left the cursor on another
            // row.
            updateRange(screen, screen.y());
            if (written == static_cast<int64_t>(data.size())) return;
        }
    }
    printGeneral(data);
}

void Terminal::printGeneral(ByteSpan data) {
    ReadingBuffer& rb = readingBuffer;
    rb.rest = data;
    // Held and new bytes form one index range, which rb.at() reads across.
    rb.count = static_cast<int64_t>(rb.putbackBuffer.size() + data.size());
    rb.idx = 0;
    updateRange(buffer->y());

    while (rb.idx < rb.count) {
        uint8_t b = rb.at(rb.idx);
        rb.idx++;
        int64_t n = UnicodeUtil::first[b] & 0x0F;

        // A length below 2 means ASCII or a byte that cannot start a sequence. It is printed under
        // its own value, which for the upper half is Latin-1.
        if (n < 2) {
            if (b <= 0x7E && charset != nullptr) {
                if (auto entry = charset->find(b); entry != charset->end()) {
                    insertNewCell(code(GraphemeCluster(1, entry->second)), 1);
                    continue;
                }
            }
            int64_t width = UnicodeUtil::lowPlaneWidths()[b];
            // Bytes of width 0 or less, such as control codes, produce no cell.
            if (width >= 1) insertNewCell(b, width);
            continue;
        }

        // If 0xE2 0x82 ends the run, one byte remains where two are needed, so both are held. When
        // 0xAC arrives, decoding starts over from 0xE2.
        if (rb.count - rb.idx < n - 1) {
            rb.putback(b);
            return;
        }

        // The shift leaves only the lead byte's payload bits. For 0xE2 0x82 0xAC, v goes from 2 to
        // 130 to 8364, which is U+20AC.
        int64_t v = b & (0x7F >> n);
        bool valid = true;
        for (int64_t k = 1; k < n; k++) {
            uint8_t c = rb.at(rb.idx);
            rb.idx++;
            v = (v << 6) | (c & 0x3F);
            if (c < 0x80 || c > 0xBF) valid = false;
        }
        static constexpr int64_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms: 0xE0 0x80 0xAF gives 0x2F, below the three-byte minimum 0x800.
        if (v < minimum[n] || !isValidScalar(v)) valid = false;
        if (!valid) {
            int64_t width = UnicodeUtil::lowPlaneWidths()[b];
            if (width >= 1) insertNewCell(b, width);
            continue;
        }

        auto scalar = static_cast<char32_t>(v);
        const uint8_t traits = UnicodeUtil::scalarTraits(scalar);
        int64_t width = UnicodeUtil::traitsWidth(traits);
        if (width < 0) continue;
        // In narrow mode a flag half counts one column; attachToTarget widens the cell once the
        // second half arrives.
        if ((traits & UnicodeUtil::regionalIndicator) != 0 && width == 2 &&
            options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow) {
            width = 1;
        }
        // Most scalars of running text start a cell of their own: only a joiner before them could
        // make them join a cluster, and no grapheme search is needed.
        if ((traits & (UnicodeUtil::joinsPrevious | UnicodeUtil::regionalIndicator)) == 0) {
            auto target = combiningTarget(*buffer);
            if (!target || !endsWithJoiner((*buffer->lines()[target->first])[target->second].code)) {
                insertNewCell(scalarCode(scalar), width);
                continue;
            }
        }
        printScalar(scalar, width);
    }

    updateRange(buffer->y());
    rb.done();
}

// A cluster ending in a joiner is incomplete, so the next scalar is tried as its continuation
// whatever its own class.
bool Terminal::endsWithJoiner(int32_t cellCode) const {
    if (cellCode <= CharData::graphemeIndexBase) return cellCode == static_cast<int32_t>(zeroWidthJoiner);
    auto found = indexToCharMap.find(cellCode);
    return found != indexToCharMap.end() && !found->second.empty() && found->second.back() == zeroWidthJoiner;
}

bool Terminal::isLoneFlagHalf(int32_t cellCode) const {
    if (cellCode <= CharData::graphemeIndexBase) return isRegionalIndicator(static_cast<char32_t>(cellCode));
    auto found = indexToCharMap.find(cellCode);
    // The size test keeps a finished flag from taking a third half, which starts a new flag
    // instead.
    return found != indexToCharMap.end() && found->second.size() == 1 && isRegionalIndicator(found->second[0]);
}

void Terminal::printScalar(char32_t scalar, int64_t width) {
    auto target = combiningTarget(*buffer);
    if ((UnicodeUtil::scalarTraits(scalar) & UnicodeUtil::joinsPrevious) != 0) {
        if (target) {
            attachToTarget(scalar, width, target->first, target->second);
        } else if (width > 0) {
            // A mark with nothing to join gets its own cell if it has width; one without width is
            // dropped.
            insertNewCell(scalarCode(scalar), width);
        }
        return;
    }
    if (target) {
        const int32_t cellCode = (*buffer->lines()[target->first])[target->second].code;
        bool joins = endsWithJoiner(cellCode) || (isRegionalIndicator(scalar) && isLoneFlagHalf(cellCode));
        if (joins) {
            attachToTarget(scalar, width, target->first, target->second);
            return;
        }
    }
    insertNewCell(scalarCode(scalar), width);
}

// Tries to extend the target cell by one scalar. The cell is edited as a copy and written back at
// the end, so the early returns leave it untouched. It keeps its own attributes, whereas a new
// cell takes the current ones.
void Terminal::attachToTarget(char32_t scalar, int64_t width, int64_t targetY, int64_t targetX) {
    BufferLine& line = *buffer->lines()[targetY];
    CharData cell = line[targetX];
    GraphemeCluster base = character(cell.code);
    GraphemeCluster joined = base + scalar;
    // The scalars may still not form one cluster, for instance when a letter follows a joiner. The
    // new scalar then stands alone, or is dropped if it has no width.
    if (!isSingleGraphemeCluster(joined)) {
        if (width >= 1) insertNewCell(code(GraphemeCluster(1, scalar)), width);
        return;
    }

    int64_t newWidth = cell.width;
    // Adds the empty second half, with the attributes of the first, and moves the cursor past it.
    // Callers must check that targetX + 1 is still inside the line.
    auto makeTrailing = [&] {
        CharData trailing = cell;
        trailing.setValue(0, 0);
        line.set(targetX + 1, trailing);
        buffer->setX(buffer->x() + 1);
    };

    if (scalar == textSelector || scalar == emojiSelector) {
        // A selector after any other character is discarded, so it does not become part of the
        // stored cluster.
        if (base.empty() || !isEmojiVariationBase(base.back())) return;
        if (scalar == emojiSelector) {
            // In the last column there is no room to widen; the selector is still stored and the
            // cell stays narrow.
            if (cell.width == 1 && targetX + 1 < cols) {
                makeTrailing();
                newWidth = 2;
            }
        } else if (cell.width == 2) {
            // The cursor steps back by the column given up, so the next character follows the
            // narrowed one directly.
            if (buffer->x() > 0) buffer->setX(buffer->x() - 1);
            newWidth = 1;
        }
    } else if (isRegionalIndicator(scalar) && options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow &&
               cell.width == 1) {
        if (targetX + 1 < cols) {
            makeTrailing();
            newWidth = 2;
        }
    } else if (isSkinToneModifier(scalar) && cell.width == 1 && !base.empty() &&
               u_hasBinaryProperty(static_cast<UChar32>(base.back()), UCHAR_EMOJI_MODIFIER_BASE)) {
        // A skin tone asks for the emoji look even of a base that is text by default (U+261D), and every
        // font draws that look two columns wide.
        if (targetX + 1 < cols) {
            makeTrailing();
            newWidth = 2;
        }
    }

    // Interned and stored at once, so no collection can come between the two steps.
    cell.setValue(code(joined), static_cast<int32_t>(newWidth));
    line.set(targetX, cell);
    updateRange(buffer->y());
}

void Terminal::insertNewCell(int32_t cellCode, int64_t width) {
    buffer->insertCharacter(CharData(curAttr, cellCode, static_cast<int8_t>(width)), hyperlinkResolver());
}

}  // namespace Ondrel
