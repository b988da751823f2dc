/*
 * Turns a failure into display text by dispatching on whichever of the three error types the
 * variant holds, each of which supplies its own wording.
 */
#include "Kelvary/Services/SFTP/Editing/SFTPEditFailure.h"

namespace Kelvary {

std::string description(const SFTPEditFailure& failure)
{
    struct Describe {
        std::string operator()(SFTPEditError error) const { return errorDescription(error); }
        std::string operator()(const SFTPConnectionError& error) const { return error.errorDescription(); }
        std::string operator()(const FileError& error) const { return error.description(); }
    };
    return std::visit(Describe{}, failure);
}

} // namespace Kelvary
