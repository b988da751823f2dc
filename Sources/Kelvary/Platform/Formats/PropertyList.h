#pragma once

// Reads an XML property list (the format of Apple's plist files, which configuration resources keep) into Qt
// values: dict → QVariantMap, array → QVariantList, string → QString, integer → qlonglong, real → double,
// true/false → bool, date → QDateTime (UTC), data → QByteArray. Binary property lists are not read. Nothing
// outside the document is loaded: no external entity, no DTD from the network.

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace Kelvary::PropertyList {

// The root value, or nothing when the bytes are not one well-formed XML property list.
std::optional<QVariant> parse(const QByteArray& bytes);

} // namespace Kelvary::PropertyList
