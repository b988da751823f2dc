#pragma once

// The one listing of an account's collection, page after page, for every backend that lists one (hosts,
// groups and passwords; connection logs; bookmarks; snippets). It sends the page requests, bounds each page and
// the whole listing, follows the page tokens (never one twice, never past the kind's last page) and checks
// every listed document's name: it must be the listed collection's path and one UUID segment, and no id may
// appear twice, so a relay that rewrites a name into another account's tree or into "../.." is refused. Each
// document goes, as the JSON object listed, to the backend's own reading first (so that a document the backend
// cannot read fails as the backend says), then its name is checked; the listing stops at the first document
// that fails either way, and the backend keeps nothing of a listing that failed. Failures are the listing's own cases; each backend maps them to its errors.
//
// A backend that keeps a copy of its collection (FirestoreCollectionMirror) lists through it instead: the copy
// is brought up to the collection's change mark first (one document read when nothing changed), or taken as it
// stands where the caller only wants what its own commits left, and its documents then go through the same
// reading and checks in the same order as a listing's pages would.
//
// Used from the thread of its HTTP client, which must outlive the call.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/HTTP/URLLoadingError.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"

#include <nlohmann/json.hpp>

#include <QUrl>

#include <QCoroTask>

#include <any>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

class FirestoreCollectionMirror;

struct FirestoreListingFailure {
    enum class Kind {
        // Owner, token, project or URL unusable; nothing was sent.
        invalidRequest,
        // The HTTP client's own error, in `transport`.
        transport,
        // A page body over the page bound.
        pageTooLarge,
        // The pages together over the listing bound (`Limits::listingBytes`).
        listingTooLarge,
        // A status other than 200, in `status` (with the body when it was read).
        status,
        // A body that is no list response; `decoding` says why.
        invalidPage,
        // A document whose name is not the listed collection's path and one UUID segment.
        foreignDocument,
        // A document id listed a second time.
        duplicateDocument,
        // A page token the server had named before.
        repeatedPageToken,
        // More pages than the kind allows.
        tooManyPages,
        // More documents than the kind allows, on one page or in all.
        tooManyDocuments,
        // The backend's reading refused a document (its own error says why).
        rejected,
    };

    Kind kind = Kind::invalidRequest;
    int status = 0;
    std::string body;
    URLLoadingError transport;
    std::optional<DecodingError> decoding;

    static FirestoreListingFailure of(Kind kind)
    {
        FirestoreListingFailure failure;
        failure.kind = kind;
        return failure;
    }
};

struct FirestoreListedDocument {
    // Its place on its page.
    std::size_t index;
    // The document object as listed; its name is checked once the backend has read it.
    const nlohmann::json& document;
    // Listed through a copy: what the backend derived from this very document in an earlier listing, kept by
    // the copy until the document changes (empty the first time), where the backend may keep what it derives
    // now. None for a listing from the server's pages.
    std::any* derived = nullptr;
};

namespace FirestoreCollectionListing {

// What the pages of one listing may hold together, whatever the kind: 10,000 documents (the most records the
// sync takes from one side) of 13 KiB each on average, a sealed host with long notes and its saved password,
// and far below the gigabyte that a hundred full pages of ten mebibytes would let through.
inline constexpr std::size_t maximumListingBytes = 134'217'728;

struct Limits {
    std::size_t pageSize = 100;
    // The page past this many is fetched only to tell a full last page from a collection that is too large.
    std::size_t maximumPages = 100;
    std::size_t pageBodyBytes = 10'485'760;
    // What the pages may hold together.
    std::size_t listingBytes = maximumListingBytes;
    // None: documents are not counted (beyond what the pages allow).
    std::optional<std::size_t> maximumDocuments;
    // Whether a page body's size is judged before its status (a failure's body then read up to the page bound);
    // otherwise the status comes first and a failure's body is not read.
    bool sizeBeforeStatus = true;
    // Headers besides the bearer token.
    std::vector<HTTPHeader> headers;
    // The copy of the collection to list through, if any; it must be the copy of the listed collection.
    FirestoreCollectionMirror* mirror = nullptr;
    // Whether the copy is brought up to the mark first; otherwise it is taken as it stands while it is current.
    bool refreshMirror = true;
    // Through a copy only: false brings the copy up as a listing would and takes none of its documents (the
    // caller reads the copy itself, or needs nothing of it when it has not moved).
    bool takesDocuments = true;
};

struct Collection {
    std::string projectID;
    std::string ownerUID;
    // The name under "users/<owner>", e.g. "vault".
    std::string name;
};

// Takes each listed document in order; false stops the listing as `rejected`.
using DocumentHandler = std::function<bool(const FirestoreListedDocument&)>;
// Sees each page's reply (its headers) before its documents; through a copy, the reply of the mark's read.
using PageHandler = std::function<void(const HTTPResponse&)>;

QCoro::Task<Result<void, FirestoreListingFailure>> list(HTTPClient* session, QUrl apiRoot, Collection collection,
                                                        std::string idToken, Limits limits, DocumentHandler document,
                                                        PageHandler page = {}, CancellationToken cancellation = {});

// A page handler that keeps the server's clock: the "Date" header of the first page whose header reads.
PageHandler keepingServerDate(std::optional<Date>& date);

// The id of a document named `name` when it lies in the collection at `collectionPath` (one UUID segment, in
// either case, right below it).
std::optional<UUID> documentID(std::string_view name, std::string_view collectionPath);

} // namespace FirestoreCollectionListing

} // namespace Kelvary
