#pragma once

// The PAM service every process of the vault tests checks passwords with: the executable starts itself again
// under pam_wrapper (see PamPasswordCheckTests.cpp), with this service's only backend pam_matrix and the
// current user's password below. Without pam_wrapper installed PAM_WRAPPER stays unset and the PAM cases skip.

#include <cstdlib>

namespace VaultTest {

inline constexpr const char* pamService = "corvane-test";
inline constexpr const char* pamPassword = "correct horse";

inline bool pamIsWrapped()
{
    return std::getenv("PAM_WRAPPER") != nullptr;
}

} // namespace VaultTest
