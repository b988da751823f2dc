#pragma once

// The desktop's light or dark preference, as the application sees it: a current value that is always
// decided, and a signal whenever the desktop reports its preference again (the value may be unchanged).

#include <QObject>

namespace Kelvary {

enum class ColorScheme { light, dark };

class SystemAppearance : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SystemAppearance() override = default;

    virtual ColorScheme colorScheme() const = 0;

signals:
    void colorSchemeReported();
};

} // namespace Kelvary
