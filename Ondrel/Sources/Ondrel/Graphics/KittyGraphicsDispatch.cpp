/*
 * Takes a Kitty graphics command from its raw bytes to the method that carries it out, and gathers
 * payloads sent in several chunks. handleKittyGraphics parses the control data; a single-piece
 * command goes to processKittyGraphics with its base64 text, while chunks collect in state.pending
 * and reach processKittyGraphicsDecoded once the last has arrived. Both routes meet again in
 * answerQuery, transmitLoaded and dispatchOther. Transmitted images are then stored, displayed or
 * both by handleKittyTransmitPayload.
 */
#include "Ondrel/Graphics/KittyBase64.h"
#include "Ondrel/Graphics/KittyGraphics.h"
#include "Ondrel/Graphics/KittyGraphicsControlParser.h"

#include <limits>

namespace Ondrel {

namespace {

bool isBase64Symbol(uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
        || byte == '+' || byte == '/';
}

// Where a chunk's text stops being whole groups of four: the symbols after that point (and anything after
// them) wait for the next chunk. Padding closes a group, so text ending in padding splits at its end.
size_t wholeGroupsEnd(const std::vector<uint8_t>& text)
{
    size_t symbolsSincePad = 0;
    for (uint8_t byte : text) {
        if (byte == '=') {
            symbolsSincePad = 0;
        } else if (isBase64Symbol(byte)) {
            symbolsSincePad++;
        }
    }
    // For "abcdef" two symbols are left over, so the split falls at 4 and "ef" waits. For "ab==cd"
    // the count restarts after the padding and the split is again at 4.
    size_t leftover = symbolsSincePad % 4;
    size_t end = text.size();
    // Bytes that are not base64 symbols, such as line breaks, are stepped over without being
    // counted.
    while (leftover > 0 && end > 0) {
        end--;
        if (isBase64Symbol(text[end])) {
            leftover--;
        }
    }
    return end;
}

// Direct data whatever the medium: a query never reads local media.
KittyGraphicsControl asDirect(KittyGraphicsControl control)
{
    control.transmission = 'd';
    return control;
}

} // namespace

void KittyGraphics::handleKittyGraphics(std::span<const uint8_t> data)
{
    KittyGraphicsParsedCommand command = parseKittyGraphicsControl(data);
    if (command.invalidControl) {
        sendKittyError(command.control, "EINVAL: invalid control data");
        return;
    }
    const KittyGraphicsControl& control = command.control;
    // A delete abandons a half-received transmission, so its chunks cannot mix with later ones.
    if (control.action == 'd' || control.action == 'D') {
        state.pending.reset();
    }
    // The first chunk's control is the one that will be executed; chunks that continue it
    // contribute only their payload and the more flag.
    if (control.more == 1) {
        if (!state.pending) {
            state.pending.emplace();
            state.pending->control = control;
        }
        appendKittyPendingPayload(command.payload, false);
        return;
    }
    if (!state.pending) {
        processKittyGraphics(control, command.payload);
        return;
    }
    appendKittyPendingPayload(command.payload, true);
    // Pending state is moved out and reset before anything is processed or refused, so the next
    // command starts fresh. Overflow and decoding errors from any chunk are reported only here,
    // once, with the first chunk's control.
    KittyGraphicsPending pending = std::move(*state.pending);
    state.pending.reset();
    if (pending.overflowed) {
        sendKittyError(pending.control, "EFBIG: payload too large");
        return;
    }
    if (pending.malformed) {
        sendKittyError(pending.control, "EINVAL: bad payload");
        return;
    }
    processKittyGraphicsDecoded(pending.control, std::move(pending.payload));
}

void KittyGraphics::appendKittyPendingPayload(std::span<const uint8_t> chunk, bool isLast)
{
    if (!state.pending || state.pending->overflowed) {
        return;
    }
    KittyGraphicsPending& pending = *state.pending;
    if (pending.malformed) {
        return;
    }
    // The cap counts base64 text as received: the text of maximumImageBytes bytes.
    const int64_t maximumImageBytes = host.kittyGraphicsConfiguration().maximumImageBytes();
    uint64_t cap = 0;
    // Three bytes become four symbols, with a partial group rounded up: a limit of 10 bytes gives
    // 4 * ((10 + 2) / 3) = 16. With a limit of 0 or less the cap stays 0 and any non-empty chunk
    // overflows.
    if (maximumImageBytes > 0) {
        cap = 4 * ((static_cast<uint64_t>(maximumImageBytes) + 2) / 3);
    }
    // Comparing with the remaining room avoids adding the two sizes, which could wrap. The flag
    // stays set, so later chunks are dropped unread until the final one reports it.
    if (pending.receivedBytes > cap || cap - pending.receivedBytes < chunk.size()) {
        pending.overflowed = true;
        pending.payload = {};
        pending.carry = {};
        return;
    }
    pending.receivedBytes += chunk.size();

    // Carried symbols were counted when they arrived, so only the new chunk is added to
    // receivedBytes. On the last chunk nothing is held back.
    std::vector<uint8_t> text = std::move(pending.carry);
    pending.carry = {};
    text.insert(text.end(), chunk.begin(), chunk.end());
    size_t end = isLast ? text.size() : wholeGroupsEnd(text);
    pending.carry.assign(text.begin() + static_cast<std::ptrdiff_t>(end), text.end());
    std::span<const uint8_t> whole(text.data(), end);
    if (!appendKittyBase64Chunk(whole, pending.payload, std::numeric_limits<size_t>::max())) {
        pending.malformed = true;
        pending.payload = {};
        pending.carry = {};
    }
}

void KittyGraphics::processKittyGraphics(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload)
{
    const KittyPayloadLoader& loader = host.kittyPayloadLoader();
    switch (control.action) {
    case 'q': {
        KittyPayloadResult result = loader.decodeKittyPayloadDetailed(asDirect(control), base64Payload);
        answerQuery(control, result);
        return;
    }
    case 't':
    case 'T':
        handleKittyTransmit(control, base64Payload, control.action == 'T');
        return;
    default:
        dispatchOther(control);
        return;
    }
}

void KittyGraphics::processKittyGraphicsDecoded(const KittyGraphicsControl& control, std::vector<uint8_t> payload)
{
    const KittyPayloadLoader& loader = host.kittyPayloadLoader();
    switch (control.action) {
    case 'q':
        answerQuery(control, loader.loadKittyDecodedPayload(asDirect(control), std::move(payload)));
        return;
    case 't':
    case 'T':
        // This route bypasses handleKittyTransmit, so the check for both ids is repeated here.
        if (control.imageId && control.imageNumber) {
            sendKittyError(control, "EINVAL: i and I are mutually exclusive");
            return;
        }
        transmitLoaded(control, loader.loadKittyDecodedPayload(control, std::move(payload)), control.action == 'T');
        return;
    default:
        dispatchOther(control);
        return;
    }
}

// A query only reports whether the payload loads; nothing is stored or displayed.
void KittyGraphics::answerQuery(const KittyGraphicsControl& control, const KittyPayloadResult& result)
{
    if (!result.payload) {
        sendKittyError(control, "EINVAL: bad payload");
        return;
    }
    sendKittyOk(control, control.imageId, control.imageNumber, control.placementId);
}

void KittyGraphics::dispatchOther(const KittyGraphicsControl& control)
{
    switch (control.action) {
    case 'p':
        handleKittyPut(control);
        return;
    case 'd':
    case 'D':
        handleKittyDelete(control);
        return;
    default:
        sendKittyError(control, "EINVAL: unsupported action");
        return;
    }
}

void KittyGraphics::handleKittyTransmit(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload,
                                        bool display)
{
    if (control.imageId && control.imageNumber) {
        sendKittyError(control, "EINVAL: i and I are mutually exclusive");
        return;
    }
    transmitLoaded(control, host.kittyPayloadLoader().loadKittyPayload(control, base64Payload), display);
}

void KittyGraphics::transmitLoaded(const KittyGraphicsControl& control, KittyPayloadResult result, bool display)
{
    if (!result.payload) {
        sendKittyError(control, result.errorMessage.value_or("EINVAL: bad payload"));
        return;
    }
    handleKittyTransmitPayload(control, std::move(*result.payload), display);
}

// An image number takes a fresh id, an explicit id is used as given. With neither, there is no id
// to store the image under: it is displayed if asked, and no OK is sent.
void KittyGraphics::handleKittyTransmitPayload(const KittyGraphicsControl& control, KittyGraphicsPayload payload,
                                               bool display)
{
    uint32_t imageId = 0;
    std::optional<uint32_t> imageNumber;
    if (control.imageNumber) {
        imageId = state.takeNextImageId();
        imageNumber = control.imageNumber;
    } else if (control.imageId) {
        imageId = *control.imageId;
    } else {
        if (display) {
            displayKittyImage(std::move(payload), control, std::nullopt, std::nullopt);
        }
        return;
    }

    const uint64_t size = payload.byteSize();
    const uint32_t limit = host.kittyGraphicsConfiguration().storageLimitBytes;
    // A limit of 0 refuses every non-empty image.
    if ((limit == 0 && size > 0) || (limit != 0 && size > limit)) {
        sendKittyError(control, "EFBIG: image exceeds cache limit");
        return;
    }
    if (!display) {
        storeKittyImage(std::move(payload), imageId, imageNumber);
        sendKittyOk(control, imageId, imageNumber, control.placementId);
        return;
    }
    // The store may evict what it just took, so the display works from its own copy.
    storeKittyImage(payload, imageId, imageNumber);
    // On failure displayKittyImage has already called sendKittyError, so only success is answered
    // here.
    if (displayKittyImage(std::move(payload), control, imageId, imageNumber)) {
        sendKittyOk(control, imageId, imageNumber, control.placementId);
    }
}

} // namespace Ondrel
