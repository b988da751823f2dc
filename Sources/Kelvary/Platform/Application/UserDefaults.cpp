/*
 * Keeps typed settings in a JSON file through a QSettings object with a custom format. The set
 * overloads wrap their value in a QVariant and go through store, which writes to disk at once; the
 * typed getters go through stored and give nothing when the type differs. QSettings calls the read
 * and write callbacks, which use decode and encode for the single values, so a type added to one
 * must be added to the other. One mutex serializes the calls that read, write or remove values.
 */
#include "Kelvary/Platform/Application/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStandardPaths>

#include <limits>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

namespace {

// Byte strings are written as {"data": "<Base64>"} so that they cannot be mistaken for text, and dates as
// {"date": <seconds since 1970>} so that they cannot be mistaken for numbers.
constexpr const char* dataMember = "data";
constexpr const char* dateMember = "date";

// The type's identifier is assigned at run time, so it cannot be a case label in encode and is
// compared here instead.
bool isDate(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<Date>();
}

std::optional<nlohmann::json> encode(const QVariant& value)
{
    if (isDate(value)) return nlohmann::json{{dateMember, value.value<Date>().timeIntervalSince1970}};
    switch (value.typeId()) {
    case QMetaType::Bool: return nlohmann::json(value.toBool());
    // A 32-bit unsigned value fits the signed 64-bit type, so it shares this path; only the 64-bit
    // unsigned type needs its own.
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt: return nlohmann::json(value.toLongLong());
    case QMetaType::ULongLong: return nlohmann::json(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: return nlohmann::json(value.toDouble());
    case QMetaType::QString: return nlohmann::json(value.toString().toStdString());
    case QMetaType::QByteArray: {
        QByteArray bytes = value.toByteArray();
        ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
        return nlohmann::json{{dataMember, Base64::encode(view)}};
    }
    case QMetaType::QStringList: {
        nlohmann::json list = nlohmann::json::array();
        for (const QString& element : value.toStringList()) list.push_back(element.toStdString());
        return list;
    }
    default: return std::nullopt;
    }
}

std::optional<QVariant> decode(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::boolean: return QVariant(value.get<bool>());
    case nlohmann::json::value_t::number_integer: return QVariant(static_cast<qint64>(value.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned: {
        auto number = value.get<std::uint64_t>();
        // The parser reports non-negative integers as unsigned, so a stored 5 arrives here. It is
        // turned back into a qint64 because integerValue accepts that type; only numbers above
        // 9223372036854775807 stay unsigned, and integerValue gives nothing for those.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return QVariant(static_cast<qint64>(number));
        }
        return QVariant(static_cast<qulonglong>(number));
    }
    case nlohmann::json::value_t::number_float: return QVariant(value.get<double>());
    case nlohmann::json::value_t::string: return QVariant(QString::fromStdString(value.get<std::string>()));
    case nlohmann::json::value_t::array: {
        QStringList list;
        for (const auto& element : value) {
            // One element that is not text rejects the whole list, so no caller sees a shortened
            // one; an empty array gives an empty list.
            if (!element.is_string()) return std::nullopt;
            list.append(QString::fromStdString(element.get<std::string>()));
        }
        return QVariant(list);
    }
    case nlohmann::json::value_t::object: {
        if (value.size() == 1 && value.contains(dateMember)) {
            const auto& seconds = value[dateMember];
            // Whole seconds may be written as an integer, so every number kind is accepted, not
            // just floating point.
            if (!seconds.is_number()) return std::nullopt;
            return QVariant::fromValue(Date::fromTimeIntervalSince1970(seconds.get<double>()));
        }
        if (value.size() != 1 || !value.contains(dataMember) || !value[dataMember].is_string()) return std::nullopt;
        auto bytes = Base64::decode(value[dataMember].get<std::string>());
        if (!bytes) return std::nullopt;
        return QVariant(QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
    }
    default: return std::nullopt;
    }
}

bool readJsonSettings(QIODevice& device, QSettings::SettingsMap& map)
{
    QByteArray bytes = device.readAll();
    // A new or blank file counts as an empty set of settings, not as a parse failure.
    if (bytes.trimmed().isEmpty()) return true;
    auto document = Json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!document || !document->is_object()) return false;
    for (auto it = document->begin(); it != document->end(); ++it) {
        // A value this version cannot read is left out rather than failing the whole file.
        if (auto value = decode(it.value())) {
            map.insert(QString::fromStdString(it.key()), *value);
        }
    }
    return true;
}

bool writeJsonSettings(QIODevice& device, const QSettings::SettingsMap& map)
{
    nlohmann::json document = nlohmann::json::object();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        auto value = encode(it.value());
        // A value of a type encode does not know is left out of the file, and the write can still
        // succeed.
        if (!value) continue;
        document[it.key().toStdString()] = *value;
    }
    auto text = Json::pretty(document);
    if (!text) return false;
    text->push_back('\n');
    return device.write(text->data(), static_cast<qint64>(text->size())) == static_cast<qint64>(text->size());
}

// QSettings rewrites a file it failed to parse with only the values set since, losing the rest. A file that
// does not read is therefore moved aside first, where the user can still recover it.
void setAsideIfUnreadable(const QString& filePath)
{
    QFile file(filePath);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    QByteArray bytes = file.readAll();
    file.close();
    // The checks mirror readJsonSettings: blank content and a JSON object are accepted there, so
    // the file stays; other content is moved. The two must stay in step, or QSettings could reject
    // a file that was not set aside.
    if (bytes.trimmed().isEmpty()) return;
    auto document = Json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (document && document->is_object()) return;
    // The random suffix gives each set-aside file its own name, so an earlier one does not block
    // the rename.
    QString aside = filePath + QStringLiteral(".unreadable-") + QString::fromStdString(UUID::random().uuidString());
    QFile::rename(filePath, aside);
}

QSettings::Format jsonFormat()
{
    // Registered once per process, since each registration takes one of the few custom format
    // slots Qt offers.
    static const QSettings::Format format = QSettings::registerFormat("json", readJsonSettings, writeJsonSettings);
    return format;
}

} // namespace

UserDefaults::UserDefaults(const QString& filePath)
{
    // Must come first: QSettings reads the file when it is constructed.
    setAsideIfUnreadable(filePath);
    settings_ = std::make_unique<QSettings>(filePath, jsonFormat());
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Kelvary/user-defaults.json");
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(standardFilePath());
    return defaults;
}

QString UserDefaults::filePath() const
{
    return settings_->fileName();
}

std::optional<QVariant> UserDefaults::stored(const QString& key) const
{
    QMutexLocker lock(&mutex_);
    QVariant value = settings_->value(key);
    if (!value.isValid()) return std::nullopt;
    return value;
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    auto value = stored(key);
    if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
    return value->toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const
{
    auto value = stored(key);
    if (!value) return std::nullopt;
    // No conversion takes place: a Boolean, a fractional number or an unsigned value beyond the
    // signed range gives nothing rather than a rounded or wrapped result.
    switch (value->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong: return value->toLongLong();
    default: return std::nullopt;
    }
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    auto value = stored(key);
    // A stored integer gives nothing here; a caller that may have written either kind must ask
    // integerValue too.
    if (!value || (value->typeId() != QMetaType::Double && value->typeId() != QMetaType::Float)) return std::nullopt;
    return value->toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    auto value = stored(key);
    if (!value || value->typeId() != QMetaType::QString) return std::nullopt;
    return value->toString();
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const
{
    auto value = stored(key);
    if (!value || value->typeId() != QMetaType::QByteArray) return std::nullopt;
    return value->toByteArray();
}

std::optional<QStringList> UserDefaults::stringListValue(const QString& key) const
{
    auto value = stored(key);
    if (!value || value->typeId() != QMetaType::QStringList) return std::nullopt;
    return value->toStringList();
}

std::optional<Date> UserDefaults::dateValue(const QString& key) const
{
    auto value = stored(key);
    if (!value || !isDate(*value)) return std::nullopt;
    return value->value<Date>();
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&mutex_);
    return settings_->contains(key);
}

bool UserDefaults::store(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&mutex_);
    QFileInfo file(settings_->fileName());
    QDir().mkpath(file.absolutePath());
    settings_->setValue(key, value);
    // Forces the write now, so the status below tells whether this value reached the file instead
    // of leaving it to a later event-loop pass.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

bool UserDefaults::set(const QString& key, bool value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString& key, qint64 value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString& key, double value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString& key, const QString& value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString& key, const QByteArray& value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString& key, const QStringList& value)
{
    return store(key, QVariant(value));
}

bool UserDefaults::set(const QString& key, Date value)
{
    // Date is not a built-in Qt type, so it goes in through fromValue, which gives it the type
    // identifier that isDate looks for.
    return store(key, QVariant::fromValue(value));
}

bool UserDefaults::remove(const QString& key)
{
    QMutexLocker lock(&mutex_);
    // QSettings treats a slash as a group separator: removing "a" also removes "a/b". Removing an
    // absent key changes nothing and still succeeds when the sync does.
    settings_->remove(key);
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

} // namespace Kelvary
