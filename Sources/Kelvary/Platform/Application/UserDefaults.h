#pragma once

// The user's small preferences (switches, sort orders, last-success times) under fixed key names, stored
// through QSettings in a JSON file that keeps each value's type. Every read is typed: a value stored with
// another type reads as absent instead of being converted.

#include <QByteArray>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "Kelvary/Platform/Formats/Date.h"

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(Kelvary::Date)

namespace Kelvary {

class UserDefaults {
public:
    // Preferences kept in the given file (created on the first write, with its folder).
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's preferences: <user config folder>/Kelvary/user-defaults.json.
    static UserDefaults& standard();
    static QString standardFilePath();

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;
    // A point in time, kept as a type of its own: a number stored under the key does not read as a date.
    std::optional<Date> dateValue(const QString& key) const;
    bool contains(const QString& key) const;

    // Each change is written to the file at once; false when that failed.
    bool set(const QString& key, bool value);
    bool set(const QString& key, qint64 value);
    bool set(const QString& key, int value) { return set(key, static_cast<qint64>(value)); }
    bool set(const QString& key, double value);
    bool set(const QString& key, const QString& value);
    bool set(const QString& key, const char* value) { return set(key, QString::fromUtf8(value)); }
    bool set(const QString& key, const QByteArray& value);
    bool set(const QString& key, const QStringList& value);
    bool set(const QString& key, Date value);
    bool remove(const QString& key);

    QString filePath() const;

private:
    bool store(const QString& key, const QVariant& value);
    std::optional<QVariant> stored(const QString& key) const;

    mutable QMutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace Kelvary
