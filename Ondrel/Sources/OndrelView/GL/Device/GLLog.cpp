/*
 * Creates the log category on first use, with debug messages off by default.
 */
#include "OndrelView/GL/Device/GLLog.h"

namespace Ondrel {

const QLoggingCategory& glAtlasLog() {
    static const QLoggingCategory category("tw.local.Kelvary.Ondrel.GLAtlas", QtInfoMsg);
    return category;
}

} // namespace Ondrel
