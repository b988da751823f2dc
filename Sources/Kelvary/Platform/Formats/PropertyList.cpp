/*
 * Walks an XML property list with a pull reader and builds nested Qt values. parse checks the
 * plist wrapper and calls readValue for the root; readValue picks by element name and calls
 * readDictionary or readArray, which call it again for their contents. They share one reader and
 * rely on its position: each read function begins on a start element and, on success, leaves the
 * reader on the matching end element. A failure passes up as an empty optional, so no partial tree
 * is returned.
 */
#include "Kelvary/Platform/Formats/PropertyList.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <cmath>

namespace Kelvary::PropertyList {

namespace {

// Deep enough for any configuration; a deeper document is refused rather than walked recursively.
constexpr int maximumDepth = 64;

std::optional<QVariant> readValue(QXmlStreamReader& reader, int depth);

// Moves to the next start or end element, skipping white space and comments; nothing on any other content.
bool nextElement(QXmlStreamReader& reader)
{
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement) return true;
        if (token == QXmlStreamReader::Characters && reader.isWhitespace()) continue;
        if (token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction ||
            token == QXmlStreamReader::StartDocument || token == QXmlStreamReader::DTD) {
            continue;
        }
        return false;
    }
    return false;
}

std::optional<QString> readText(QXmlStreamReader& reader)
{
    // A child element counts as an error here, while an empty element gives an empty string.
    const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (reader.hasError()) return std::nullopt;
    return text;
}

std::optional<QVariant> readDictionary(QXmlStreamReader& reader, int depth)
{
    QVariantMap map;
    while (nextElement(reader)) {
        // Nested elements are consumed up to their own end, so an end element at this point closes
        // the dict itself.
        if (reader.isEndElement()) return QVariant(map);
        if (reader.name() != u"key") return std::nullopt;
        auto key = readText(reader);
        // A key followed directly by the closing tag has no value and is refused.
        if (!key || !nextElement(reader) || !reader.isStartElement()) return std::nullopt;
        auto value = readValue(reader, depth + 1);
        if (!value) return std::nullopt;
        // A repeated key replaces the earlier value, and QVariantMap orders by key, not by
        // document position.
        map.insert(*key, *value);
    }
    return std::nullopt;
}

std::optional<QVariant> readArray(QXmlStreamReader& reader, int depth)
{
    QVariantList list;
    while (nextElement(reader)) {
        if (reader.isEndElement()) return QVariant(list);
        auto value = readValue(reader, depth + 1);
        if (!value) return std::nullopt;
        list.append(*value);
    }
    return std::nullopt;
}

std::optional<QVariant> readEmpty(QXmlStreamReader& reader, QVariant value)
{
    // The reader reports a self-closing element as a start and an end, so the end must be consumed
    // here; text or elements in between are refused.
    if (!nextElement(reader) || !reader.isEndElement()) return std::nullopt;
    return value;
}

// At a start element: the value it holds, with the reader left on its end element.
std::optional<QVariant> readValue(QXmlStreamReader& reader, int depth)
{
    // The root has depth 0, so values up to 64 levels below it are read and the 65th level is
    // refused.
    if (depth > maximumDepth) return std::nullopt;
    const auto name = reader.name();
    if (name == u"dict") return readDictionary(reader, depth);
    if (name == u"array") return readArray(reader, depth);
    if (name == u"true") return readEmpty(reader, true);
    if (name == u"false") return readEmpty(reader, false);
    if (name == u"string") {
        auto text = readText(reader);
        if (!text) return std::nullopt;
        return QVariant(*text);
    }
    if (name == u"integer") {
        auto text = readText(reader);
        bool ok = false;
        // With no text, ok stays false, so the 0 isn't returned. Base 10 refuses a 0x prefix, and
        // a number beyond 64 bits fails rather than wraps.
        const qlonglong number = text ? text->trimmed().toLongLong(&ok, 10) : 0;
        if (!ok) return std::nullopt;
        return QVariant(number);
    }
    if (name == u"real") {
        auto text = readText(reader);
        bool ok = false;
        const double number = text ? text->trimmed().toDouble(&ok) : 0;
        if (!ok) return std::nullopt;
        return QVariant(number);
    }
    if (name == u"date") {
        auto text = readText(reader);
        if (!text) return std::nullopt;
        const QDateTime date = QDateTime::fromString(text->trimmed(), Qt::ISODate);
        if (!date.isValid()) return std::nullopt;
        return QVariant(date.toUTC());
    }
    if (name == u"data") {
        auto text = readText(reader);
        if (!text) return std::nullopt;
        QString compact = *text;
        // Base64 in property lists is commonly wrapped and indented, and the strict decoding below
        // would stop at white space.
        compact.remove(QRegularExpression(QStringLiteral("\\s")));
        const auto decoded = QByteArray::fromBase64Encoding(compact.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        return QVariant(*decoded);
    }
    return std::nullopt;
}

} // namespace

std::optional<QVariant> parse(const QByteArray& bytes)
{
    if (bytes.startsWith("bplist")) return std::nullopt;
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    if (!nextElement(reader) || !reader.isStartElement() || reader.name() != u"plist") return std::nullopt;
    // An empty plist reaches its end element here and is refused.
    if (!nextElement(reader) || !reader.isStartElement()) return std::nullopt;
    auto root = readValue(reader, 0);
    if (!root) return std::nullopt;
    if (!nextElement(reader) || !reader.isEndElement() || reader.name() != u"plist") return std::nullopt;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::EndDocument) break;
        if (token == QXmlStreamReader::Characters && reader.isWhitespace()) continue;
        if (token == QXmlStreamReader::Comment) continue;
        return std::nullopt;
    }
    // atEnd() is also true after an error, so ending the loop doesn't prove that the document was
    // complete.
    if (reader.hasError()) return std::nullopt;
    return root;
}

} // namespace Kelvary::PropertyList
