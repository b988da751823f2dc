#pragma once

// What the settings pages share in their look: a page is a scrolling form over the content background,
// made of sections (a header, a rounded card of rows, a footer), and a row often starts with a symbol in the
// colour of its text. Colours resolve by the palette at every change, so the pages follow the theme.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <string>

class QVBoxLayout;

namespace Kelvary {

enum class SettingsTone { primary, secondary, tertiary, accent, success, warning, error };

QColor settingsToneColor(SettingsTone tone, const QPalette& palette);

// A symbol and a plain text beside it, both in one tone.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(std::string symbol, const QString& text, SettingsTone tone, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLabel* textLabel() const { return text_; }
    QLabel* symbolView() const { return symbol_; }
    // The symbol pushed down by `offset` points against the first line of the text.
    void setSymbolOffset(int offset);
    const std::string& symbolName() const { return symbolName_; }
    // Another symbol, another tone, for both the symbol and the text.
    void setSymbol(std::string symbol, SettingsTone tone);
    // The symbol's side, 16 points unless set.
    void setSymbolSide(int side);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::string symbolName_;
    SettingsTone tone_;
    int side_ = 16;
    int offset_ = 0;
    QLabel* symbol_ = nullptr;
    QLabel* text_ = nullptr;
};

// A wrapping plain-text label in one tone, taken from the palette of the widget it sits in.
class ToneLabel : public QLabel {
    Q_OBJECT

public:
    ToneLabel(const QString& text, SettingsTone tone, QWidget* parent);

    void setTone(SettingsTone tone);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();

    SettingsTone tone_;
    bool applying_ = false;
};

// A push button with a symbol before its title, both in the button's text colour.
class SymbolButton : public QPushButton {
    Q_OBJECT

public:
    SymbolButton(const QString& title, std::string symbol, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();

    std::string symbol_;
};

// A vertical scroll area whose content keeps the viewport's width and the height its wrapped texts need
// there (at least the viewport's): the scroll area's own fitting leaves the wrapping out once the content
// outgrows the viewport, and squeezes the wrapped lines into one another.
class WrappingScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit WrappingScrollArea(QWidget* parent = nullptr);

    // The content, laid out by its own layout.
    void setContent(QWidget* content);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void fitContent();

    QWidget* content_ = nullptr;
};

// One page: sections stacked in a scroll area whose background is the content colour.
class SettingsFormPage : public WrappingScrollArea {
    Q_OBJECT

public:
    explicit SettingsFormPage(QWidget* parent = nullptr);

    // A new section after the others; its rows go into the layout returned. An empty header or footer is
    // left out.
    QVBoxLayout* addSection(const QString& header = {}, const QString& footer = {});
    // Ends the page: the sections keep their heights at the top.
    void finish();

private:
    QWidget* content_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
};

namespace SettingsForm {

// A caption-sized label in the secondary colour.
ToneLabel* caption(const QString& text, QWidget* parent);

// The head of a sheet: its symbol in the accent colour beside a semibold title and a secondary line.
struct SheetHeader {
    std::string symbol;
    int symbolSide;
    QString title;
    double titleScale;
    QString subtitle;
    double subtitleScale;
};
QHBoxLayout* sheetHeader(const SheetHeader& header, QWidget* sheet);

} // namespace SettingsForm

} // namespace Kelvary
