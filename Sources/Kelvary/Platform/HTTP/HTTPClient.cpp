#include "Kelvary/Platform/HTTP/HTTPClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoroNetworkReply>

#include "Kelvary/Platform/Crypto/SecretBytes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Kelvary {

namespace {

// Keeps nothing: a cloud call carries its credentials itself, and a cookie a server set must not ride along
// on the next request.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

bool isHeaderSafe(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isToken(std::string_view text)
{
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    });
}

// Whether Qt's error is only its name for the status the server answered: Qt names 4xx and 5xx statuses with
// its content (201–299) and server (401–499) codes, 400 and 418 an invalid protocol operation and 407 a
// proxy's demand. A 2xx is never such a status: Qt's 299 also stands for a body it could not decode (a failed
// or runaway decompression), and a success whose content is lost is a bad server response, not an empty one.
bool isStatusError(QNetworkReply::NetworkError error, int status)
{
    if (status >= 200 && status <= 299) return false;
    const int value = int(error);
    return (value >= 201 && value <= 299) || (value >= 401 && value <= 499)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

bool isContentError(QNetworkReply::NetworkError error)
{
    return int(error) >= 201 && int(error) <= 299;
}

URLLoadingError transportError(QNetworkReply::NetworkError error)
{
    if (isContentError(error)) return {URLLoadingError::badServerResponse};
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return {URLLoadingError::cannotConnectToHost};
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return {URLLoadingError::networkConnectionLost};
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return {URLLoadingError::cannotFindHost};
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return {URLLoadingError::timedOut};
    case QNetworkReply::OperationCanceledError:
        return {URLLoadingError::cancelled};
    case QNetworkReply::SslHandshakeFailedError:
        return {URLLoadingError::secureConnectionFailed};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    // Qt's name for a socket error it has no case for: an unreachable network or host.
    case QNetworkReply::UnknownNetworkError:
        return {URLLoadingError::notConnectedToInternet};
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return {URLLoadingError::badServerResponse};
    default:
        return {URLLoadingError::unknown};
    }
}

// The request's header values and body, and the byte arrays made of them for Qt, wiped in place at the end
// of the exchange (also when it ends early).
struct SentBuffers {
    HTTPRequest* request;
    std::vector<QByteArray> held;

    ~SentBuffers() { wipe(); }
    void wipe()
    {
        for (QByteArray& bytes : held) secureZero(const_cast<char*>(bytes.constData()), std::size_t(bytes.size()));
        held.clear();
        if (request == nullptr) return;
        for (auto& header : request->headers) secureZero(header.value.data(), header.value.size());
        secureZero(request->body.data(), request->body.size());
        request = nullptr;
    }
};

// Why the client itself ended a reply early.
enum class Ending { none, cancelled, timedOut, bodyTooLarge, failureBodySkipped, undecodable };

struct Exchange {
    std::size_t limit = 0;
    std::optional<std::size_t> failureLimit;
    bool readsFailureBody = true;
    CancellationToken cancellation;
    Ending ending = Ending::none;
    // The client's abort of the reply is on its way.
    bool aborting = false;
    int status = 0;
    std::string body;
};

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply) reply->deleteLater();
    }
};

// Whether a reply the client has no use for more of is left to end by itself: a failure status (Qt reports
// it as an error once the body has come whole) with a body that fits Qt's read buffer. Qt's HTTP thread may
// end such a reply at any moment, and an abort that crosses its end makes Qt report a second error, which it
// refuses with a warning; a longer body cannot come whole while nobody reads it.
bool endsByItself(const QNetworkReply& reply, const Exchange& exchange, Ending ending)
{
    if (ending != Ending::bodyTooLarge && ending != Ending::failureBodySkipped) return false;
    if (exchange.status < 400) return false;
    bool known = false;
    const qlonglong announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && announced >= 0 && announced <= HTTPClient::readBufferBytes;
}

// Marks why the client ends the reply (the first reason holds) and ends it from the event loop, never from
// inside one of the reply's own signals: ending it emits `finished`, which resumes the waiting coroutine, and
// that must not happen under a signal of the object it is about to release. A reply that has finished keeps
// the mark too: its last bytes are read after `finished`, and a body that overflows there is still too large.
// A reply left to end by itself is still aborted when its time runs out or the caller cancels.
// On the reply's thread only.
void endLater(QNetworkReply* reply, const std::shared_ptr<Exchange>& exchange, Ending ending)
{
    if (exchange->ending == Ending::none) exchange->ending = ending;
    if (exchange->aborting || reply->isFinished() || endsByItself(*reply, *exchange, ending)) return;
    exchange->aborting = true;
    // Events Qt's HTTP thread posted while the abort waited go first: a reply they end is not aborted on top.
    // A reply that is still open is aborted even when Qt set its error already: a body Qt failed to decode
    // leaves it open, and nothing else would end it.
    QMetaObject::invokeMethod(
        reply, [reply] {
            QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
            if (!reply->isFinished()) reply->abort();
        },
        Qt::QueuedConnection);
}

// The body read so far, wiped and released: it may hold a token.
void dropBody(std::string& body)
{
    secureZero(body.data(), body.size());
    std::string().swap(body);
}

// Room for `size` bytes in `body`; a buffer it outgrows is wiped before it is released.
void reserveWiping(std::string& body, std::size_t size)
{
    if (size <= body.capacity()) return;
    std::string grown;
    grown.reserve(std::max(size, 2 * body.capacity()));
    grown.assign(body);
    dropBody(body);
    body.swap(grown);
}

void readAvailable(QNetworkReply* reply, const std::shared_ptr<Exchange>& exchange)
{
    if (exchange->ending != Ending::none) return;
    std::string& body = exchange->body;
    while (reply->bytesAvailable() > 0) {
        // The callback's abort is queued; a piece that arrives before it runs must not be kept.
        if (exchange->cancellation.isCancelled()) {
            dropBody(body);
            endLater(reply, exchange, Ending::cancelled);
            return;
        }
        // Read straight into the body, so that no piece of it stays behind in a buffer of its own.
        const std::size_t room = exchange->limit + 1 - std::min(body.size(), exchange->limit + 1);
        const std::size_t wanted = std::min<std::size_t>(room, 65'536);
        const std::size_t kept = body.size();
        reserveWiping(body, kept + wanted);
        body.resize(kept + wanted);
        const qint64 got = reply->read(body.data() + kept, qint64(wanted));
        body.resize(kept + std::size_t(std::max<qint64>(got, 0)));
        if (got <= 0) break;
        if (body.size() > exchange->limit) {
            dropBody(body);
            endLater(reply, exchange, Ending::bodyTooLarge);
            return;
        }
    }
}

void headersArrived(QNetworkReply* reply, const std::shared_ptr<Exchange>& exchange)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    exchange->status = status.toInt();
    const bool success = exchange->status >= 200 && exchange->status <= 299;
    if (!success && !exchange->readsFailureBody) {
        endLater(reply, exchange, Ending::failureBodySkipped);
        return;
    }
    if (!success && exchange->failureLimit) exchange->limit = *exchange->failureLimit;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    bool known = false;
    const qlonglong announced = length.toLongLong(&known);
    if (length.isValid() && known && announced >= 0 && quint64(announced) > exchange->limit) {
        endLater(reply, exchange, Ending::bodyTooLarge);
    }
}

std::vector<HTTPHeader> responseHeaders(const QNetworkReply& reply)
{
    std::vector<HTTPHeader> headers;
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        headers.push_back({name.toStdString(), value.toStdString()});
    }
    return headers;
}

} // namespace

std::optional<std::string> HTTPResponse::header(std::string_view name) const
{
    for (const auto& header : headers) {
        if (equalsIgnoringCase(header.name, name)) return header.value;
    }
    return std::nullopt;
}

struct HTTPClient::Impl {
    Options options;
    QNetworkAccessManager manager;
};

HTTPClient::HTTPClient() : HTTPClient(Options{}) {}

HTTPClient::HTTPClient(Options options) : impl_(std::make_unique<Impl>())
{
    impl_->options = options;
    impl_->manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    impl_->manager.setStrictTransportSecurityEnabled(false);
    impl_->manager.setCookieJar(new NoCookieJar(&impl_->manager));
    impl_->manager.setAutoDeleteReplies(false);
    // Our own idle timer ends a silent transfer, so that its end is told apart from a cancellation.
    impl_->manager.setTransferTimeout(0);
}

HTTPClient::~HTTPClient() = default;

HTTPClient& HTTPClient::shared()
{
    auto* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        std::fputs("Kelvary: HTTPClient::shared() used off the GUI thread\n", stderr);
        std::abort();
    }
    static HTTPClient* client = new HTTPClient();
    return *client;
}

std::optional<URLLoadingError> HTTPClient::refusal(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) return URLLoadingError{URLLoadingError::badURL};
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") return std::nullopt;
    if (scheme != u"http") return URLLoadingError{URLLoadingError::unsupportedURL};
    const QHostAddress address(url.host());
    if (address.isNull() || !address.isLoopback()) return URLLoadingError{URLLoadingError::unsupportedURL};
    return std::nullopt;
}

std::chrono::milliseconds HTTPClient::deadline(const HTTPRequest& request, std::chrono::milliseconds idleTimeout)
{
    const std::size_t bytes = request.body.size() + request.maximumBodyBytes;
    // A day at most: a bound of "anything" still ends.
    const std::size_t milliseconds = std::min<std::size_t>(bytes / (minimumBytesPerSecond / 1000), 86'400'000);
    return idleTimeout + std::chrono::milliseconds(milliseconds);
}

QCoro::Task<Result<HTTPResponse, URLLoadingError>> HTTPClient::send(HTTPRequest request,
                                                                   CancellationToken cancellation)
{
    if (cancellation.isCancelled()) co_return fail(URLLoadingError{URLLoadingError::cancelled});
    if (auto refused = refusal(request.url)) co_return fail(*refused);
    if (!isToken(request.method)) co_return fail(URLLoadingError{URLLoadingError::badURL});

    // A request may carry a token in a header or its body: the client's own copies are wiped once the exchange
    // is over, and so are Qt's copies of the request that share them.
    SentBuffers sentBuffers{&request, {}};
    QNetworkRequest networkRequest(request.url);
    for (const auto& header : request.headers) {
        if (!isToken(header.name) || !isHeaderSafe(header.value)) {
            co_return fail(URLLoadingError{URLLoadingError::badURL});
        }
        const QByteArray value = QByteArray::fromStdString(header.value);
        networkRequest.setRawHeader(QByteArray::fromStdString(header.name), value);
        sentBuffers.held.push_back(value);
    }
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    networkRequest.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                                HTTPClient::idleConnectionSeconds);

    auto exchange = std::make_shared<Exchange>();
    exchange->limit = request.maximumBodyBytes;
    exchange->failureLimit = request.maximumFailureBodyBytes;
    exchange->readsFailureBody = request.readsFailureBody;
    exchange->cancellation = cancellation;

    // Without a body no upload device is made at all: Qt's HTTP thread then takes the read-buffer size below
    // from the start. With one, the size is given again once the request is under way, when the thread's side
    // of the reply exists to hear it; until then Qt would read the socket as fast as the peer sends.
    const QByteArray verb = QByteArray::fromStdString(request.method);
    QNetworkReply* sent = nullptr;
    if (request.body.empty()) {
        sent = impl_->manager.sendCustomRequest(networkRequest, verb);
    } else {
        auto* upload = new QBuffer();
        const QByteArray bytes = QByteArray::fromStdString(request.body);
        upload->setData(bytes);
        sentBuffers.held.push_back(bytes);
        upload->open(QIODevice::ReadOnly);
        sent = impl_->manager.sendCustomRequest(networkRequest, verb, upload);
        upload->setParent(sent);
    }
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(sent);
    QNetworkReply* raw = reply.get();
    const auto boundReadBuffer = [raw] { raw->setReadBufferSize(HTTPClient::readBufferBytes); };
    boundReadBuffer();
    QMetaObject::invokeMethod(raw, boundReadBuffer, Qt::QueuedConnection);
    QObject::connect(raw, &QNetworkReply::requestSent, raw, boundReadBuffer);

    const std::chrono::milliseconds idleTimeout = request.timeout.value_or(impl_->options.timeout);
    auto* overall = new QTimer(raw);
    overall->setSingleShot(true);
    QObject::connect(overall, &QTimer::timeout, raw, [raw, exchange] { endLater(raw, exchange, Ending::timedOut); });
    overall->start(request.deadline.value_or(deadline(request, idleTimeout)));

    auto* idle = new QTimer(raw);
    idle->setSingleShot(true);
    idle->setInterval(idleTimeout);
    QObject::connect(idle, &QTimer::timeout, raw, [raw, exchange] { endLater(raw, exchange, Ending::timedOut); });
    const auto progressed = [idle] { idle->start(); };
    QObject::connect(raw, &QNetworkReply::uploadProgress, idle, progressed);
    QObject::connect(raw, &QNetworkReply::downloadProgress, idle, progressed);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, exchange, idle] {
        idle->start();
        headersArrived(raw, exchange);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, exchange, idle] {
        idle->start();
        readAvailable(raw, exchange);
    });
    // A success whose body Qt cannot decode: Qt sets its error but leaves the reply open.
    QObject::connect(raw, &QNetworkReply::errorOccurred, raw, [raw, exchange](QNetworkReply::NetworkError error) {
        const bool success = exchange->status >= 200 && exchange->status <= 299;
        if (success && isContentError(error)) endLater(raw, exchange, Ending::undecodable);
    });
    idle->start();

    // The callback may run on any thread: it only posts to the reply's.
    CancellationRegistration registration = cancellation.onCancel([raw, exchange] {
        QMetaObject::invokeMethod(
            raw, [raw, exchange] { endLater(raw, exchange, Ending::cancelled); }, Qt::QueuedConnection);
    });

    if (!raw->isFinished()) co_await raw;
    sentBuffers.wipe();
    // After this no cancellation callback runs or is about to post an event to the reply.
    registration.reset();
    idle->stop();
    overall->stop();
    readAvailable(raw, exchange);

    switch (exchange->ending) {
    case Ending::cancelled: co_return fail(URLLoadingError{URLLoadingError::cancelled});
    case Ending::timedOut: co_return fail(URLLoadingError{URLLoadingError::timedOut});
    case Ending::undecodable: co_return fail(URLLoadingError{URLLoadingError::badServerResponse});
    case Ending::bodyTooLarge:
    case Ending::failureBodySkipped: {
        HTTPResponse response;
        response.status = exchange->status;
        response.headers = responseHeaders(*raw);
        response.bodyTooLarge = exchange->ending == Ending::bodyTooLarge;
        co_return response;
    }
    case Ending::none: break;
    }

    const QNetworkReply::NetworkError error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (error != QNetworkReply::NoError && !(status.isValid() && isStatusError(error, status.toInt()))) {
        co_return fail(transportError(error));
    }
    if (!status.isValid()) co_return fail(URLLoadingError{URLLoadingError::badServerResponse});

    HTTPResponse response;
    response.status = status.toInt();
    response.headers = responseHeaders(*raw);
    response.body = std::move(exchange->body);
    co_return response;
}

} // namespace Kelvary
