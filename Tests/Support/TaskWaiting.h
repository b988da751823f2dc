#pragma once

// Runs a coroutine task to its end on a nested event loop of the calling (GUI) thread and hands back its
// result, whatever the result type (QCoro's own waiting needs one that can be made empty).

#include <QCoroTask>

#include <optional>
#include <utility>

namespace TestSupport {

template <typename T>
T waitForTask(QCoro::Task<T> task)
{
    auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<std::optional<T>> { co_return co_await std::move(inner); };
    return std::move(*QCoro::waitFor(wrapped(std::move(task))));
}

inline void waitForTask(QCoro::Task<void> task)
{
    QCoro::waitFor(std::move(task));
}

} // namespace TestSupport
