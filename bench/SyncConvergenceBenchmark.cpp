// The convergence run of the sync tests, longer: three computers (processes of the sync computer driver, clocks
// right, two hours ahead and two hours behind) editing hosts, groups, saved passwords, snippets, bookmarks and
// the connection log and running rounds in a seeded random order, one round killed part-way, then checked
// against the model of the sync rules (Tests/Services/Sync/Automatic/SyncConvergenceScenario.h). The test runs
// two seeds of 48 steps; this runs six seeds of 400 steps each, on a Cloud Firestore and a Firebase Auth
// emulator of its own. Each seed is kept within a few minutes of the cloud's clock, since the rules treat every
// conflict as recent there.
//
// Reported per seed: the wall time, and the rounds, edits and confirmations it made. A run that finds the
// libraries other than the rules make them fails with the first difference.
//
//     build/release/bench/SyncConvergenceBenchmark [--benchmark_filter=Convergence/7/]

#include "Services/Sync/Automatic/SyncConvergenceScenario.h"

#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/EmulatorSignIn.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/FirestoreDateRelay.h"
#include "peers/FirestoreEmulator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr std::size_t stepsPerSeed = 400;

struct Emulators {
    TestPeers::FirestoreEmulator* firestore = nullptr;
    std::unique_ptr<TestPeers::FirebaseAuthEmulator> auth;
};

std::unique_ptr<Emulators> running;

Emulators& emulators()
{
    if (running) return *running;
    running = std::make_unique<Emulators>();
    std::string failure;
    running->firestore = TestPeers::FirestoreEmulator::shared(&failure);
    if (running->firestore == nullptr) {
        std::fprintf(stderr, "SyncConvergenceBenchmark: %s\n", failure.c_str());
        std::exit(1);
    }
    running->auth = TestPeers::FirebaseAuthEmulator::start("demo-corvane-convergence", &failure);
    if (!running->auth) {
        std::fprintf(stderr, "SyncConvergenceBenchmark: %s\n", failure.c_str());
        std::exit(1);
    }
    return *running;
}

void Convergence(benchmark::State& state)
{
    TestSupport::ensureCoreApplication();
    Emulators& peers = emulators();
    for (auto _ : state) {
        const std::string project = peers.firestore->newProjectID();
        TestPeers::FirestoreDateRelay relay("http://127.0.0.1:" + std::to_string(peers.firestore->port()));
        const std::string subject = "converging-" + project;
        SyncConvergence::Scenario scenario({project, relay.baseURL() + "/v1", peers.auth->baseURL()}, relay,
                                           [&] { return TestSupport::emulatorRefreshToken(*peers.auth, subject); });
        const auto seed = static_cast<std::uint32_t>(state.range(0));
        const auto started = std::chrono::steady_clock::now();
        const auto failure = scenario.run({seed, stepsPerSeed, stepsPerSeed / 2});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto ended = scenario.finish();
        relay.release();
        if (failure || ended) {
            state.SkipWithError((failure ? *failure : *ended).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["steps"] = static_cast<double>(stepsPerSeed);
        state.counters["rounds"] = static_cast<double>(scenario.tally().rounds);
        state.counters["edits"] = static_cast<double>(scenario.tally().edits);
        state.counters["confirmations"] = static_cast<double>(scenario.tally().confirmations);
        state.counters["copiesKept"] = static_cast<double>(scenario.tally().copiesKept);
    }
}

} // namespace

BENCHMARK(Convergence)->DenseRange(1, 6)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    running.reset();
    benchmark::Shutdown();
    return 0;
}
