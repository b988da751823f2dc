// How long one passphrase derivation of the vault takes with the parameters every new vault writes (Argon2id,
// 3 passes over 64 MiB, one lane): the slow step of creating a vault and of every opening with the passphrase.
// The bounds of what an envelope may demand (10 passes, 1 GiB) are timed beside it for scale.
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace Kelvary;

void derive(benchmark::State& state, std::uint64_t operations, std::uint64_t memory)
{
    const SecretBytes passphrase = SecretBytes::fromString("correct horse battery staple");
    const VaultKeyDerivationParameters parameters{"argon2id13", Bytes(16, 0x5a), operations, memory};
    for (auto _ : state) {
        auto key = VaultKeyEnvelopeCrypto::derivePassphraseKey(passphrase, parameters);
        if (!key) std::abort();
        benchmark::DoNotOptimize(key->data());
    }
}

void writtenParameters(benchmark::State& state)
{
    derive(state, VaultKeyEnvelopeCrypto::writtenOperationsLimit, VaultKeyEnvelopeCrypto::writtenMemoryLimitBytes);
}

void largestAccepted(benchmark::State& state)
{
    derive(state, VaultKeyEnvelopeCrypto::maximumOperationsLimit, VaultKeyEnvelopeCrypto::maximumMemoryLimitBytes);
}

} // namespace

BENCHMARK(writtenParameters)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(largestAccepted)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
