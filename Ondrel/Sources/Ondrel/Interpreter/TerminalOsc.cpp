// Operating-system commands that change colours, record the shell's location, open hyperlinks, report
// progress, reach the clipboard and notifications, and hand inline images to the host. Every payload
// comes from the program in the terminal and is treated as untrusted: malformed data is dropped silently.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "Ondrel/Parser/Base64.h"
#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

using ByteSpan = std::span<const uint8_t>;

// Parses the payloads of operating-system commands and applies them to the terminal or passes them
// to the delegate. The helpers work on spans into the payload without copying, so their results
// must not outlive it. A handler typically checks the encoding, splits at semicolons, validates
// the values, updates the terminal's own state and then notifies the delegate. Queries are
// answered through sendResponse instead. A hyperlink is only recorded here, and the print path
// turns it into an atom when it is needed.
bool isAscii(ByteSpan data) {
    for (uint8_t b : data)
        if (b >= 0x80) return false;
    return true;
}

// Strict check: the lead byte sets the number of continuation bytes, and the decoded value is then
// tested for overlong forms, surrogates and the upper limit. 0xC0 0xAF decodes to 0x2F, below the
// two-byte minimum 0x80, and fails. Empty input passes.
bool isValidUtf8(ByteSpan data) {
    size_t i = 0;
    while (i < data.size()) {
        uint8_t b = data[i];
        size_t n = 0;
        uint32_t cp = 0;
        if (b < 0x80) { ++i; continue; }
        if ((b & 0xE0) == 0xC0) { n = 1; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { n = 2; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { n = 3; cp = b & 0x07; }
        else return false;
        for (size_t k = 1; k <= n; ++k) {
            // The bounds test comes first, so a sequence cut off by the end of the data fails
            // without reading past it.
            if (i + k >= data.size() || (data[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (data[i + k] & 0x3F);
        }
        static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::optional<std::string> utf8Text(ByteSpan data) {
    if (!isValidUtf8(data)) return std::nullopt;
    return std::string(data.begin(), data.end());
}

std::string_view view(ByteSpan data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

// Splits at every ";"; empty fields are kept or dropped as asked.
std::vector<ByteSpan> splitFields(ByteSpan data, bool keepEmpty) {
    std::vector<ByteSpan> fields;
    size_t start = 0;
    // Runs one step past the last byte so that the final field is closed too. "a;;b" gives three
    // fields with empties kept and two without; empty input gives one empty field or none.
    for (size_t i = 0; i <= data.size(); ++i) {
        if (i < data.size() && data[i] != ';') continue;
        if (keepEmpty || i > start) fields.push_back(data.subspan(start, i - start));
        start = i + 1;
    }
    return fields;
}

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> parseSignedInteger(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus sign, so the plus is removed by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to reach the end rejects "12a"; overflow is reported through ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Accepts a well-formed file URL (file://host/path, host possibly empty), with no control characters,
// spaces or broken percent escapes. Anything else would give the host a "directory" that it could only
// misread.
bool isValidFileUrl(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
    auto rest = text.substr(scheme.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    auto host = rest.substr(0, slash);
    for (char c : host) {
        auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || u >= 0x80))
            return false;
    }
    auto path = rest.substr(slash);
    for (size_t i = 0; i < path.size(); ++i) {
        auto u = static_cast<unsigned char>(path[i]);
        if (u <= 0x20 || u == 0x7F) return false;
        if (path[i] == '#') return false;
        if (path[i] != '%') continue;
        // Both digits must lie inside the path, so one that ends in "%2" is refused before any
        // read past its end.
        if (i + 2 >= path.size() || !isHexDigit(path[i + 1]) || !isHexDigit(path[i + 2])) return false;
        // An escaped NUL would cut the path short wherever it is decoded.
        if (path[i + 1] == '0' && path[i + 2] == '0') return false;
        i += 2;
    }
    return true;
}

// The encoding is checked before the URL, because isValidFileUrl lets bytes from 0x80 up through
// without looking at them as UTF-8. The text comes back exactly as received, with its escapes
// still in place.
std::optional<std::string> locationText(ByteSpan data) {
    auto text = utf8Text(data);
    if (!text || !isValidFileUrl(*text)) return std::nullopt;
    return text;
}

} // namespace

std::optional<TinyAtom> Terminal::makePayload(std::any value) {
    return internPayload(value);
}

// ---------------------------------------------------------------------------------------------------------
// Palette: OSC 4 and OSC 104

void Terminal::oscChangeOrQueryColorIndex(ByteSpan data) {
    size_t pos = 0;
    while (pos < data.size()) {
        size_t semi = pos;
        while (semi < data.size() && data[semi] != ';') ++semi;
        if (semi >= data.size()) return;
        auto index = EscapeSequenceParser::parseDecimal(data.subspan(pos, semi - pos));
        if (!index || *index > 255 || *index >= int64_t(ansiColors.size())) return;
        size_t spec = semi + 1;
        if (spec < data.size() && data[spec] == '?') {
            sendResponse(cc.osc(), "4;", std::to_string(*index), ";", ansiColors[size_t(*index)]->formatAsXcolor(),
                         cc.st());
            pos = spec + 1;
            if (pos < data.size() && data[pos] == ';') ++pos;
            continue;
        }
        size_t end = spec;
        while (end < data.size() && data[end] != ';') ++end;
        // An unreadable colour skips only its own pair, since pos moves on either way.
        if (auto color = Color::parseColor(data.subspan(spec, end - spec))) {
            // A new object replaces the pointer instead of changing the old colour in place. After
            // a reset the entry is shared with defaultAnsiColors, so writing through it would
            // alter the defaults as well.
            ansiColors[size_t(*index)] = std::make_shared<Color>(*color);
            withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, *index); });
        }
        pos = end + 1;
    }
}

void Terminal::resetAllColors() {
    ansiColors = defaultAnsiColors;
    // No index means that the whole palette changed.
    withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, std::nullopt); });
}

void Terminal::resetColor(int64_t index) {
    // The index comes from the program's text, so it is checked against both tables before either
    // is used.
    if (index < 0 || index >= int64_t(ansiColors.size()) || index >= int64_t(defaultAnsiColors.size())) return;
    ansiColors[size_t(index)] = defaultAnsiColors[size_t(index)];
    withDelegate([&](TerminalDelegate& d) { d.colorChanged(*this, index); });
}

void Terminal::oscResetColor(ByteSpan data) {
    if (data.empty()) {
        resetAllColors();
        return;
    }
    if (!isAscii(data)) return;
    for (auto field : splitFields(data, false)) resetColor(parseSignedInteger(view(field)).value_or(0));
}

// ---------------------------------------------------------------------------------------------------------
// Default colours: OSC 10, 11, 12

void Terminal::oscSetColors(ByteSpan data, int64_t first) {
    // Dropping empty fields is what makes field.front() below valid.
    auto fields = splitFields(data, false);
    if (fields.empty()) return;
    HostColors current{foregroundColor(), backgroundColor()};
    // The host may display other colours than the terminal has stored, so its answer takes
    // precedence for queries. The stored pair serves when there is no delegate.
    if (auto delegate = tdel.lock()) current = delegate->getColors(*this);
    int64_t startAt = first - 10;
    for (size_t i = 0; i < fields.size(); ++i) {
        int64_t slot = startAt + int64_t(i);
        if (slot > 2) break;
        auto field = fields[i];
        if (field.front() == '?') {
            // The cursor colour is optional; while it is unset, a query gets the foreground
            // colour.
            Color color = slot == 0 ? current.foreground
                        : slot == 1 ? current.background
                                    : cursorColor().value_or(current.foreground);
            sendResponse(cc.osc(), std::to_string(10 + slot), ";", color.formatAsXcolor(), cc.st());
            continue;
        }
        auto color = Color::parseColor(field);
        // A colour that cannot be parsed still uses up its slot, so the fields after it keep their
        // meaning.
        if (!color) continue;
        if (slot == 0) {
            setForegroundColor(*color);
            withDelegate([&](TerminalDelegate& d) { d.setForegroundColor(*this, *color); });
        } else if (slot == 1) {
            setBackgroundColor(*color);
            withDelegate([&](TerminalDelegate& d) { d.setBackgroundColor(*this, *color); });
        } else {
            setCursorColor(*color);
            withDelegate([&](TerminalDelegate& d) { d.setCursorColor(*this, *color); });
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Shell location: OSC 6 and OSC 7

void Terminal::oscSetCurrentDirectory(ByteSpan data) {
    auto delegate = tdel.lock();
    // The delegate must vouch for the process before the payload is even parsed; without a
    // delegate the location is left unchanged.
    if (!delegate || !delegate->isProcessTrusted(*this)) return;
    auto text = locationText(data);
    if (!text) return;
    // Stored before the notification, which carries no path of its own, so the delegate has to
    // read it from the terminal.
    hostCurrentDirectory = std::move(*text);
    delegate->hostCurrentDirectoryUpdated(*this);
}

void Terminal::oscSetCurrentDocument(ByteSpan data) {
    auto delegate = tdel.lock();
    if (!delegate || !delegate->isProcessTrusted(*this)) return;
    auto text = locationText(data);
    if (!text) return;
    hostCurrentDocument = std::move(*text);
    delegate->hostCurrentDocumentUpdated(*this);
}

// ---------------------------------------------------------------------------------------------------------
// Hyperlinks: OSC 8

void Terminal::oscHyperlink(ByteSpan data) {
    // A lone ";" has neither parameters nor address and closes the link.
    if (data.size() == 1 && data[0] == ';') {
        activeHyperlink.reset();
        return;
    }
    // The text is kept whole, parameters included. Interning waits for resolveActiveHyperlink, so
    // a link that is opened and closed without being used takes up no atom.
    activeHyperlink = HyperlinkPending{isAscii(data) ? std::string(view(data)) : std::string()};
}

// ---------------------------------------------------------------------------------------------------------
// Progress: OSC 9 ; 4

std::optional<ProgressReport> Terminal::parseProgressReport(ByteSpan data) {
    if (!isAscii(data)) return std::nullopt;
    auto fields = splitFields(data, true);
    if (fields.size() < 2 || view(fields[0]) != "4") return std::nullopt;
    auto stateField = view(fields[1]);
    // This range test is what permits the unchecked dereference on the next line.
    if (stateField.size() != 1 || stateField[0] < '0' || stateField[0] > '4') return std::nullopt;
    auto state = *progressReportStateFromRawValue(stateField[0] - '0');
    ProgressReport report;
    report.state = state;
    if (fields.size() >= 3 && !fields[2].empty()) {
        auto number = parseSignedInteger(view(fields[2]));
        if (!number) return std::nullopt;
        // Values are clamped instead of refused, so 150 becomes 100. For the remove state the
        // number must still parse, but it is then left out of the report.
        if (state != ProgressReportState::remove) report.progress = uint8_t(std::clamp<int64_t>(*number, 0, 100));
        return report;
    }
    // Only the set state gets a default of 0; for the others, missing progress stays unset.
    if (state == ProgressReportState::set) report.progress = 0;
    return report;
}

void Terminal::oscProgressReport(ByteSpan data) {
    auto report = parseProgressReport(data);
    if (!report) {
        // Other uses of command 9 also end up here, so a payload that is no progress report goes
        // on to the fallback handler.
        oscHandlerFallback(9);
        return;
    }
    withDelegate([&](TerminalDelegate& d) { d.progressReport(*this, *report); });
}

// ---------------------------------------------------------------------------------------------------------
// Clipboard: OSC 52

void Terminal::oscClipboard(ByteSpan data) {
    size_t semi = 0;
    while (semi < data.size() && data[semi] != ';') ++semi;
    if (semi >= data.size()) return;
    auto selectionBytes = data.subspan(0, semi);
    std::string selection = selectionBytes.empty() || !isAscii(selectionBytes) ? "c" : std::string(view(selectionBytes));
    auto payload = data.subspan(semi + 1);
    if (payload.size() == 1 && payload[0] == '?') {
        auto delegate = tdel.lock();
        if (!delegate) return;
        // The delegate decides whether the program may read the clipboard; no answer means no reply.
        auto contents = delegate->clipboardRead(*this);
        if (!contents) return;
        sendResponse(cc.osc(), "52;", selection, ";", encodeBase64(*contents), cc.st());
        return;
    }
    auto decoded = decodeBase64Strict(payload);
    // Data that fails to decode leaves the clipboard as it was, because the delegate is called
    // only with a complete result.
    if (!decoded) return;
    withDelegate([&](TerminalDelegate& d) { d.clipboardCopy(*this, *decoded); });
}

// ---------------------------------------------------------------------------------------------------------
// Notifications: OSC 777

void Terminal::oscNotification(ByteSpan data) {
    // Checking the whole payload once is enough: ";" never occurs inside a multi-byte sequence, so
    // each part of valid text is valid too.
    if (!isValidUtf8(data)) return;
    auto parts = splitFields(data, true);
    if (parts.size() < 3 || view(parts[0]) != "notify") return;
    std::string title(view(parts[1]));
    std::string body(view(parts[2]));
    // Only the first two separators count. "notify;T;a;b" has the title "T" and the body "a;b",
    // put together again from its pieces.
    for (size_t i = 3; i < parts.size(); ++i) {
        body += ';';
        body += view(parts[i]);
    }
    withDelegate([&](TerminalDelegate& d) { d.notify(*this, title, body); });
}

// ---------------------------------------------------------------------------------------------------------
// Inline images: OSC 1337

void Terminal::oscInlineImage(ByteSpan data) {
    auto parseKeyValues = [](ByteSpan text) {
        std::map<std::string, std::string> values;
        for (auto field : splitFields(text, true)) {
            auto f = view(field);
            auto eq = f.find('=');
            // Parsing stops at the first malformed field, an empty one included, and keeps the
            // pairs before it. If a key is repeated, its last value wins.
            if (eq == std::string_view::npos || !isValidUtf8(field)) break;
            values[std::string(f.substr(0, eq))] = std::string(f.substr(eq + 1));
        }
        return values;
    };
    // Turns "50%" into a percentage, "200px" into pixels and a bare "20" into cells. A missing
    // key, an unreadable number or one outside its range falls back to automatic sizing, so "0"
    // and "120%" both do, and the image is still shown.
    auto parseDimension = [this](const std::map<std::string, std::string>& values, const std::string& key) {
        auto it = values.find(key);
        if (it == values.end() || it->second == "auto") return ImageSizeRequest::auto_();
        std::string_view value = it->second;
        auto inRange = [](std::optional<int64_t> n, int64_t high) { return n && *n >= 1 && *n <= high; };
        if (value.ends_with('%')) {
            auto n = parseSignedInteger(value.substr(0, value.size() - 1));
            return inRange(n, 100) ? ImageSizeRequest::percent(*n) : ImageSizeRequest::auto_();
        }
        if (value.ends_with("px")) {
            auto n = parseSignedInteger(value.substr(0, value.size() - 2));
            return inRange(n, options.inlineImages.maximumDisplayDimension()) ? ImageSizeRequest::pixels(*n)
                                                                               : ImageSizeRequest::auto_();
        }
        auto n = parseSignedInteger(value);
        return inRange(n, options.inlineImages.maximumExplicitColumns()) ? ImageSizeRequest::cells(*n)
                                                                          : ImageSizeRequest::auto_();
    };

    auto text = view(data);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) return;
    if (!isValidUtf8(data.subspan(0, eq))) return;
    // Hands over the complete payload, key included, for the host to interpret itself.
    auto passThrough = [&] { withDelegate([&](TerminalDelegate& d) { d.inlineImageContent(*this, data); }); };
    if (text.substr(0, eq) != "File") {
        passThrough();
        return;
    }
    // The first colon after the key ends the arguments; everything behind it is image data.
    auto colon = text.find(':', eq + 1);
    if (colon == std::string_view::npos) return;
    auto values = parseKeyValues(data.subspan(eq + 1, colon - eq - 1));
    auto inlineKey = values.find("inline");
    // Without "inline=1" the file is not meant for display here, so it goes to the host undecoded.
    if (values.empty() || inlineKey == values.end() || inlineKey->second != "1") {
        passThrough();
        return;
    }
    auto image = decodeBase64Strict(data.subspan(colon + 1));
    if (!image) return;
    auto width = parseDimension(values, "width");
    auto height = parseDimension(values, "height");
    auto aspect = values.find("preserveAspectRatio");
    // The ratio is kept if the key is absent; when it is present, only "1" keeps it.
    bool preserveAspectRatio = aspect == values.end() || aspect->second == "1";
    withDelegate([&](TerminalDelegate& d) { d.createImage(*this, *image, width, height, preserveAspectRatio); });
}

} // namespace Ondrel
