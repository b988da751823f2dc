/*
 * Reads an import file in two SAX passes, so the length of its lists is known before a document is
 * built. The probe keeps just the format text and the group and host counts. The pruned read
 * follows the input along a Shape tree of the format's members and builds JSON only for what that
 * tree names. The reader callbacks return true to go on and false to stop parsing, and nesting is
 * tracked by hand, with a depth in the first pass and with frames and a skip count in the second.
 */
#include "Kelvary/Models/Transfer/HostTransferJSONScan.h"

#include <utility>
#include <vector>

namespace Kelvary::HostTransferJSONScan {

namespace {

using json = nlohmann::json;

// depth_ is the number of open containers: 1 is directly inside the top-level object, 2 directly
// inside one of its members. In {"hosts":[{"port":22}]} the host object starts at depth 2 and is
// counted, while 22 arrives at depth 3 and is not.
class ProbeReader {
public:
    Probe result;
    bool stoppedAtTopLevel = false;

    bool null() { return value(nullptr); }
    bool boolean(bool) { return value(nullptr); }
    bool number_integer(json::number_integer_t) { return value(nullptr); }
    bool number_unsigned(json::number_unsigned_t) { return value(nullptr); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(nullptr); }
    bool string(json::string_t& text) { return value(&text); }
    bool binary(json::binary_t&) { return value(nullptr); }
    bool start_object(std::size_t) { return start(false); }
    bool start_array(std::size_t) { return start(true); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(json::string_t& key)
    {
        // Deeper keys are ignored, so a "format" inside a host cannot pass for the document's own.
        if (depth_ == 1) topLevelKey_ = key;
        return true;
    }
    // Returning false makes sax_parse report a syntax error through its result instead of an
    // exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Counted { none, groups, hosts };

    bool value(json::string_t* text)
    {
        if (depth_ == 0) {
            // The flag lets probe() tell this deliberate stop from a syntax error.
            stoppedAtTopLevel = true;
            return false;
        }
        if (depth_ == 1 && topLevelKey_ == "format") {
            result.hasFormat = true;
            // A repeated format member replaces the earlier one, and a value that is not a text
            // clears it.
            result.format = text ? std::optional<std::string>(*text) : std::nullopt;
        }
        // Elements count whatever their type: [1, 2] under "hosts" makes two.
        if (depth_ == 2 && counted_ != Counted::none) ++count_;
        return true;
    }

    bool start(bool isArray)
    {
        if (depth_ == 0) {
            if (isArray) {
                stoppedAtTopLevel = true;
                return false;
            }
            result.topLevelIsObject = true;
        } else if (depth_ == 1) {
            if (topLevelKey_ == "format") {
                result.hasFormat = true;
                result.format.reset();
            }
            if (isArray && topLevelKey_ == "groups") counted_ = Counted::groups;
            if (isArray && topLevelKey_ == "hosts") counted_ = Counted::hosts;
            // Each container directly under the top level starts its own tally; counted_ is none
            // on arrival, because end() resets it when a counted array closes.
            count_ = 0;
        } else if (depth_ == 2 && counted_ != Counted::none) {
            ++count_;
        }
        ++depth_;
        return true;
    }

    bool end()
    {
        --depth_;
        // The depth has been lowered already, so 1 means that a direct member of the top-level
        // object just closed. Deeper closings leave the tally running.
        if (depth_ == 1 && counted_ != Counted::none) {
            // A repeated member is counted at its largest, so no occurrence can slip past the limit.
            std::size_t& total = counted_ == Counted::groups ? result.groupCount : result.hostCount;
            total = std::max(total, count_);
            counted_ = Counted::none;
        }
        return true;
    }

    std::size_t depth_ = 0;
    std::string topLevelKey_;
    Counted counted_ = Counted::none;
    std::size_t count_ = 0;
};

// The members a format defines, as a small tree: a text, number or Boolean, an object of named members or an
// array of one kind of element.
struct Shape {
    enum class Kind { scalar, object, array };
    Kind kind = Kind::scalar;
    std::vector<std::pair<std::string_view, const Shape*>> members;
    const Shape* element = nullptr;

    // Null for a name the format does not define, which PrunedReader takes as the sign to drop the
    // value.
    const Shape* member(std::string_view key) const
    {
        for (const auto& [name, shape] : members) {
            if (name == key) return shape;
        }
        return nullptr;
    }
};

const Shape& scalarShape()
{
    static const Shape shape;
    return shape;
}

Shape objectShape(std::initializer_list<std::string_view> scalars, std::vector<std::pair<std::string_view, const Shape*>> nested = {})
{
    Shape shape{Shape::Kind::object, {}, nullptr};
    for (std::string_view name : scalars) shape.members.emplace_back(name, &scalarShape());
    for (auto& member : nested) shape.members.push_back(member);
    return shape;
}

Shape arrayShape(const Shape& element)
{
    // Stores the address of the element shape, which must therefore outlive the array shape; the
    // static locals below see to that.
    return Shape{Shape::Kind::array, {}, &element};
}

// The decoders see only what is listed in these trees, so a member newly read by decodeCorvaneHost
// must be added here or it will look absent. Inner shapes are declared first because the outer
// ones store their addresses.
const Shape& corvaneDocumentShape()
{
    static const Shape algorithms =
        objectShape({"hostKeyAlgorithms", "publicKeyAlgorithms", "keyExchangeAlgorithms", "ciphers"});
    static const Shape security = objectShape({"containsPasswords", "containsPrivateKeys", "containsPrivateKeyPaths", "note"});
    static const Shape group = objectShape({"sourceID", "name", "parentSourceID", "createdAt"});
    static const Shape host = objectShape({"sourceID", "name", "hostname", "port", "username", "groupSourceID", "notes",
                                           "authenticationMethod", "algorithmMode", "detectedPlatform", "createdAt",
                                           "updatedAt"},
                                          {{"customAlgorithms", &algorithms}});
    static const Shape groups = arrayShape(group);
    static const Shape hosts = arrayShape(host);
    static const Shape document = objectShape({"format", "exportedAt", "source"},
                                              {{"security", &security}, {"groups", &groups}, {"hosts", &hosts}});
    return document;
}

const Shape& termiusDocumentShape()
{
    static const Shape group = objectShape({"sourceID", "name", "parentSourceID", "updatedAt"});
    static const Shape host = objectShape(
        {"name", "hostname", "port", "username", "group", "detectedPlatform", "hasTermiusPrivateKey", "updatedAt"});
    static const Shape groups = arrayShape(group);
    static const Shape hosts = arrayShape(host);
    static const Shape document = objectShape({"format", "source"}, {{"groups", &groups}, {"hosts", &hosts}});
    return document;
}

// frames_ holds the open containers being kept, and skipping_ counts the open containers being
// dropped. While skipping_ is above zero, keys and scalars are ignored and starts and ends just
// move the count, so the innermost frame is untouched when it returns to zero.
class PrunedReader {
public:
    explicit PrunedReader(const Shape& top) : top_(top) {}

    json result;

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(value); }
    bool string(json::string_t& text) { return scalar(std::move(text)); }
    bool binary(json::binary_t&) { return scalar(nullptr); }
    bool start_object(std::size_t) { return start(Shape::Kind::object); }
    bool start_array(std::size_t) { return start(Shape::Kind::array); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(json::string_t& key)
    {
        if (skipping_ > 0) return true;
        Frame& frame = frames_.back();
        frame.key = key;
        frame.pendingShape = frame.shape->member(key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Frame {
        json* container = nullptr;
        const Shape* shape = nullptr;
        std::string key;
        const Shape* pendingShape = nullptr;
    };
    struct Slot {
        json* target = nullptr; // none: a member the format does not define
        const Shape* shape = nullptr;
    };

    // Where the value that starts now belongs. Only the innermost open container ever grows, so the pointers
    // the frames hold into their parents stay valid.
    Slot next()
    {
        if (frames_.empty()) return {&result, &top_};
        Frame& frame = frames_.back();
        if (frame.container->is_array()) {
            // The null is a placeholder that gives the element an address; scalar() or start()
            // then overwrites it.
            frame.container->push_back(nullptr);
            return {&frame.container->back(), frame.shape->element};
        }
        if (frame.pendingShape == nullptr) return {};
        // operator[] reuses the entry of a repeated key, so the last value wins.
        return {&(*frame.container)[frame.key], frame.pendingShape};
    }

    bool scalar(json value)
    {
        if (skipping_ > 0) return true;
        const Slot slot = next();
        // The value is stored even where the shape expects a container: "hosts": 5 stays 5, and
        // decodeArray refuses it.
        if (slot.target != nullptr) *slot.target = std::move(value);
        return true;
    }

    bool start(Shape::Kind kind)
    {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        const Slot slot = next();
        if (slot.target == nullptr) {
            // The dropped container itself counts as one. For an undefined member holding
            // {"a":[1]} the count goes 1, 2, 1, 0.
            ++skipping_;
            return true;
        }
        *slot.target = kind == Shape::Kind::object ? json::object() : json::array();
        // A container of the wrong kind stays as an empty one and its contents are skipped:
        // "port": [1, 2] becomes [], so the decoder meets a wrong type, not a missing member.
        if (slot.shape->kind == kind) {
            frames_.push_back({slot.target, slot.shape, {}, nullptr});
        } else {
            ++skipping_;
        }
        return true;
    }

    bool end()
    {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        frames_.pop_back();
        return true;
    }

    const Shape& top_;
    std::vector<Frame> frames_;
    std::size_t skipping_ = 0;
};

} // namespace

std::optional<Probe> probe(ByteView data)
{
    ProbeReader reader;
    const bool parsed = json::sax_parse(data.data(), data.data() + data.size(), &reader);
    if (parsed) return reader.result;
    // Valid JSON so far but no object at the top gives an empty Probe, a syntax error gives
    // nothing; decodeImport reports both as malformed.
    if (reader.stoppedAtTopLevel) return Probe{};
    return std::nullopt;
}

std::optional<json> readPruned(ByteView data, HostTransferFormat format)
{
    PrunedReader reader(format == HostTransferFormat::termius ? termiusDocumentShape() : corvaneDocumentShape());
    // A syntax error discards whatever was built up to that point.
    if (!json::sax_parse(data.data(), data.data() + data.size(), &reader)) return std::nullopt;
    return std::move(reader.result);
}

} // namespace Kelvary::HostTransferJSONScan
