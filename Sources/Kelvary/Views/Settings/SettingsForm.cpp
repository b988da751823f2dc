/*
 * Builds the widgets the settings pages and sheets are made of, and keeps their colours in step
 * with the palette. A tone becomes a colour only against a given palette, and the results are
 * fixed pixmaps and text colours, so each label and button makes its own again on PaletteChange.
 * The scroll area sizes its content itself, prompted by viewport resizes and by layout requests
 * from the content. The page builds on that: its layout is set before the content is handed over,
 * sections are appended in call order, and finish() comes last.
 */
#include "Kelvary/Views/Settings/SettingsForm.h"

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Appearance/ThemeSurface.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace Kelvary {

namespace {

constexpr int sectionRadius = 8;
constexpr int sectionSpacing = 18;
constexpr int rowSpacing = 10;

} // namespace

QColor settingsToneColor(SettingsTone tone, const QPalette& palette)
{
    switch (tone) {
    case SettingsTone::primary: return palette.color(QPalette::WindowText);
    case SettingsTone::secondary: return AppVisualTheme::secondaryText.resolved(palette);
    case SettingsTone::tertiary: {
        QColor colour = AppVisualTheme::secondaryText.resolved(palette);
        // This replaces the alpha instead of scaling it, so the result is 0.72 opaque whatever the
        // secondary colour's own alpha was.
        colour.setAlphaF(0.72);
        return colour;
    }
    case SettingsTone::accent: return AppVisualTheme::accent.resolved(palette);
    case SettingsTone::success: return SheetStyle::successColor(palette);
    case SettingsTone::warning: return SheetStyle::warningColor(palette);
    case SettingsTone::error: return SheetStyle::errorColor(palette);
    }
    // Reached only by a value outside the enumerators. With no default case, the compiler can warn
    // when a new tone is left out above.
    return palette.color(QPalette::WindowText);
}

SymbolLabel::SymbolLabel(std::string symbol, const QString& text, SettingsTone tone, QWidget* parent)
    : QWidget(parent), symbolName_(std::move(symbol)), tone_(tone)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    symbol_ = new QLabel(this);
    symbol_->setFixedSize(side_, side_);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    text_ = SheetStyle::plainLabel(text, this);
    row->addWidget(text_, 1);
    // Needs both labels in place, as it colours the symbol and the text together.
    refresh();
}

QString SymbolLabel::text() const
{
    return text_->text();
}

void SymbolLabel::setText(const QString& text)
{
    text_->setText(text);
}

void SymbolLabel::setSymbolOffset(int offset)
{
    offset_ = offset;
    symbol_->setContentsMargins(0, offset, 0, 0);
    // The box grows by the offset so that the top margin takes nothing from the picture: side 16
    // with offset 2 gives a box of 16 by 18, leaving 16 by 16 under the margin.
    symbol_->setFixedSize(side_, side_ + offset);
}

void SymbolLabel::setSymbol(std::string symbol, SettingsTone tone)
{
    if (symbol == symbolName_ && tone == tone_) return;
    symbolName_ = std::move(symbol);
    tone_ = tone;
    refresh();
}

void SymbolLabel::setSymbolSide(int side)
{
    side_ = side;
    // Sizes the box again for the new side with the offset kept; the refresh after it draws the
    // symbol at that side.
    setSymbolOffset(offset_);
    refresh();
}

void SymbolLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refresh();
}

void SymbolLabel::refresh()
{
    const QColor colour = settingsToneColor(tone_, palette());
    symbol_->setPixmap(SystemSymbol::pixmap(symbolName_, colour, side_, devicePixelRatioF()));
    SheetStyle::setTextColor(*text_, colour);
}

ToneLabel::ToneLabel(const QString& text, SettingsTone tone, QWidget* parent) : QLabel(text, parent), tone_(tone)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    applyTone();
}

void ToneLabel::setTone(SettingsTone tone)
{
    tone_ = tone;
    applyTone();
}

void ToneLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Colouring the text can change this label's own palette and send another PaletteChange while
    // applyTone() is still running; the flag keeps that from calling it again.
    if (event->type() == QEvent::PaletteChange && !applying_) applyTone();
}

// By the surrounding palette: the label's own holds the tone's colour, which must not decide the scheme.
void ToneLabel::applyTone()
{
    const QPalette& surrounding = parentWidget() ? parentWidget()->palette() : palette();
    applying_ = true;
    SheetStyle::setTextColor(*this, settingsToneColor(tone_, surrounding));
    applying_ = false;
}

SymbolButton::SymbolButton(const QString& title, std::string symbol, QWidget* parent)
    : QPushButton(title, parent), symbol_(std::move(symbol))
{
    refreshIcon();
}

void SymbolButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshIcon();
}

void SymbolButton::refreshIcon()
{
    setIcon(QIcon(SystemSymbol::pixmap(symbol_, palette().color(QPalette::ButtonText), 16, devicePixelRatioF())));
}

WrappingScrollArea::WrappingScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The content is given exactly the viewport's width, so there is nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void WrappingScrollArea::setContent(QWidget* content)
{
    content_ = content;
    // The scroll area takes ownership here and deletes any content set before.
    setWidget(content);
    content->installEventFilter(this);
}

bool WrappingScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // A text that changes or a row that appears alters the height needed without any resize, so
    // the content's layout request has to trigger a new fit.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) fitContent();
    return QScrollArea::eventFilter(watched, event);
}

bool WrappingScrollArea::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize) fitContent();
    return QScrollArea::viewportEvent(event);
}

void WrappingScrollArea::fitContent()
{
    // A resize can arrive before setContent() has been called, when there is nothing to fit.
    QLayout* layout = content_ ? content_->layout() : nullptr;
    if (!layout) return;
    const int width = viewport()->width();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalMinimumSize().height();
    // With a viewport of 600 by 400, a needed height of 900 gives 600 by 900, which scrolls, and a
    // needed height of 250 gives 600 by 400, which fills the view.
    const QSize size(width, std::max(needed, viewport()->height()));
    if (content_->size() != size) content_->resize(size);
}

SettingsFormPage::SettingsFormPage(QWidget* parent) : WrappingScrollArea(parent)
{
    content_ = new ThemeSurface(AppVisualTheme::contentBackground, 0);
    sections_ = new QVBoxLayout(content_);
    sections_->setContentsMargins(20, 16, 20, 16);
    sections_->setSpacing(sectionSpacing);
    // Fills the base's private content_, a separate member from the page's own of the same name;
    // both point to the same surface.
    setContent(content_);
}

QVBoxLayout* SettingsFormPage::addSection(const QString& header, const QString& footer)
{
    auto* section = new QVBoxLayout();
    section->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = SheetStyle::plainLabel(header, content_);
        title->setFont(SheetStyle::scaledFont(font(), 1.0, QFont::DemiBold));
        section->addWidget(title);
    }
    auto* card = new ThemeSurface(AppVisualTheme::raisedSurface, sectionRadius, content_);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(rowSpacing);
    section->addWidget(card);
    if (!footer.isEmpty()) section->addWidget(SettingsForm::caption(footer, content_));
    sections_->addLayout(section);
    // The layout belongs to the card, so callers add rows to it but must not delete it.
    return rows;
}

void SettingsFormPage::finish()
{
    // Takes up the spare height when the viewport is taller than the sections. A section added
    // afterwards would land below this stretch.
    sections_->addStretch(1);
}

namespace SettingsForm {

ToneLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new ToneLabel(text, SettingsTone::secondary, parent);
    label->setFont(SheetStyle::scaledFont(label->font(), SheetStyle::captionScale));
    return label;
}

QHBoxLayout* sheetHeader(const SheetHeader& header, QWidget* sheet)
{
    // Returned without a parent: the caller adds it to the sheet's layout, while the widgets in it
    // are already children of the sheet.
    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    auto* symbol = new SymbolLabel(header.symbol, {}, SettingsTone::accent, sheet);
    symbol->setSymbolSide(header.symbolSide);
    // Only the symbol half is used; a hidden label takes no room in the row.
    symbol->textLabel()->hide();
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    QLabel* title = SheetStyle::plainLabel(header.title, sheet);
    title->setFont(SheetStyle::scaledFont(sheet->font(), header.titleScale, QFont::DemiBold));
    titles->addWidget(title);
    auto* subtitle = new ToneLabel(header.subtitle, SettingsTone::secondary, sheet);
    if (header.subtitleScale != 1.0) subtitle->setFont(SheetStyle::scaledFont(sheet->font(), header.subtitleScale));
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    return row;
}

} // namespace SettingsForm

} // namespace Kelvary
