// Test labels: ssh
// Which lines of ssh's terminal output ask its user something only the user can answer, with OpenSSH's own
// wording, and which lines around them, or from the servers, only look like it.

#include "Kelvary/Services/SSH/SSHUserQuestion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

TEST(SSHUserQuestionTest, OpenSSHsQuestionsAndTheLinesAroundThem)
{
    struct Case {
        std::string line;
        std::optional<SSHUserQuestion> question;
    };
    const std::vector<Case> cases = {
        {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ", SSHUserQuestion::hostKey},
        // After the warning that the key differs from the one known for the address.
        {"Are you sure you want to continue connecting (yes/no)? ", SSHUserQuestion::hostKey},
        {"Please type 'yes', 'no' or the fingerprint: ", SSHUserQuestion::hostKey},
        {"Please type 'yes' or 'no': ", SSHUserQuestion::hostKey},
        {"Enter passphrase for key '/home/ada/.ssh/id_ed25519': ", SSHUserQuestion::keyPassphrase},
        {"Enter PIN for ECDSA-SK key SHA256:abc: ", SSHUserQuestion::keyPassphrase},
        {"(ada@db.example) Verification code: ", SSHUserQuestion::serverPrompt},
        {"The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.", std::nullopt},
        {"ED25519 key fingerprint is SHA256:Jx0o3Gv5i0n8bQ.", std::nullopt},
        {"Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.", std::nullopt},
        {"Are you sure you want to continue connecting (yes/no/[fingerprint])? yes", std::nullopt},
        // Login passwords have their own path (the saved password, the fill button).
        {"ada@db.example's password: ", std::nullopt},
        {"(ada@db.example) Password: ", std::nullopt},
        {"Enter passphrase for the backup (banner text)", std::nullopt},
        {"(see the notes) remember to log out:", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(sshUserQuestion(c.line), c.question);
    }
}
