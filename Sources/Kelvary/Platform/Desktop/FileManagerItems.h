#pragma once

// Shows a file or folder selected in the desktop's file manager through the freedesktop FileManager1
// interface on the session bus (ShowItems with the item's file URI and an empty startup id). The call is
// asynchronous; its answer comes back on the GUI thread. Without a file manager owning the name the answer
// is the bus's error (org.freedesktop.DBus.Error.ServiceUnknown), so the caller can open the folder another
// way.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QObject;

namespace Kelvary::FileManagerItems {

struct Failure {
    // The D-Bus error name, such as "org.freedesktop.DBus.Error.ServiceUnknown"; empty without a bus.
    std::string name;
    std::string message;
};

// `done` runs once, on the thread of `context`, unless `context` is gone by then. `busAddress`: another bus
// than the session bus (a private one of the tests).
void show(const std::filesystem::path& item, QObject* context, std::function<void(std::optional<Failure> failure)> done,
          const std::string& busAddress = {});

} // namespace Kelvary::FileManagerItems
