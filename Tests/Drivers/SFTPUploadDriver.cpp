// One upload through the SFTP window's remote store, for a test to kill part-way: the store connects to the
// server the given command starts (an sftp-server behind the tests' relay, speaking SFTP on its standard
// input and output), records its uploads' staging folders in the given folder, and uploads one file. It
// prints "uploading" once the upload runs, and stays until it is killed.
//
//     corvane-sftp-upload-driver --records FOLDER --host-id UUID --file PATH -- COMMAND [ARGUMENTS...]
//
// The connection is host UUID at 127.0.0.1, port 22, login "tester".

#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

struct Arguments {
    std::string records;
    std::string hostID;
    std::string file;
    std::vector<std::string> command;
};

std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments parsed;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--") {
            parsed.command.assign(argv + index + 1, argv + argc);
            break;
        }
        if (index + 1 >= argc) return std::nullopt;
        const std::string value = argv[++index];
        if (argument == "--records") parsed.records = value;
        else if (argument == "--host-id") parsed.hostID = value;
        else if (argument == "--file") parsed.file = value;
        else return std::nullopt;
    }
    if (parsed.records.empty() || parsed.file.empty() || parsed.command.empty()) return std::nullopt;
    return parsed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto arguments = parse(argc, argv);
    const auto hostID = arguments ? UUID::parse(arguments->hostID) : std::nullopt;
    if (!arguments || !hostID) {
        std::fprintf(stderr, "usage: corvane-sftp-upload-driver --records FOLDER --host-id UUID --file PATH -- COMMAND...\n");
        return 2;
    }

    SFTPUploadStagingStore records(arguments->records);
    SFTPRemoteBrowserStore::Options options;
    options.uploadStaging = &records;
    options.connector = [command = arguments->command](const HostProfile&, const std::string&,
                                                       SFTPCancellation* cancellation)
        -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
        SFTPProcessSession::Configuration configuration;
        configuration.executable = command.front();
        configuration.arguments.assign(command.begin() + 1, command.end());
        configuration.environment = {{"PATH", "/usr/bin:/bin"}};
        configuration.cancellation = cancellation;
        auto session = SFTPProcessSession::start(std::move(configuration));
        if (!session) return fail(session.error());
        return SFTPClient::handshake(std::move(session.value()));
    };
    SFTPRemoteBrowserStore store(std::move(options));

    QObject::connect(&store, &SFTPRemoteBrowserStore::stateChanged, [&] {
        if (store.state() == SFTPRemoteBrowserStore::State::failed) {
            std::fprintf(stderr, "connect failed: %s\n", store.errorMessage().value_or("").c_str());
            QCoreApplication::exit(1);
        }
        if (store.state() != SFTPRemoteBrowserStore::State::connected || !store.transferItems().empty()) return;
        store.upload(std::vector<std::filesystem::path>{arguments->file});
        std::printf("uploading\n");
        std::fflush(stdout);
    });
    HostProfile host;
    host.id = *hostID;
    host.name = "Driver";
    host.hostname = "127.0.0.1";
    host.port = 22;
    store.connect(host, "tester");
    return application.exec();
}
