#pragma once

// The small borderless button that shows an ssh connection's negotiated key-exchange protection: the status
// symbol and its title, or the symbol alone where the title does not fit, with the title as tooltip and
// accessible name. A click opens a popover under it that explains the status and tells whether the local
// ssh supports post-quantum key exchange, as the capability service answers each time it opens.

#include "Kelvary/Services/SSH/SSHClientCapabilities.h"
#include "Kelvary/Services/SSH/SSHNegotiatedProtection.h"

#include <QAbstractButton>
#include <QFrame>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;

namespace Kelvary {

class SSHProtectionDetailsPopover;

class SSHProtectionBadge : public QAbstractButton {
    Q_OBJECT

public:
    using Status = SSHNegotiatedProtection::Status;
    // Asks what the local ssh supports; the future may finish on any thread.
    using CapabilityQuery = std::function<QFuture<SSHCapabilityQueryResult>()>;

    static QString title(Status status);
    // The symbol's name, which is also its file in the resources (":/symbols/<name>.svg").
    static QString symbolName(Status status);
    // Whether the status is shown in green rather than in the secondary text colour.
    static bool isHighlighted(Status status);

    explicit SSHProtectionBadge(QWidget* parent = nullptr);
    ~SSHProtectionBadge() override;

    const SSHNegotiatedProtection& value() const { return value_; }
    void setValue(const SSHNegotiatedProtection& value);
    bool required() const { return required_; }
    void setRequired(bool required);

    // Replaces the capability service's unforced query (for tests).
    void setCapabilityQuery(CapabilityQuery query);

    bool showingDetails() const { return showingDetails_; }
    void setShowingDetails(bool showing);
    // The last answer of the capability query, none before the first one arrived.
    const std::optional<SSHCapabilityQueryResult>& capability() const { return capability_; }
    // Whether the title is drawn beside the symbol at the current width.
    bool showsTitle() const;
    // The colour the symbol and title are drawn in.
    QColor foregroundColour() const;
    SSHProtectionDetailsPopover* popover() const { return popover_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void showingDetailsChanged(bool showing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont captionFont() const;
    int symbolSize() const;
    void refreshLabel();
    void queryCapability();
    void popoverClosed();

    SSHNegotiatedProtection value_;
    bool required_ = false;
    bool showingDetails_ = false;
    std::optional<SSHCapabilityQueryResult> capability_;
    CapabilityQuery query_;
    // Counts openings and closings, so that an answer for a popover that has closed since is dropped.
    std::uint64_t queryGeneration_ = 0;
    SSHProtectionDetailsPopover* popover_ = nullptr;
};

// The popover's content: a window of its own that closes on any click outside it.
class SSHProtectionDetailsPopover : public QFrame {
    Q_OBJECT

public:
    static constexpr int contentWidth = 310;

    explicit SSHProtectionDetailsPopover(QWidget* parent);

    void present(const SSHNegotiatedProtection& value, bool required,
                 const std::optional<SSHCapabilityQueryResult>& capability);

    QString titleText() const;
    // Empty while no algorithm is known.
    QString algorithmText() const;
    bool showsAlgorithm() const;
    QString requirementText() const;
    QString capabilityText() const;
    // Empty unless the capability answer carries a version.
    QString versionText() const;

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* title_ = nullptr;
    QLabel* algorithm_ = nullptr;
    QLabel* requirement_ = nullptr;
    QLabel* capability_ = nullptr;
    QLabel* version_ = nullptr;
};

} // namespace Kelvary
