#pragma once

// The terminal modes that the buffers' write path obeys: insert mode, left/right margin mode and
// autowrap. A terminal keeps one of these and shares it with both of its buffers, so a mode switched once
// is in force on both screens; a buffer made on its own keeps a private one.

namespace Ondrel {

struct WriteModes {
    bool insertMode = false;
    bool marginMode = false;
    bool wraparound = false;
};

} // namespace Ondrel
