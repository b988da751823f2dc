#pragma once

// A system symbol drawn in one colour, alone or centred on a rounded tile of a palette colour: the icons of
// the SFTP window's headers, cards and sheets. Colours are resolved each time it paints.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"

namespace Kelvary {

class SFTPSymbolTile : public QWidget {
    Q_OBJECT
public:
    // The tint by the palette the tile draws with.
    using Tint = std::function<QColor(const QWidget&)>;

    // `frame` is the tile's fixed size; without `fill` only the symbol is drawn.
    SFTPSymbolTile(QString symbol, int symbolSize, int frame, Tint tint,
                   const AppThemeColor* fill = nullptr, int radius = 0, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    void setSymbol(QString symbol);

    static Tint accent();
    static Tint secondary();
    static Tint fixed(QColor colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int symbolSize_;
    Tint tint_;
    const AppThemeColor* fill_;
    int radius_;
};

} // namespace Kelvary
