#pragma once

// What the cloud backends' tests share: a QCoreApplication for the HTTP client's event loop, running a
// backend's task to its end, and a loopback stand-in that passes every request on to a real peer while
// counting them.

#include <QCoreApplication>

#include <QCoroTask>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/TaskWaiting.h"

namespace TestSupport {

inline void ensureCoreApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "cloud-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

template <typename T>
T run(QCoro::Task<T> task)
{
    return waitForTask(std::move(task));
}

// Passes each request on to `baseURL` (http://127.0.0.1:PORT) unchanged and returns the peer's reply.
inline std::unique_ptr<LoopbackHTTPServer> forwardingServer(std::string baseURL)
{
    return std::make_unique<LoopbackHTTPServer>(
        [baseURL = std::move(baseURL)](const StandInRequest& request) { return forwardRequest(baseURL, request); });
}

// Answers the n-th request with the n-th reply, and every later one with the last.
inline std::unique_ptr<LoopbackHTTPServer> scriptedServer(std::vector<StandInReply> replies)
{
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return std::make_unique<LoopbackHTTPServer>(
        [replies = std::move(replies), next](const StandInRequest&) {
            const std::size_t index = next->fetch_add(1);
            return replies.empty() ? StandInReply{} : replies[std::min(index, replies.size() - 1)];
        });
}

// `json` with blanks before its closing brace, so that it is exactly `size` bytes long (never shorter).
inline std::string paddedJSON(std::string json, std::size_t size)
{
    if (json.size() >= size || json.empty() || json.back() != '}') return json;
    json.insert(json.size() - 1, size - json.size(), ' ');
    return json;
}

} // namespace TestSupport
