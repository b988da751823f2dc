#include "Kelvary/Views/SystemSymbol.h"

#include <QIcon>
#include <QPainter>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <array>
#include <utility>

namespace Kelvary::SystemSymbol {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> symbolTable = {{
    {"key.horizontal", "dialog-password-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"exclamationmark.shield.fill", "security-low-symbolic"},
}};

// A platform without a theme of its own (offscreen, a bare window manager) neither names one nor looks in
// the system's icon folders; Qt then finds no themed icon at all.
void prepareIconTheme()
{
    static const bool prepared = [] {
        const QString adwaita = QStringLiteral("Adwaita");
        if (QIcon::themeName().isEmpty()) {
            QStringList paths = QIcon::themeSearchPaths();
            for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                                   QStringLiteral("icons"),
                                                                   QStandardPaths::LocateDirectory)) {
                if (!paths.contains(folder)) paths.append(folder);
            }
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(adwaita);
        }
        if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(adwaita);
        return true;
    }();
    (void)prepared;
}

QIcon themeIcon(std::string_view iconName)
{
    prepareIconTheme();
    return QIcon::fromTheme(QString::fromLatin1(iconName.data(), static_cast<qsizetype>(iconName.size())));
}

} // namespace

std::optional<std::string_view> themeIconName(std::string_view symbolName)
{
    for (const auto& [symbol, icon] : symbolTable) {
        if (symbol == symbolName) return icon;
    }
    return std::nullopt;
}

QPixmap pixmap(std::string_view symbolName, const QColor& colour, int size, qreal devicePixelRatio)
{
    const auto iconName = themeIconName(symbolName);
    if (!iconName) return {};
    const QIcon icon = themeIcon(*iconName);
    if (icon.isNull()) return {};
    QPixmap drawn = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (drawn.isNull()) return {};
    // Symbolic icons are drawn in one grey; only their shape is kept.
    QPainter painter(&drawn);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), drawn.deviceIndependentSize().toSize()), colour);
    return drawn;
}

} // namespace Kelvary::SystemSymbol
