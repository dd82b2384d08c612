// One channel of the built-in model through RTNeural's own compile-time LSTM and dense layers (its
// Eigen back end), on the same weights and the same input as bench_lstm, which runs this program
// once per round of its side-by-side table. Built only when VELMORA_RTNEURAL_DIR names a checkout,
// as a program of its own: the plug-in's layer types use the same names.
//
// Counters: ns_per_sample, and checksum (the sum of one block's outputs from a fresh state).

#include "LSTMBenchInput.h"
#include "model/BuiltInModels.h"

#include <RTNeural/RTNeural.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr int hiddenSize = 40;

using Network =
    RTNeural::ModelT<float, 1, 1, RTNeural::LSTMLayerT<float, 1, hiddenSize>, RTNeural::DenseT<float, hiddenSize, 1>>;

std::unique_ptr<Network> loadedNetwork()
{
    const auto document = BuiltInModels::documentForSlot (LSTMBenchInput::slot);
    const auto json = nlohmann::json::parse (document.data, document.data + document.size);
    const auto& stateDict = json.at ("state_dict");

    auto network = std::make_unique<Network>();
    RTNeural::torch_helpers::loadLSTM<float> (stateDict, "rec.", network->get<0>());
    RTNeural::torch_helpers::loadDense<float> (stateDict, "lin.", network->get<1>());
    network->reset();
    return network;
}

// The skip connection as the plug-in's runtime applies it.
void processBlock (Network& network, float* buffer, int numSamples) noexcept
{
    for (int n = 0; n < numSamples; ++n)
    {
        const float x = buffer[n];
        buffer[n] = network.forward (&x) + x;
    }
}

void oneChannel (benchmark::State& state)
{
    auto network = loadedNetwork();
    const auto sum = LSTMBenchInput::checksum ([&] (float* block, int n) { processBlock (*network, block, n); });
    network->reset();

    auto buffer = LSTMBenchInput::testSignal (LSTMBenchInput::blockSize);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        processBlock (*network, buffer.data(), LSTMBenchInput::blockSize);
        benchmark::DoNotOptimize (buffer.data());
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;

    state.counters["ns_per_sample"] = elapsed.count() / ((double) state.iterations() * LSTMBenchInput::blockSize);
    state.counters["checksum"] = sum;
}
} // namespace

int main (int argc, char** argv)
{
#if defined(__SSE__)
    // Denormals flushed, as the plug-in runs its models.
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    benchmark::RegisterBenchmark ("rtneural_one_channel", oneChannel);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
