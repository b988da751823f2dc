#pragma once

// Where a copied secret goes: the desktop's clipboard (never the PRIMARY selection), written as one item with
// the text, the password managers' "secret" hint and our owner marker. Ownership is told from a change count
// and the marker alone; the secret is never read back, and another client's data is never fetched.

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary {

class SensitivePasteboard {
public:
    virtual ~SensitivePasteboard() = default;
    virtual std::int64_t changeCount() const = 0;
    // The text stored under the owner type, none when absent.
    virtual std::optional<std::string> ownerMarker() const = 0;
    virtual void clearContents() = 0;
    // Writes the secret and the marker as one item; true on success.
    virtual bool write(std::string_view secret, std::string_view marker) = 0;
};

// The Clipboard mode of the application's QClipboard; needs a QGuiApplication.
class SystemSensitivePasteboard final : public QObject, public SensitivePasteboard {
    Q_OBJECT
public:
    static constexpr const char* ownerType = "tw.local.Kelvary.credential-owner";
    static constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";

    explicit SystemSensitivePasteboard(QObject* parent = nullptr);

    std::int64_t changeCount() const override { return changeCount_; }
    std::optional<std::string> ownerMarker() const override;
    void clearContents() override;
    bool write(std::string_view secret, std::string_view marker) override;

private:
    // Counts what Qt reports for the Clipboard mode: our own writes and another client taking it over.
    std::int64_t changeCount_ = 0;
};

} // namespace Kelvary
