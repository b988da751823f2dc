#include "Kelvary/Platform/HTTP/HTTPClient.h"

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

// Only the reply's own transport failures; an error Qt raises for an HTTP status is the status itself. Qt
// names 400 and 418 an invalid protocol operation and 407 a proxy's demand, so those count as statuses too.
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int value = int(error);
    return (value >= 201 && value <= 299) || (value >= 401 && value <= 499)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

URLLoadingError transportError(QNetworkReply::NetworkError error)
{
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

// Why the client itself ended a reply early.
enum class Ending { none, cancelled, timedOut, bodyTooLarge, failureBodySkipped };

struct Exchange {
    std::size_t limit = 0;
    std::optional<std::size_t> failureLimit;
    bool readsFailureBody = true;
    CancellationToken cancellation;
    Ending ending = Ending::none;
    int status = 0;
    std::string body;
};

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply) reply->deleteLater();
    }
};

// Marks why the client ends the reply (the first reason holds) and ends it from the event loop, never from
// inside one of the reply's own signals: ending it emits `finished`, which resumes the waiting coroutine, and
// that must not happen under a signal of the object it is about to release. A reply that has finished keeps
// the mark too: its last bytes are read after `finished`, and a body that overflows there is still too large.
// On the reply's thread only.
void endLater(QNetworkReply* reply, const std::shared_ptr<Exchange>& exchange, Ending ending)
{
    if (exchange->ending != Ending::none) return;
    exchange->ending = ending;
    if (reply->isFinished()) return;
    QMetaObject::invokeMethod(
        reply, [reply] {
            if (!reply->isFinished()) reply->abort();
        },
        Qt::QueuedConnection);
}

void readAvailable(QNetworkReply* reply, const std::shared_ptr<Exchange>& exchange)
{
    if (exchange->ending != Ending::none) return;
    while (reply->bytesAvailable() > 0) {
        // The callback's abort is queued; a piece that arrives before it runs must not be kept.
        if (exchange->cancellation.isCancelled()) {
            exchange->body.clear();
            exchange->body.shrink_to_fit();
            endLater(reply, exchange, Ending::cancelled);
            return;
        }
        const std::size_t room = exchange->limit + 1 - std::min(exchange->body.size(), exchange->limit + 1);
        const QByteArray chunk = reply->read(qint64(std::min<std::size_t>(room, 65'536)));
        if (chunk.isEmpty()) break;
        exchange->body.append(chunk.constData(), std::size_t(chunk.size()));
        if (exchange->body.size() > exchange->limit) {
            exchange->body.clear();
            exchange->body.shrink_to_fit();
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

QCoro::Task<Result<HTTPResponse, URLLoadingError>> HTTPClient::send(HTTPRequest request,
                                                                   CancellationToken cancellation)
{
    if (cancellation.isCancelled()) co_return fail(URLLoadingError{URLLoadingError::cancelled});
    if (auto refused = refusal(request.url)) co_return fail(*refused);
    if (!isToken(request.method)) co_return fail(URLLoadingError{URLLoadingError::badURL});

    QNetworkRequest networkRequest(request.url);
    for (const auto& header : request.headers) {
        if (!isToken(header.name) || !isHeaderSafe(header.value)) {
            co_return fail(URLLoadingError{URLLoadingError::badURL});
        }
        networkRequest.setRawHeader(QByteArray::fromStdString(header.name), QByteArray::fromStdString(header.value));
    }
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    auto exchange = std::make_shared<Exchange>();
    exchange->limit = request.maximumBodyBytes;
    exchange->failureLimit = request.maximumFailureBodyBytes;
    exchange->readsFailureBody = request.readsFailureBody;
    exchange->cancellation = cancellation;

    const QByteArray body = QByteArray::fromStdString(request.body);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        impl_->manager.sendCustomRequest(networkRequest, QByteArray::fromStdString(request.method), body));
    QNetworkReply* raw = reply.get();
    // Qt's own buffer stays small: it stops reading the socket until we have taken what it holds.
    raw->setReadBufferSize(65'536);

    auto* idle = new QTimer(raw);
    idle->setSingleShot(true);
    idle->setInterval(request.timeout.value_or(impl_->options.timeout));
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
    idle->start();

    // The callback may run on any thread: it only posts to the reply's.
    CancellationRegistration registration = cancellation.onCancel([raw, exchange] {
        QMetaObject::invokeMethod(
            raw, [raw, exchange] { endLater(raw, exchange, Ending::cancelled); }, Qt::QueuedConnection);
    });

    if (!raw->isFinished()) co_await raw;
    // After this no cancellation callback runs or is about to post an event to the reply.
    registration.reset();
    idle->stop();
    readAvailable(raw, exchange);

    switch (exchange->ending) {
    case Ending::cancelled: co_return fail(URLLoadingError{URLLoadingError::cancelled});
    case Ending::timedOut: co_return fail(URLLoadingError{URLLoadingError::timedOut});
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
    if (error != QNetworkReply::NoError && !(isStatusError(error) && status.isValid())) {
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
