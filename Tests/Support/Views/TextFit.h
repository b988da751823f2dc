#pragma once

// The view tests' check that a label's text is not cut where its space allows it whole: given the text a
// label holds, what it draws, its font and the room it has (its own width, plus what it could still take),
// the text must be drawn whole when it fits that room. Header only, like the other view helpers.
//
//     EXPECT_TRUE(TestSupport::textFitsItsSpace("tab title", full, shown, label->font(),
//                                               label->width() + WorkspaceTab::maximumWidth - tab->width()));

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QString>

#include <cmath>

#include <gtest/gtest.h>

namespace TestSupport {

// For its life, the application's font is laid out as desktops lay it out (fontconfig's slight hinting): with
// the fractional advances that full hinting, the test fonts' default, rounds away. A text cut by a width
// rounded down shows only then.
class DesktopTextMetrics {
public:
    DesktopTextMetrics() : saved_(QApplication::font())
    {
        QFont font = saved_;
        font.setHintingPreference(QFont::PreferVerticalHinting);
        QApplication::setFont(font);
    }
    ~DesktopTextMetrics() { QApplication::setFont(saved_); }
    DesktopTextMetrics(const DesktopTextMetrics&) = delete;
    DesktopTextMetrics& operator=(const DesktopTextMetrics&) = delete;

private:
    QFont saved_;
};

// The width `text` takes in `font`, rounded up to whole pixels.
inline int textWidth(const QFont& font, const QString& text)
{
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// Fails when `shown` is a cut form of `full` although `full` fits in `room` pixels, and when `full` is drawn
// whole in less room than it needs (so its end is clipped).
inline ::testing::AssertionResult textFitsItsSpace(const std::string& name, const QString& full, const QString& shown,
                                                   const QFont& font, int room)
{
    const int needed = textWidth(font, full);
    if (shown == full && needed > room) {
        return ::testing::AssertionFailure() << name << ": \"" << full.toStdString() << "\" needs " << needed
                                             << " px and is drawn whole in " << room;
    }
    if (shown != full && needed <= room) {
        return ::testing::AssertionFailure() << name << " shows \"" << shown.toStdString() << "\" of \""
                                             << full.toStdString() << "\", which needs " << needed << " of its "
                                             << room << " px";
    }
    return ::testing::AssertionSuccess();
}

} // namespace TestSupport
