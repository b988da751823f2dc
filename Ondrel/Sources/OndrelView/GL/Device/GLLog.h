#pragma once

// The renderer's structured log category (subsystem "tw.local.Kelvary.Ondrel"): "GLAtlas" for the glyph
// atlases and the frame builder's atlas retries. Information goes out at info level, errors as warnings,
// faults as critical messages.

#include <QLoggingCategory>

namespace Ondrel {

const QLoggingCategory& glAtlasLog();

} // namespace Ondrel
