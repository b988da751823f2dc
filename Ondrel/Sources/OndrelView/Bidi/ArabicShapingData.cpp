/*
 * Replaces Arabic letters by the presentation form that fits their neighbours, cell by cell.
 * `shapeArabic` walks the cells in logical order, gets each letter's joining type from the range
 * table or ICU, asks `previousJoins` and `nextJoins` whether the neighbours connect, and picks a
 * code point through `chooseForm`. Lam followed by an alef is handled first, since the pair
 * becomes one ligature. Neighbours are read from the input cells and never from the replacements,
 * so earlier results do not disturb later ones.
 */
#include "OndrelView/Bidi/ArabicShapingData.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

namespace Ondrel::TerminalBidi {

namespace {

// Breaks joining. ICU classes it as a format character, so `joiningType` would call it transparent
// and let letters join across it; code that walks cells has to test for it before asking for the
// type.
constexpr char32_t zeroWidthNonJoiner = 0x200C;
constexpr char32_t lam = 0x0644;

// Joining types of ArabicShaping.txt (Unicode 17.0) for every character whose type is not U.
constexpr std::array joiningRanges{
    JoiningRange{0x0620, 0x0620, Joining::dual},
    JoiningRange{0x0622, 0x0625, Joining::right},
    JoiningRange{0x0626, 0x0626, Joining::dual},
    JoiningRange{0x0627, 0x0627, Joining::right},
    JoiningRange{0x0628, 0x0628, Joining::dual},
    JoiningRange{0x0629, 0x0629, Joining::right},
    JoiningRange{0x062A, 0x062E, Joining::dual},
    JoiningRange{0x062F, 0x0632, Joining::right},
    JoiningRange{0x0633, 0x063F, Joining::dual},
    JoiningRange{0x0640, 0x0640, Joining::causing},
    JoiningRange{0x0641, 0x0647, Joining::dual},
    JoiningRange{0x0648, 0x0648, Joining::right},
    JoiningRange{0x0649, 0x064A, Joining::dual},
    JoiningRange{0x066E, 0x066F, Joining::dual},
    JoiningRange{0x0671, 0x0673, Joining::right},
    JoiningRange{0x0675, 0x0677, Joining::right},
    JoiningRange{0x0678, 0x0687, Joining::dual},
    JoiningRange{0x0688, 0x0699, Joining::right},
    JoiningRange{0x069A, 0x06BF, Joining::dual},
    JoiningRange{0x06C0, 0x06C0, Joining::right},
    JoiningRange{0x06C1, 0x06C2, Joining::dual},
    JoiningRange{0x06C3, 0x06CB, Joining::right},
    JoiningRange{0x06CC, 0x06CC, Joining::dual},
    JoiningRange{0x06CD, 0x06CD, Joining::right},
    JoiningRange{0x06CE, 0x06CE, Joining::dual},
    JoiningRange{0x06CF, 0x06CF, Joining::right},
    JoiningRange{0x06D0, 0x06D1, Joining::dual},
    JoiningRange{0x06D2, 0x06D3, Joining::right},
    JoiningRange{0x06D5, 0x06D5, Joining::right},
    JoiningRange{0x06EE, 0x06EF, Joining::right},
    JoiningRange{0x06FA, 0x06FC, Joining::dual},
    JoiningRange{0x06FF, 0x06FF, Joining::dual},
    JoiningRange{0x070F, 0x070F, Joining::transparent},
    JoiningRange{0x0710, 0x0710, Joining::right},
    JoiningRange{0x0712, 0x0714, Joining::dual},
    JoiningRange{0x0715, 0x0719, Joining::right},
    JoiningRange{0x071A, 0x071D, Joining::dual},
    JoiningRange{0x071E, 0x071E, Joining::right},
    JoiningRange{0x071F, 0x0727, Joining::dual},
    JoiningRange{0x0728, 0x0728, Joining::right},
    JoiningRange{0x0729, 0x0729, Joining::dual},
    JoiningRange{0x072A, 0x072A, Joining::right},
    JoiningRange{0x072B, 0x072B, Joining::dual},
    JoiningRange{0x072C, 0x072C, Joining::right},
    JoiningRange{0x072D, 0x072E, Joining::dual},
    JoiningRange{0x072F, 0x072F, Joining::right},
    JoiningRange{0x074D, 0x074D, Joining::right},
    JoiningRange{0x074E, 0x0758, Joining::dual},
    JoiningRange{0x0759, 0x075B, Joining::right},
    JoiningRange{0x075C, 0x076A, Joining::dual},
    JoiningRange{0x076B, 0x076C, Joining::right},
    JoiningRange{0x076D, 0x0770, Joining::dual},
    JoiningRange{0x0771, 0x0771, Joining::right},
    JoiningRange{0x0772, 0x0772, Joining::dual},
    JoiningRange{0x0773, 0x0774, Joining::right},
    JoiningRange{0x0775, 0x0777, Joining::dual},
    JoiningRange{0x0778, 0x0779, Joining::right},
    JoiningRange{0x077A, 0x077F, Joining::dual},
    JoiningRange{0x07CA, 0x07EA, Joining::dual},
    JoiningRange{0x07FA, 0x07FA, Joining::causing},
    JoiningRange{0x0840, 0x0840, Joining::right},
    JoiningRange{0x0841, 0x0845, Joining::dual},
    JoiningRange{0x0846, 0x0847, Joining::right},
    JoiningRange{0x0848, 0x0848, Joining::dual},
    JoiningRange{0x0849, 0x0849, Joining::right},
    JoiningRange{0x084A, 0x0853, Joining::dual},
    JoiningRange{0x0854, 0x0854, Joining::right},
    JoiningRange{0x0855, 0x0855, Joining::dual},
    JoiningRange{0x0856, 0x0858, Joining::right},
    JoiningRange{0x0860, 0x0860, Joining::dual},
    JoiningRange{0x0862, 0x0865, Joining::dual},
    JoiningRange{0x0867, 0x0867, Joining::right},
    JoiningRange{0x0868, 0x0868, Joining::dual},
    JoiningRange{0x0869, 0x086A, Joining::right},
    JoiningRange{0x0870, 0x0882, Joining::right},
    JoiningRange{0x0883, 0x0885, Joining::causing},
    JoiningRange{0x0886, 0x0886, Joining::dual},
    JoiningRange{0x0889, 0x088D, Joining::dual},
    JoiningRange{0x088E, 0x088E, Joining::right},
    JoiningRange{0x088F, 0x088F, Joining::dual},
    JoiningRange{0x08A0, 0x08A9, Joining::dual},
    JoiningRange{0x08AA, 0x08AC, Joining::right},
    JoiningRange{0x08AE, 0x08AE, Joining::right},
    JoiningRange{0x08AF, 0x08B0, Joining::dual},
    JoiningRange{0x08B1, 0x08B2, Joining::right},
    JoiningRange{0x08B3, 0x08B8, Joining::dual},
    JoiningRange{0x08B9, 0x08B9, Joining::right},
    JoiningRange{0x08BA, 0x08C8, Joining::dual},
    JoiningRange{0x1807, 0x1807, Joining::dual},
    JoiningRange{0x180A, 0x180A, Joining::causing},
    JoiningRange{0x1820, 0x1878, Joining::dual},
    JoiningRange{0x1885, 0x1886, Joining::transparent},
    JoiningRange{0x1887, 0x18A8, Joining::dual},
    JoiningRange{0x18AA, 0x18AA, Joining::dual},
    JoiningRange{0x200D, 0x200D, Joining::causing},
    JoiningRange{0xA840, 0xA871, Joining::dual},
    JoiningRange{0xA872, 0xA872, Joining::left},
    JoiningRange{0x10AC0, 0x10AC4, Joining::dual},
    JoiningRange{0x10AC5, 0x10AC5, Joining::right},
    JoiningRange{0x10AC7, 0x10AC7, Joining::right},
    JoiningRange{0x10AC9, 0x10ACA, Joining::right},
    JoiningRange{0x10ACD, 0x10ACD, Joining::left},
    JoiningRange{0x10ACE, 0x10AD2, Joining::right},
    JoiningRange{0x10AD3, 0x10AD6, Joining::dual},
    JoiningRange{0x10AD7, 0x10AD7, Joining::left},
    JoiningRange{0x10AD8, 0x10ADC, Joining::dual},
    JoiningRange{0x10ADD, 0x10ADD, Joining::right},
    JoiningRange{0x10ADE, 0x10AE0, Joining::dual},
    JoiningRange{0x10AE1, 0x10AE1, Joining::right},
    JoiningRange{0x10AE4, 0x10AE4, Joining::right},
    JoiningRange{0x10AEB, 0x10AEE, Joining::dual},
    JoiningRange{0x10AEF, 0x10AEF, Joining::right},
    JoiningRange{0x10B80, 0x10B80, Joining::dual},
    JoiningRange{0x10B81, 0x10B81, Joining::right},
    JoiningRange{0x10B82, 0x10B82, Joining::dual},
    JoiningRange{0x10B83, 0x10B85, Joining::right},
    JoiningRange{0x10B86, 0x10B88, Joining::dual},
    JoiningRange{0x10B89, 0x10B89, Joining::right},
    JoiningRange{0x10B8A, 0x10B8B, Joining::dual},
    JoiningRange{0x10B8C, 0x10B8C, Joining::right},
    JoiningRange{0x10B8D, 0x10B8D, Joining::dual},
    JoiningRange{0x10B8E, 0x10B8F, Joining::right},
    JoiningRange{0x10B90, 0x10B90, Joining::dual},
    JoiningRange{0x10B91, 0x10B91, Joining::right},
    JoiningRange{0x10BA9, 0x10BAC, Joining::right},
    JoiningRange{0x10BAD, 0x10BAE, Joining::dual},
    JoiningRange{0x10D00, 0x10D00, Joining::left},
    JoiningRange{0x10D01, 0x10D21, Joining::dual},
    JoiningRange{0x10D22, 0x10D22, Joining::right},
    JoiningRange{0x10D23, 0x10D23, Joining::dual},
    JoiningRange{0x10EC2, 0x10EC2, Joining::right},
    JoiningRange{0x10EC3, 0x10EC4, Joining::dual},
    JoiningRange{0x10EC6, 0x10EC7, Joining::dual},
    JoiningRange{0x10F30, 0x10F32, Joining::dual},
    JoiningRange{0x10F33, 0x10F33, Joining::right},
    JoiningRange{0x10F34, 0x10F44, Joining::dual},
    JoiningRange{0x10F51, 0x10F53, Joining::dual},
    JoiningRange{0x10F54, 0x10F54, Joining::right},
    JoiningRange{0x10F70, 0x10F73, Joining::dual},
    JoiningRange{0x10F74, 0x10F75, Joining::right},
    JoiningRange{0x10F76, 0x10F81, Joining::dual},
    JoiningRange{0x10FB0, 0x10FB0, Joining::dual},
    JoiningRange{0x10FB2, 0x10FB3, Joining::dual},
    JoiningRange{0x10FB4, 0x10FB6, Joining::right},
    JoiningRange{0x10FB8, 0x10FB8, Joining::dual},
    JoiningRange{0x10FB9, 0x10FBA, Joining::right},
    JoiningRange{0x10FBB, 0x10FBC, Joining::dual},
    JoiningRange{0x10FBD, 0x10FBD, Joining::right},
    JoiningRange{0x10FBE, 0x10FBF, Joining::dual},
    JoiningRange{0x10FC1, 0x10FC1, Joining::dual},
    JoiningRange{0x10FC2, 0x10FC3, Joining::right},
    JoiningRange{0x10FC4, 0x10FC4, Joining::dual},
    JoiningRange{0x10FC9, 0x10FC9, Joining::right},
    JoiningRange{0x10FCA, 0x10FCA, Joining::dual},
    JoiningRange{0x10FCB, 0x10FCB, Joining::left},
    JoiningRange{0x1E900, 0x1E943, Joining::dual},
    JoiningRange{0x1E94B, 0x1E94B, Joining::transparent}
};

// A row lost or added by accident stops the build, so a deliberate change to the table must change
// this number too. It checks the count and not the order, which must stay ascending and free of
// overlaps for the search in `joiningType`.
static_assert(joiningRanges.size() == 157);

// The categories that make an unlisted character transparent to joining. Spacing combining marks
// are left out, so they fall to type none and interrupt a join.
bool isMarkOrFormat(char32_t scalar) {
    const auto category = u_charType(static_cast<UChar32>(scalar));
    return category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR;
}

// Puts `form` in place of the first scalar and carries over whatever follows it in each cell, such
// as vowel marks. Given two cells, as for a lam-alef pair, the marks of the first come before
// those of the second, all behind the single ligature.
std::u32string withMarks(char32_t form, std::span<const Cell> cells) {
    std::u32string result(1, form);
    for (const Cell& cell : cells) {
        // Position 1 skips the base letter, which `form` stands for; cells with one scalar or none
        // have nothing to add.
        if (cell.text.size() > 1) {
            result.append(cell.text, 1);
        }
    }
    return result;
}

// Tells whether the letter before `index` connects forward to it. Transparent cells are skipped,
// so a mark in a cell of its own does not part two letters; the first other cell decides, and
// running off the start counts as no join.
bool previousJoins(std::span<const Cell> cells, size_t index) {
    // The test decrements after comparing, so the walk starts at `index` - 1 and an index of 0
    // ends at once without wrapping the unsigned counter.
    for (size_t i = index; i-- > 0;) {
        const char32_t scalar = cellScalar(cells[i]);
        if (scalar == zeroWidthNonJoiner) {
            return false;
        }
        switch (joiningType(scalar)) {
        case Joining::transparent:
            continue;
        case Joining::dual:
        // A left-joining letter connects to what follows it in logical order, so it counts here
        // but not in `nextJoins`.
        case Joining::left:
        case Joining::causing:
            return true;
        // A right-joining letter such as alef connects only to its predecessor. In beh, alef, beh
        // the last beh therefore finds no join before it.
        case Joining::right:
        case Joining::none:
            return false;
        }
    }
    return false;
}

// The mirror of `previousJoins`: it scans forward and accepts right-joining letters, which connect
// back to their predecessor, while refusing left-joining ones. Reaching the end of the span counts
// as no join.
bool nextJoins(std::span<const Cell> cells, size_t index) {
    for (size_t i = index + 1; i < cells.size(); i++) {
        const char32_t scalar = cellScalar(cells[i]);
        if (scalar == zeroWidthNonJoiner) {
            return false;
        }
        switch (joiningType(scalar)) {
        case Joining::transparent:
            continue;
        case Joining::right:
        case Joining::dual:
        case Joining::causing:
            return true;
        case Joining::left:
        case Joining::none:
            return false;
        }
    }
    return false;
}

// Picks the form from the letter's type and its two neighbours. For beh (U+0628) the choices are
// U+FE8F alone, U+FE90 joined to the previous letter, U+FE91 joined to the next and U+FE92 joined
// to both.
char32_t chooseForm(const PresentationForms& forms, Joining joining, bool prevJoins, bool nextJoinsToo) {
    // Such letters have no form that reaches forward, so the following neighbour is ignored.
    if (joining == Joining::right) {
        return prevJoins ? forms.final : forms.isolated;
    }
    if (prevJoins && nextJoinsToo) {
        // A dual-joining letter may lack a medial form in the table. U+06BA does, and it takes its
        // final form U+FB9F here.
        return forms.medial.value_or(forms.final);
    }
    if (prevJoins) {
        return forms.final;
    }
    if (nextJoinsToo) {
        // The same gap for initial forms: U+06BA falls back to its isolated form U+FB9E.
        return forms.initial.value_or(forms.isolated);
    }
    return forms.isolated;
}

} // namespace

// The span views an array with static storage, so it stays valid after the call and must not be
// freed.
std::span<const JoiningRange> unicode17JoiningRanges() {
    return joiningRanges;
}

// Maps a letter to its forms in the order isolated, final, initial, medial; the last two are
// absent for letters without them. A letter not listed gets no replacement from `shapeArabic`,
// even if it has a joining type.
const std::unordered_map<char32_t, PresentationForms>& unicode17Forms() {
    static const std::unordered_map<char32_t, PresentationForms> forms{
    {0x0621, {0xFE80, 0xFE80, std::nullopt, std::nullopt}},
    {0x0622, {0xFE81, 0xFE82, std::nullopt, std::nullopt}},
    {0x0623, {0xFE83, 0xFE84, std::nullopt, std::nullopt}},
    {0x0624, {0xFE85, 0xFE86, std::nullopt, std::nullopt}},
    {0x0625, {0xFE87, 0xFE88, std::nullopt, std::nullopt}},
    {0x0626, {0xFE89, 0xFE8A, 0xFE8B, 0xFE8C}},
    {0x0627, {0xFE8D, 0xFE8E, std::nullopt, std::nullopt}},
    {0x0628, {0xFE8F, 0xFE90, 0xFE91, 0xFE92}},
    {0x0629, {0xFE93, 0xFE94, std::nullopt, std::nullopt}},
    {0x062A, {0xFE95, 0xFE96, 0xFE97, 0xFE98}},
    {0x062B, {0xFE99, 0xFE9A, 0xFE9B, 0xFE9C}},
    {0x062C, {0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0}},
    {0x062D, {0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4}},
    {0x062E, {0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8}},
    {0x062F, {0xFEA9, 0xFEAA, std::nullopt, std::nullopt}},
    {0x0630, {0xFEAB, 0xFEAC, std::nullopt, std::nullopt}},
    {0x0631, {0xFEAD, 0xFEAE, std::nullopt, std::nullopt}},
    {0x0632, {0xFEAF, 0xFEB0, std::nullopt, std::nullopt}},
    {0x0633, {0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4}},
    {0x0634, {0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8}},
    {0x0635, {0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC}},
    {0x0636, {0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0}},
    {0x0637, {0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4}},
    {0x0638, {0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8}},
    {0x0639, {0xFEC9, 0xFECA, 0xFECB, 0xFECC}},
    {0x063A, {0xFECD, 0xFECE, 0xFECF, 0xFED0}},
    {0x0641, {0xFED1, 0xFED2, 0xFED3, 0xFED4}},
    {0x0642, {0xFED5, 0xFED6, 0xFED7, 0xFED8}},
    {0x0643, {0xFED9, 0xFEDA, 0xFEDB, 0xFEDC}},
    {0x0644, {0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0}},
    {0x0645, {0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4}},
    {0x0646, {0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8}},
    {0x0647, {0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC}},
    {0x0648, {0xFEED, 0xFEEE, std::nullopt, std::nullopt}},
    {0x0649, {0xFEEF, 0xFEF0, 0xFBE8, 0xFBE9}},
    {0x064A, {0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4}},
    {0x0671, {0xFB50, 0xFB51, std::nullopt, std::nullopt}},
    {0x0677, {0xFBDD, 0xFBDD, std::nullopt, std::nullopt}},
    {0x0679, {0xFB66, 0xFB67, 0xFB68, 0xFB69}},
    {0x067A, {0xFB5E, 0xFB5F, 0xFB60, 0xFB61}},
    {0x067B, {0xFB52, 0xFB53, 0xFB54, 0xFB55}},
    {0x067E, {0xFB56, 0xFB57, 0xFB58, 0xFB59}},
    {0x067F, {0xFB62, 0xFB63, 0xFB64, 0xFB65}},
    {0x0680, {0xFB5A, 0xFB5B, 0xFB5C, 0xFB5D}},
    {0x0683, {0xFB76, 0xFB77, 0xFB78, 0xFB79}},
    {0x0684, {0xFB72, 0xFB73, 0xFB74, 0xFB75}},
    {0x0686, {0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D}},
    {0x0687, {0xFB7E, 0xFB7F, 0xFB80, 0xFB81}},
    {0x0688, {0xFB88, 0xFB89, std::nullopt, std::nullopt}},
    {0x068C, {0xFB84, 0xFB85, std::nullopt, std::nullopt}},
    {0x068D, {0xFB82, 0xFB83, std::nullopt, std::nullopt}},
    {0x068E, {0xFB86, 0xFB87, std::nullopt, std::nullopt}},
    {0x0691, {0xFB8C, 0xFB8D, std::nullopt, std::nullopt}},
    {0x0698, {0xFB8A, 0xFB8B, std::nullopt, std::nullopt}},
    {0x06A4, {0xFB6A, 0xFB6B, 0xFB6C, 0xFB6D}},
    {0x06A6, {0xFB6E, 0xFB6F, 0xFB70, 0xFB71}},
    {0x06A9, {0xFB8E, 0xFB8F, 0xFB90, 0xFB91}},
    {0x06AD, {0xFBD3, 0xFBD4, 0xFBD5, 0xFBD6}},
    {0x06AF, {0xFB92, 0xFB93, 0xFB94, 0xFB95}},
    {0x06B1, {0xFB9A, 0xFB9B, 0xFB9C, 0xFB9D}},
    {0x06B3, {0xFB96, 0xFB97, 0xFB98, 0xFB99}},
    {0x06BA, {0xFB9E, 0xFB9F, std::nullopt, std::nullopt}},
    {0x06BB, {0xFBA0, 0xFBA1, 0xFBA2, 0xFBA3}},
    {0x06BE, {0xFBAA, 0xFBAB, 0xFBAC, 0xFBAD}},
    {0x06C0, {0xFBA4, 0xFBA5, std::nullopt, std::nullopt}},
    {0x06C1, {0xFBA6, 0xFBA7, 0xFBA8, 0xFBA9}},
    {0x06C5, {0xFBE0, 0xFBE1, std::nullopt, std::nullopt}},
    {0x06C6, {0xFBD9, 0xFBDA, std::nullopt, std::nullopt}},
    {0x06C7, {0xFBD7, 0xFBD8, std::nullopt, std::nullopt}},
    {0x06C8, {0xFBDB, 0xFBDC, std::nullopt, std::nullopt}},
    {0x06C9, {0xFBE2, 0xFBE3, std::nullopt, std::nullopt}},
    {0x06CB, {0xFBDE, 0xFBDF, std::nullopt, std::nullopt}},
    {0x06CC, {0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF}},
    {0x06D0, {0xFBE4, 0xFBE5, 0xFBE6, 0xFBE7}},
    {0x06D2, {0xFBAE, 0xFBAF, std::nullopt, std::nullopt}},
    {0x06D3, {0xFBB0, 0xFBB1, std::nullopt, std::nullopt}},
    };
    return forms;
}

// Keyed by the alef that follows lam, with the isolated ligature first and the final one second.
// Two forms are enough, because an alef does not join to the letter after it.
const std::unordered_map<char32_t, LamAlefForms>& lamAlef() {
    static const std::unordered_map<char32_t, LamAlefForms> ligatures{
        {0x0622, {0xFEF5, 0xFEF6}},
        {0x0623, {0xFEF7, 0xFEF8}},
        {0x0625, {0xFEF9, 0xFEFA}},
        {0x0627, {0xFEFB, 0xFEFC}},
    };
    return ligatures;
}

// Looks in the range table first and asks ICU only for unlisted scalars. The order matters for
// U+200D: it is a format character, but the table makes it join-causing instead of transparent.
Joining joiningType(char32_t scalar) {
    // Finds the first range that starts after the scalar, so the range before it is the sole
    // candidate. For U+0627 that is the range starting at U+0628, and the one before it gives
    // right-joining.
    const auto it = std::upper_bound(joiningRanges.begin(), joiningRanges.end(), scalar,
                                     [](char32_t value, const JoiningRange& range) { return value < range.first; });
    // The check against `begin()` keeps `std::prev` off the front for scalars below U+0620. The
    // check against `last` rejects gaps: U+064B lies past the range ending at U+064A and goes on
    // to the category test, which makes it transparent.
    if (it != joiningRanges.begin() && scalar <= std::prev(it)->last) {
        return std::prev(it)->joining;
    }
    return isMarkOrFormat(scalar) ? Joining::transparent : Joining::none;
}

char32_t cellScalar(const Cell& cell) {
    // An empty cell reads as a space, whose joining type is none, so letters do not connect across
    // it.
    return cell.text.empty() ? U' ' : cell.text.front();
}

// Returns one entry per input cell; an absent entry means no replacement was chosen. Cells must be
// in logical order, since joining looks at the letters before and after. For beh, alef, beh
// (U+0628 U+0627 U+0628) the result is initial U+FE91, final U+FE8E and isolated U+FE8F.
std::vector<std::optional<std::u32string>> shapeArabic(std::span<const Cell> cells) {
    std::vector<std::optional<std::u32string>> display(cells.size());
    const auto& forms = unicode17Forms();
    const auto& ligatures = lamAlef();
    size_t p = 0;
    while (p < cells.size()) {
        const char32_t scalar = cellScalar(cells[p]);
        const Joining joining = scalar == zeroWidthNonJoiner ? Joining::none : joiningType(scalar);
        // These cells get no entry of their own, as no other shape applies to them, but they still
        // influence their neighbours through `previousJoins` and `nextJoins`.
        if (scalar == zeroWidthNonJoiner || joining == Joining::transparent || joining == Joining::causing
            || joining == Joining::left) {
            p++;
            continue;
        }
        if (joining == Joining::none) {
            // Among the keys of the form table, hamza (U+0621) is the one without a joining type;
            // it becomes its isolated form U+FE80. Other non-joining characters are not found and
            // stay without an entry.
            if (const auto it = forms.find(scalar); it != forms.end()) {
                display[p] = withMarks(it->second.isolated, cells.subspan(p, 1));
            }
            p++;
            continue;
        }
        // From here on the type is right or dual. The result serves both the ligature and the
        // ordinary form below.
        const bool prevJoins = previousJoins(cells, p);
        // The alef must start the very next cell, and the bounds test guards the access when lam
        // is last. With a cell beginning with U+200C between them no ligature forms, and lam goes
        // on to the ordinary path.
        if (scalar == lam && p + 1 < cells.size()) {
            if (const auto it = ligatures.find(cellScalar(cells[p + 1])); it != ligatures.end()) {
                // Lam and alef (U+0627) give U+FEFB, or U+FEFC when the letter before lam connects
                // to it. Marks from both cells are kept, because the alef's own cell is blanked
                // next.
                display[p] = withMarks(prevJoins ? it->second.final : it->second.isolated, cells.subspan(p, 2));
                // A blank keeps one entry per cell, so the columns do not shift. Leaving it absent
                // would not mark the alef as already drawn by the ligature.
                display[p + 1] = U" ";
                // Steps past the alef as well; otherwise the next round would give it a form of
                // its own and overwrite the blank.
                p += 2;
                continue;
            }
        }
        if (const auto it = forms.find(scalar); it != forms.end()) {
            // The forward scan is skipped for right-joining letters, since `chooseForm` ignores
            // its result for them.
            const bool nextJoinsToo = joining == Joining::dual && nextJoins(cells, p);
            display[p] = withMarks(chooseForm(it->second, joining, prevJoins, nextJoinsToo), cells.subspan(p, 1));
        }
        p++;
    }
    return display;
}

} // namespace Ondrel::TerminalBidi
