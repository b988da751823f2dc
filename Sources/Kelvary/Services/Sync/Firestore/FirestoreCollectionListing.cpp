/*
 * Lists a collection either page by page from the server or through a local copy, handing each
 * document to the caller's handler and then checking its name. `list` validates the request and
 * picks the route. On the page route each reply passes the size and status checks, is parsed, and
 * is held against the running limits before its documents are handed on, and its token leads to
 * the next request. On the copy route the copy is refreshed if needed, saved, bounded and then
 * walked. Both routes end at the first failure, when earlier documents may already have reached
 * the handler.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Formats/JsonRead.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"

#include <set>
#include <unordered_set>
#include <utility>

namespace Kelvary::FirestoreCollectionListing {

namespace {

using Failure = FirestoreListingFailure;
using Kind = FirestoreListingFailure::Kind;

// `documents` points into `body`, so a page may be moved but not copied: a copy's pointer would
// still lead into the page it was copied from.
struct Page {
    nlohmann::json body;
    const nlohmann::json* documents = nullptr;
    std::optional<std::string> nextPageToken;

    // An empty token counts as none, so it ends the listing instead of asking for a page with an
    // empty token.
    bool hasNextPage() const { return nextPageToken && !nextPageToken->empty(); }
};

Result<Page, Failure> decodePage(const std::string& text)
{
    Failure invalid = Failure::of(Kind::invalidPage);
    std::optional<nlohmann::json> parsed = Json::parse(text);
    if (!parsed) {
        invalid.decoding = DecodingError("", "不是有效的 JSON");
        return fail(invalid);
    }
    if (!parsed->is_object()) {
        invalid.decoding = DecodingError("", "應為物件");
        return fail(invalid);
    }
    Page page;
    // The body must be in its final place before the reader hands out pointers into it.
    page.body = std::move(*parsed);
    JSONObjectReader reader(page.body);
    page.documents = reader.optionalMember("documents");
    page.nextPageToken = reader.optionalString("nextPageToken");
    // One check after both reads is enough, as the reader holds on to its error.
    if (reader.error()) {
        invalid.decoding = *reader.error();
        return fail(invalid);
    }
    // A page without `documents` is valid and counts as empty; only a value of another type is
    // refused.
    if (page.documents != nullptr && !page.documents->is_array()) {
        invalid.decoding = DecodingError("documents", "應為陣列");
        return fail(invalid);
    }
    return page;
}

// The reply of one page, judged in the kind's order; its body when it may be read as a page.
std::optional<Failure> refusal(const HTTPResponse& reply, const Limits& limits)
{
    const auto tooLarge = [&]() -> std::optional<Failure> {
        if (reply.bodyTooLarge || reply.body.size() > limits.pageBodyBytes) return Failure::of(Kind::pageTooLarge);
        return std::nullopt;
    };
    // The order decides what an oversized error reply is called: `pageTooLarge` when size comes
    // first, `status` otherwise.
    if (limits.sizeBeforeStatus) {
        if (auto large = tooLarge()) return large;
    }
    if (reply.status != 200) {
        Failure failure = Failure::of(Kind::status);
        failure.status = reply.status;
        failure.body = reply.body;
        return failure;
    }
    // Where size came first this has already passed, so it matters only for the status-first
    // order.
    return tooLarge();
}

// The copy's documents, in its order, through the same reading and checks as a listing's.
QCoro::Task<Result<void, FirestoreListingFailure>> listThroughMirror(HTTPClient* session, QUrl apiRoot,
                                                                     std::string path, std::string idToken, Limits limits,
                                                                     DocumentHandler document, PageHandler page,
                                                                     CancellationToken cancellation)
{
    FirestoreCollectionMirror& mirror = *limits.mirror;
    if (mirror.collectionPath() != path) co_return fail(Failure::of(Kind::invalidRequest));
    FirestoreCollectionMirror::Bounds bounds;
    // Without a document limit the bound is what the pages could hold, 100 × 100 = 10,000 by
    // default, and exceeding it is reported as too many pages, as a page listing would.
    bounds.maximumDocuments = limits.maximumDocuments.value_or(limits.pageSize * limits.maximumPages);
    bounds.countsDocuments = limits.maximumDocuments.has_value();
    bounds.headers = limits.headers;
    // A copy that is not current is refreshed even when the caller asked to take it as it stands.
    if (limits.refreshMirror || !mirror.current()) {
        auto refreshed = co_await mirror.refresh(session, std::move(apiRoot), std::move(idToken), bounds,
                                                 std::move(cancellation));
        if (!refreshed) co_return fail(refreshed.error());
        // The page handler runs only after a refresh; a copy taken as it stands has no reply to
        // show, so a server date stays unset.
        if (page) page(refreshed->markReply);
    }
    // Also what commits left in it since. A copy that could not be saved is still right in memory, and the file
    // keeps an older state that a later refresh follows on from.
    (void)mirror.saveIfChanged();
    // Checked outside the refresh so that it also covers a copy taken as it stands, and before the
    // early return, so a caller that takes no documents still learns of the excess.
    if (mirror.documentCount() > bounds.maximumDocuments) {
        co_return fail(Failure::of(bounds.countsDocuments ? Kind::tooManyDocuments : Kind::tooManyPages));
    }
    if (!limits.takesDocuments) co_return {};
    std::optional<Failure> failure;
    // Counts through the whole copy, whereas a page listing starts again at 0 on each page.
    std::size_t index = 0;
    mirror.forEachDocument([&](const nlohmann::json& listed, std::any& derived) {
        // The callback cannot end the coroutine itself, so it leaves the reason in `failure`,
        // which is looked at after the walk.
        if (!document(FirestoreListedDocument{index++, listed, &derived})) {
            failure = Failure::of(Kind::rejected);
            return false;
        }
        const std::optional<std::string> name = Json::stringValue(Json::member(listed, "name"));
        if (!name || !documentID(*name, path)) {
            failure = Failure::of(Kind::foreignDocument);
            return false;
        }
        return true;
    });
    if (failure) co_return fail(*failure);
    co_return {};
}

} // namespace

PageHandler keepingServerDate(std::optional<Date>& date)
{
    // The handler holds a reference to `date`, which must therefore outlive the listing it is
    // given to.
    return [&date](const HTTPResponse& reply) {
        if (date) return;
        if (const auto header = reply.header("Date")) date = DateCodec::parseHTTPDate(*header);
    };
}

std::optional<UUID> documentID(std::string_view name, std::string_view collectionPath)
{
    // Requires at least one character after the slash: for a path of 20 characters, names of up to
    // 21 are refused, which also keeps the index below in range.
    if (name.size() <= collectionPath.size() + 1 || !name.starts_with(collectionPath)) return std::nullopt;
    // Without this, a sibling such as "vaultOld" would pass the prefix test for "vault".
    if (name[collectionPath.size()] != '/') return std::nullopt;
    const std::string_view segment = name.substr(collectionPath.size() + 1);
    if (segment.find('/') != std::string_view::npos) return std::nullopt;
    return UUID::parse(segment);
}

QCoro::Task<Result<void, FirestoreListingFailure>> list(HTTPClient* session, QUrl apiRoot, Collection collection,
                                                        std::string idToken, Limits limits, DocumentHandler document,
                                                        PageHandler page, CancellationToken cancellation)
{
    // The strings and handlers are taken by value so that they live in the coroutine across its
    // suspensions; `session` and the mirror are bare pointers that the caller must keep alive.
    if (session == nullptr || collection.ownerUID.empty() || idToken.empty()) co_return fail(Failure::of(Kind::invalidRequest));
    const std::optional<std::string> path =
        FirestoreRequest::collectionPath(collection.projectID, collection.ownerUID, collection.name);
    if (!path) co_return fail(Failure::of(Kind::invalidRequest));
    if (limits.mirror != nullptr) {
        co_return co_await listThroughMirror(session, std::move(apiRoot), *path, std::move(idToken), std::move(limits),
                                             std::move(document), std::move(page), std::move(cancellation));
    }
    // Skipping the documents makes sense only when a copy keeps them; here the pages would be
    // fetched for nothing.
    if (!limits.takesDocuments) co_return fail(Failure::of(Kind::invalidRequest));

    std::unordered_set<UUID> seenIDs;
    std::set<std::string> seenTokens;
    std::size_t totalBytes = 0;
    std::size_t documents = 0;
    std::optional<std::string> pageToken;
    for (std::size_t pageIndex = 0;; ++pageIndex) {
        FirestoreRequest::QueryItems query = {{"pageSize", std::to_string(limits.pageSize)}};
        if (pageToken) query.emplace_back("pageToken", *pageToken);
        std::optional<QUrl> url = FirestoreRequest::url(apiRoot, *path, query);
        if (!url) co_return fail(Failure::of(Kind::invalidRequest));
        HTTPRequest request = FirestoreRequest::make("GET", std::move(*url), idToken, limits.headers);
        request.maximumBodyBytes = limits.pageBodyBytes;
        request.readsFailureBody = limits.sizeBeforeStatus;
        if (!limits.sizeBeforeStatus) request.maximumFailureBodyBytes = FirestoreRequest::errorBodyBytes;

        auto reply = co_await session->send(std::move(request), cancellation);
        if (!reply) {
            Failure failure = Failure::of(Kind::transport);
            failure.transport = reply.error();
            co_return fail(failure);
        }
        if (auto refused = refusal(*reply, limits)) co_return fail(*refused);
        totalBytes += reply->body.size();
        // Judged before parsing, so text over the bound is never turned into JSON. By default
        // twelve pages of the full 10,485,760 bytes fit and a thirteenth does not.
        if (totalBytes > limits.listingBytes) co_return fail(Failure::of(Kind::listingTooLarge));
        auto decoded = decodePage(reply->body);
        if (!decoded) co_return fail(decoded.error());
        // The text is no longer needed once it is parsed; the page's documents are.
        reply->body = std::string();
        const std::size_t count = decoded->documents ? decoded->documents->size() : 0;

        // A full last page still names a next one, which turns out empty; the page past the last allowed is
        // fetched only to tell that apart from a collection that really is too large.
        if (pageIndex == limits.maximumPages) {
            if (count > 0 || decoded->hasNextPage()) co_return fail(Failure::of(Kind::tooManyPages));
            co_return {};
        }
        // The whole page is judged before any of its documents are handed on: with 950 taken and a
        // maximum of 1,000, a page of 51 fails at once. The page size is enforced only where
        // documents are counted.
        if (limits.maximumDocuments && (count > limits.pageSize || documents + count > *limits.maximumDocuments)) {
            co_return fail(Failure::of(Kind::tooManyDocuments));
        }
        documents += count;

        // The body has been emptied by now, so the handler can use the status and headers but not
        // the text.
        if (page) page(*reply);
        for (std::size_t index = 0; index < count; ++index) {
            const nlohmann::json& listed = (*decoded->documents)[index];
            if (!document(FirestoreListedDocument{index, listed})) co_return fail(Failure::of(Kind::rejected));
            // The handler may accept JSON of any shape, and `[]` on a constant object needs the
            // key to exist, so both are tested first.
            const nlohmann::json* name = listed.is_object() && listed.contains("name") ? &listed["name"] : nullptr;
            const std::optional<UUID> id =
                name && name->is_string() ? documentID(name->get_ref<const std::string&>(), *path) : std::nullopt;
            if (!id) co_return fail(Failure::of(Kind::foreignDocument));
            // Ids are compared as parsed values, so the same UUID in another case is still a
            // duplicate.
            if (!seenIDs.insert(*id).second) co_return fail(Failure::of(Kind::duplicateDocument));
        }

        if (!decoded->hasNextPage()) co_return {};
        // A server that names tokens A, B, A is stopped at the second A instead of being followed
        // in a circle until the page limit.
        if (!seenTokens.insert(*decoded->nextPageToken).second) co_return fail(Failure::of(Kind::repeatedPageToken));
        pageToken = std::move(decoded->nextPageToken);
    }
}

} // namespace Kelvary::FirestoreCollectionListing
