#pragma once

// Whether the calling thread is the GUI thread (the thread of the QCoreApplication), where nothing may wait
// on the user or on a slow peer. Without a QCoreApplication no thread is.

namespace Kelvary {

bool isGuiThread();

} // namespace Kelvary
