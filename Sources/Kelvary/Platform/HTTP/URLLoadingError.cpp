/*
 * Turns an error's numeric code into its sentence through one switch, reading no other state.
 */
#include "Kelvary/Platform/HTTP/URLLoadingError.h"

namespace Kelvary {

std::string URLLoadingError::description() const
{
    // `code` is a plain integer, not the enum, so compilers don't warn when a new enumerator has
    // no case here.
    switch (code) {
    case cancelled: return "網路要求已取消。";
    case badURL: return "網址無效。";
    case timedOut: return "網路要求逾時。";
    case unsupportedURL: return "不支援此網址。";
    case cannotFindHost: return "找不到指定主機名稱的伺服器。";
    case cannotConnectToHost: return "無法連接伺服器。";
    case networkConnectionLost: return "網路連線已中斷。";
    case dnsLookupFailed: return "無法查詢伺服器的網域名稱。";
    case resourceUnavailable: return "要求的資源目前無法使用。";
    case notConnectedToInternet: return "目前似乎沒有網際網路連線。";
    case badServerResponse: return "伺服器回傳了無效的回應。";
    case secureConnectionFailed: return "無法與伺服器建立安全連線。";
    // Takes `unknown` (-1) and any number without a case, such as -1007.
    default: return "發生未知的網路錯誤。";
    }
}

} // namespace Kelvary
