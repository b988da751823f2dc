// How long one snippet sync pass takes over a full collection on the Firestore emulator: 6000 records (500
// live snippets beside 5500 deletions, the most a partition holds), listed page by page, each checked and
// opened, merged into the store and saved. The store already holds the same content, so the pass uploads
// nothing: this is the wait of every pass at the limit. Run it from a release build; the emulator starts once.
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"
#include "Kelvary/Services/Snippets/SnippetSyncEngine.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreEmulator.h"

#include <benchmark/benchmark.h>

#include <QUrl>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Kelvary;
using TestPeers::FirestoreEmulator;

constexpr int liveSnippets = 500;
constexpr int deletions = 5500;
const std::string uid = "bench";

VaultMasterKey masterKey()
{
    return VaultMasterKey::make(Bytes(32, 0x2A), 1).value();
}

bool fillCollection(FirestoreEmulator& emulator, const std::string& project)
{
    std::vector<std::pair<std::string, std::string>> documents;
    const UUID device = UUID::random();
    for (int index = 0; index < liveSnippets + deletions; ++index) {
        SnippetRemoteValue value{UUID::random(), std::nullopt, 3};
        if (index < liveSnippets) {
            CommandSnippet snippet;
            snippet.id = value.id;
            snippet.title = "部署 " + std::to_string(index);
            snippet.command = "rsync -a --delete build/ deploy@web-" + std::to_string(index) + ":/srv/www/";
            snippet.category = "部署";
            value.value = snippet;
        }
        auto record = CommandSnippetSyncCodec::encrypt(value, project, uid, masterKey(), device);
        if (!record.ok()) return false;
        documents.emplace_back("users/" + uid + "/commandSnippets/" + value.id.lowercaseString(),
                               TestSupport::RawRecordFields::of(record.value()).json());
    }
    std::string failure;
    if (emulator.commitDocuments(project, documents, &failure)) return true;
    std::fprintf(stderr, "%s\n", failure.c_str());
    return false;
}

void SnippetSyncPassOverSixThousandRecords(benchmark::State& state)
{
    TestSupport::ensureCoreApplication();
    std::string failure;
    FirestoreEmulator* emulator = FirestoreEmulator::shared(&failure);
    if (emulator == nullptr) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const std::string project = emulator->newProjectID();
    if (!fillCollection(*emulator, project)) {
        state.SkipWithError("the emulator refused the records");
        return;
    }
    HTTPClient client;
    FirestoreSnippetBackend backend(project, client, QUrl(QString::fromStdString(emulator->apiRoot())));
    TestSupport::TemporaryDirectory root;
    CommandSnippetStore store(root.file("Command Snippets/snippets.json"));
    const std::string scope = SnippetSyncPolicy::scope(project, uid);
    store.bindScope(scope);
    if (!store.prepareUnifiedSync(scope, true).ok()) {
        state.SkipWithError("the store could not be enrolled");
        return;
    }
    // Signed in as the owner: the emulator's rules hold as they would for the application.
    const std::string token = FirestoreEmulator::unsignedIDToken(uid, project);
    const auto pass = [&] {
        SnippetSyncEngine::Validate validate = [] { return Result<void, SnippetSyncFailure>{}; };
        return TestSupport::run(SnippetSyncEngine::perform(store, project, uid, token,
                                                           masterKey(), UUID::random(), backend, validate));
    };
    // The first pass brings every record in; the timed ones meet a store that already holds them.
    if (!pass().ok()) {
        state.SkipWithError("the first pass failed");
        return;
    }
    for (auto _ : state) {
        auto result = pass();
        if (!result.ok() || result.value() != SnippetSyncPass::completed) {
            state.SkipWithError("a pass failed");
            return;
        }
    }
    state.counters["records"] = liveSnippets + deletions;
}

BENCHMARK(SnippetSyncPassOverSixThousandRecords)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
