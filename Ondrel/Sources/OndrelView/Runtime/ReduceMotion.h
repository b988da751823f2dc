#pragma once

// Whether the user asked for less motion on screen. The desktop offers no such setting to Qt programs, so it
// is the application's own (off until the application turns it on); terminal views follow its changes and
// show blinking text steadily while it is on. GUI thread only.

#include <QObject>

namespace Ondrel {

class ReduceMotion : public QObject {
    Q_OBJECT

public:
    static ReduceMotion& shared();

    bool enabled() const { return enabled_; }
    // Notifies only when the value changes.
    void setEnabled(bool enabled);

Q_SIGNALS:
    void changed(bool enabled);

private:
    bool enabled_ = false;
};

}  // namespace Ondrel
