#include "Support/ParserEventRecorder.h"

#include <cstdio>

namespace OndrelTest {

using Ondrel::EscapeSequenceParser;

namespace {

std::string hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

std::string numbers(std::span<const int64_t> values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

class RecordingDcsHandler final : public Ondrel::DcsHandler {
public:
    RecordingDcsHandler(std::vector<std::string>& events, int id) : events(events), id(id) {}
    ~RecordingDcsHandler() override { events.push_back("dcs-destroy#" + std::to_string(id)); }

    void hook(std::span<const uint8_t> collect, std::span<const int64_t> parameters, uint8_t flag) override {
        events.push_back("dcs-hook#" + std::to_string(id) + " collect=" + escapeBytes(collect) +
                         " pars=" + numbers(parameters) + " final=" + escapeBytes({&flag, 1}));
    }
    void put(std::span<const uint8_t> data) override {
        events.push_back("dcs-put#" + std::to_string(id) + " " + escapeBytes(data));
    }
    void unhook() override { events.push_back("dcs-unhook#" + std::to_string(id)); }

private:
    std::vector<std::string>& events;
    int id;
};

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string escapeBytes(std::span<const uint8_t> bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            text += "\\x" + hex(byte);
        }
    }
    return text;
}

std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

EscapeSequenceParser::DcsHandlerFactory ParserEventRecorder::dcsFactory() {
    return [this]() -> std::unique_ptr<Ondrel::DcsHandler> {
        return std::make_unique<RecordingDcsHandler>(events, nextHandlerId++);
    };
}

void ParserEventRecorder::attachFallbacksOnly(EscapeSequenceParser& parser) {
    parser.printHandler = [this](std::span<const uint8_t> bytes) { events.push_back("print " + escapeBytes(bytes)); };
    parser.printStateReset = [this] { events.push_back("reset"); };
    parser.escHandlerFallback = [this](std::span<const uint8_t> collect, uint8_t code) {
        events.push_back("esc-fallback " + escapeBytes(collect) + " " + escapeBytes({&code, 1}));
    };
    parser.csiHandlerFallback = [this](std::span<const int64_t> pars, std::span<const uint8_t> collect,
                                       uint8_t code) {
        events.push_back("csi-fallback " + escapeBytes({&code, 1}) + " " + numbers(pars) + " collect=" +
                         escapeBytes(collect));
    };
    parser.oscHandlerFallback = [this](int64_t code, std::span<const uint8_t> data) {
        events.push_back("osc-fallback " + std::to_string(code) + " " + escapeBytes(data));
    };
    parser.apcHandlerFallback = [this](uint8_t first, std::span<const uint8_t> rest) {
        events.push_back("apc-fallback " + escapeBytes({&first, 1}) + " " + escapeBytes(rest));
    };
}

void ParserEventRecorder::attach(EscapeSequenceParser& parser) {
    attachFallbacksOnly(parser);
    EscapeSequenceParser* p = &parser;
    parser.errorHandler = [this](Ondrel::ParsingState state) {
        events.push_back("error state=" + std::to_string(static_cast<int>(state.currentState)) + " code=" +
                         hex(state.code));
        return state;
    };
    parser.executeHandler = [this](uint8_t code) { events.push_back("execute " + hex(code)); };
    parser.escHandler = [this](std::span<const uint8_t> collect, uint8_t code) {
        events.push_back("esc " + escapeBytes(collect) + " " + escapeBytes({&code, 1}));
    };
    parser.csiHandler = [this, p](uint8_t code, std::span<const int64_t> pars, std::span<const uint8_t> collect) {
        events.push_back("csi " + escapeBytes({&code, 1}) + " " + numbers(pars) + " sep=" +
                         escapeBytes(p->parsTxt()) + " collect=" + escapeBytes(collect));
    };
    parser.oscHandler = [this](int64_t code, std::span<const uint8_t> data) {
        events.push_back("osc " + std::to_string(code) + " " + escapeBytes(data));
    };
    parser.kittyGraphicsHandler = [this](std::span<const uint8_t> payload) {
        events.push_back("kitty " + escapeBytes(payload));
    };
    parser.infoLog = [this](std::string_view message) { events.push_back("log " + std::string(message)); };
    parser.registerDcsHandler({'$'}, 'q', dcsFactory());
    parser.registerDcsHandler({}, 'q', dcsFactory());
}

std::vector<std::string> ParserEventRecorder::normalized() const {
    std::vector<std::string> result;
    for (const std::string& event : events) {
        if (!result.empty()) {
            std::string& last = result.back();
            if (startsWith(event, "print ") && startsWith(last, "print ")) {
                last += event.substr(6);
                continue;
            }
            if (startsWith(event, "dcs-put#") && startsWith(last, "dcs-put#")) {
                size_t space = event.find(' ');
                if (last.compare(0, space + 1, event, 0, space + 1) == 0) {
                    last += event.substr(space + 1);
                    continue;
                }
            }
        }
        result.push_back(event);
    }
    return result;
}

std::vector<std::string> ParserEventRecorder::withoutResets() const {
    std::vector<std::string> result;
    for (const std::string& event : normalized()) {
        if (event != "reset") result.push_back(event);
    }
    return result;
}

std::vector<std::string> traceOf(std::span<const uint8_t> stream, const std::vector<size_t>& cuts,
                                 int64_t maximumOscBytes, int64_t maximumApcBytes) {
    // The recorder outlives the parser: a handler still attached records its destruction.
    ParserEventRecorder recorder;
    EscapeSequenceParser parser(maximumOscBytes, maximumApcBytes);
    recorder.attach(parser);
    size_t start = 0;
    for (size_t cut : cuts) {
        parser.parse(stream.subspan(start, cut - start));
        start = cut;
    }
    parser.parse(stream.subspan(start));
    std::vector<std::string> trace = recorder.normalized();
    return trace;
}

}  // namespace OndrelTest
