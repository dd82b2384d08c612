// Speed of the neural runtime: ns per sample for one channel, the conditioned network and the
// stereo pair on every kernel path this processor has, against a straightforward scalar LSTM
// written here, all in one run. The closing table gives the ratios.

#include "model/BuiltInModels.h"
#include "model/RTNeuralLSTM.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512; // samples per call: a 128-sample host block at four times the rate
constexpr int builtInSlot = 8; // the 176.4/192 kHz model, the one that runs oversampled
constexpr int hiddenSize = 40;
constexpr int gateSize = 4 * hiddenSize;
constexpr double sampleRate = 192000.0; // Hz, for the test tone

std::vector<float> testSignal (int numSamples)
{
    std::vector<float> signal ((size_t) numSamples);
    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / sampleRate;
        signal[(size_t) n] =
            (float) (0.6 * std::sin (2.0 * M_PI * 220.0 * t) + 0.25 * std::sin (2.0 * M_PI * 1375.0 * t));
    }
    return signal;
}

// A two-input document with weights of the trained models' size, for the conditioned network.
juce::MemoryBlock conditionedDocument()
{
    std::mt19937 random (2);
    auto uniform = [&random] (float limit) { return std::uniform_real_distribution<float> (-limit, limit) (random); };
    std::vector<std::vector<float>> ih (gateSize, std::vector<float> (2)),
        hh (gateSize, std::vector<float> (hiddenSize));
    std::vector<float> bih (gateSize), bhh (gateSize);
    for (int r = 0; r < gateSize; ++r)
    {
        for (auto& w : ih[(size_t) r])
            w = uniform (1.0f);
        for (auto& w : hh[(size_t) r])
            w = uniform (0.25f);
        bih[(size_t) r] = uniform (0.3f);
        bhh[(size_t) r] = uniform (0.3f);
    }
    std::vector<std::vector<float>> lin (1, std::vector<float> (hiddenSize));
    for (auto& w : lin[0])
        w = uniform (0.4f);

    nlohmann::json document;
    document["model_data"] = {{"input_size", 2}};
    document["state_dict"] = {{"rec.weight_ih_l0", ih}, {"rec.weight_hh_l0", hh}, {"rec.bias_ih_l0", bih},
                              {"rec.bias_hh_l0", bhh},  {"lin.weight", lin},      {"lin.bias", {0.01f}}};
    const auto text = document.dump();
    return juce::MemoryBlock (text.data(), text.size());
}

juce::MemoryBlock builtInDocument()
{
    const auto resource = BuiltInModels::documentForSlot (builtInSlot);
    return juce::MemoryBlock (resource.data, resource.size);
}

std::unique_ptr<RT_LSTM> modelFor (const juce::MemoryBlock& document, RT_LSTM::KernelPath path)
{
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (document);
    model->setKernelPath (path);
    return model;
}

// The textbook step in plain float code over PyTorch's own layout: the yardstick.
class ScalarLSTM
{
public:
    explicit ScalarLSTM (const juce::MemoryBlock& document)
    {
        const auto json = nlohmann::json::parse (static_cast<const char*> (document.getData()),
                                                 static_cast<const char*> (document.getData()) + document.getSize());
        const auto& dict = json.at ("state_dict");
        const auto ih = dict.at ("rec.weight_ih_l0").get<std::vector<std::vector<float>>>();
        const auto hh = dict.at ("rec.weight_hh_l0").get<std::vector<std::vector<float>>>();
        const auto bih = dict.at ("rec.bias_ih_l0").get<std::vector<float>>();
        const auto bhh = dict.at ("rec.bias_hh_l0").get<std::vector<float>>();
        for (int r = 0; r < gateSize; ++r)
        {
            wih[r] = ih[(size_t) r][0];
            for (int k = 0; k < hiddenSize; ++k)
                whh[r][k] = hh[(size_t) r][(size_t) k];
            b[r] = bih[(size_t) r] + bhh[(size_t) r];
        }
        const auto lin = dict.at ("lin.weight").get<std::vector<std::vector<float>>>();
        for (int j = 0; j < hiddenSize; ++j)
            w[j] = lin[0][(size_t) j];
        bias = dict.at ("lin.bias").get<std::vector<float>>()[0];
    }

    void process (const float* input, float* output, int numSamples) noexcept
    {
        for (int n = 0; n < numSamples; ++n)
        {
            const float x = input[n];
            float a[gateSize];
            for (int r = 0; r < gateSize; ++r)
            {
                float sum = b[r] + wih[r] * x;
                for (int k = 0; k < hiddenSize; ++k)
                    sum += whh[r][k] * h[k];
                a[r] = sum;
            }
            float y = bias;
            for (int j = 0; j < hiddenSize; ++j)
            {
                const float i = sigmoid (a[j]);
                const float f = sigmoid (a[hiddenSize + j]);
                const float g = std::tanh (a[2 * hiddenSize + j]);
                const float o = sigmoid (a[3 * hiddenSize + j]);
                c[j] = f * c[j] + i * g;
                h[j] = o * std::tanh (c[j]);
                y += w[j] * h[j];
            }
            output[n] = y + x;
        }
    }

private:
    static float sigmoid (float v) noexcept { return 1.0f / (1.0f + std::exp (-v)); }

    float wih[gateSize]{}, whh[gateSize][hiddenSize]{}, b[gateSize]{}, w[hiddenSize]{}, bias = 0.0f;
    float h[hiddenSize]{}, c[hiddenSize]{};
};

// ns per sample of each benchmark, kept for the closing table.
std::map<std::string, double> nsPerSample;

// Times the benchmark loop itself, so that the counter reads plainly in ns per sample (or per pair).
class SampleClock
{
public:
    explicit SampleClock (benchmark::State& s) : state (s), start (std::chrono::steady_clock::now()) {}

    ~SampleClock()
    {
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        const auto samples = (double) state.iterations() * blockSize;
        state.SetItemsProcessed ((int64_t) samples);
        state.counters["ns_per_sample"] = elapsed.count() / samples;
    }

private:
    benchmark::State& state;
    std::chrono::steady_clock::time_point start;
};

void oneChannel (benchmark::State& state, RT_LSTM::KernelPath path)
{
    auto model = modelFor (builtInDocument(), path);
    auto buffer = testSignal (blockSize);
    {
        SampleClock clock (state);
        for (auto _ : state)
        {
            model->process (buffer.data(), buffer.data(), blockSize);
            benchmark::DoNotOptimize (buffer.data());
        }
    }
}

void conditioned (benchmark::State& state, RT_LSTM::KernelPath path)
{
    auto model = modelFor (conditionedDocument(), path);
    auto buffer = testSignal (blockSize);
    float conditioning = 0.5f;
    {
        SampleClock clock (state);
        for (auto _ : state)
        {
            conditioning = conditioning == 0.5f ? 0.6f : 0.5f; // a ramp in every block
            model->process (buffer.data(), conditioning, buffer.data(), blockSize);
            benchmark::DoNotOptimize (buffer.data());
        }
    }
}

// Per pair of samples: both channels of one stereo block.
void stereoPair (benchmark::State& state, RT_LSTM::KernelPath path)
{
    const auto document = builtInDocument();
    auto left = modelFor (document, path);
    auto right = modelFor (document, path);
    auto leftBuffer = testSignal (blockSize);
    auto rightBuffer = testSignal (blockSize + 7);
    {
        SampleClock clock (state);
        for (auto _ : state)
        {
            RT_LSTM::processPair (*left, *right, leftBuffer.data(), rightBuffer.data(), leftBuffer.data(),
                                  rightBuffer.data(), blockSize);
            benchmark::DoNotOptimize (leftBuffer.data());
            benchmark::DoNotOptimize (rightBuffer.data());
        }
    }
}

void twoSeparateCalls (benchmark::State& state, RT_LSTM::KernelPath path)
{
    const auto document = builtInDocument();
    auto left = modelFor (document, path);
    auto right = modelFor (document, path);
    auto leftBuffer = testSignal (blockSize);
    auto rightBuffer = testSignal (blockSize + 7);
    {
        SampleClock clock (state);
        for (auto _ : state)
        {
            left->process (leftBuffer.data(), leftBuffer.data(), blockSize);
            right->process (rightBuffer.data(), rightBuffer.data(), blockSize);
            benchmark::DoNotOptimize (leftBuffer.data());
            benchmark::DoNotOptimize (rightBuffer.data());
        }
    }
}

void scalarReference (benchmark::State& state)
{
    auto model = std::make_unique<ScalarLSTM> (builtInDocument());
    auto buffer = testSignal (blockSize);
    {
        SampleClock clock (state);
        for (auto _ : state)
        {
            model->process (buffer.data(), buffer.data(), blockSize);
            benchmark::DoNotOptimize (buffer.data());
        }
    }
}

class RecordingReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const auto counter = run.counters.find ("ns_per_sample");
            if (counter != run.counters.end() && run.run_type == Run::RT_Iteration)
                nsPerSample[run.benchmark_name()] = counter->second.value;
        }
        ConsoleReporter::ReportRuns (runs);
    }
};

void printRatios (const std::vector<RT_LSTM::KernelPath>& paths)
{
    const auto reference = nsPerSample["scalar_reference"];
    std::printf ("\n%-10s %12s %12s %12s %14s %14s %14s\n", "path", "one ch ns", "cond ns", "pair ns", "scalar/one",
                 "pair/one", "pair/2 calls");
    std::printf ("%-10s %12.1f\n", "scalar", reference);
    for (auto path : paths)
    {
        const std::string name = RT_LSTM::getKernelPathName (path);
        const auto one = nsPerSample["one_channel/" + name];
        const auto cond = nsPerSample["conditioned/" + name];
        const auto pair = nsPerSample["stereo_pair/" + name];
        const auto separate = nsPerSample["two_separate_calls/" + name];
        std::printf ("%-10s %12.1f %12.1f %12.1f %14.2f %14.2f %14.2f%s\n", name.c_str(), one, cond, pair,
                     reference / one, pair / one, pair / separate,
                     path == RT_LSTM::bestKernelPath() ? "  (dispatched)" : "");
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The processor runs its models with denormals flushed to zero; so do the measurements.
    const juce::ScopedNoDenormals noDenormals;

    std::vector<RT_LSTM::KernelPath> paths;
    for (auto path : {RT_LSTM::KernelPath::portable, RT_LSTM::KernelPath::avx2, RT_LSTM::KernelPath::avx512})
        if (RT_LSTM::isKernelPathAvailable (path))
            paths.push_back (path);

    benchmark::RegisterBenchmark ("scalar_reference", scalarReference);
    for (auto path : paths)
    {
        const std::string name = RT_LSTM::getKernelPathName (path);
        benchmark::RegisterBenchmark (("one_channel/" + name).c_str(), oneChannel, path);
        benchmark::RegisterBenchmark (("conditioned/" + name).c_str(), conditioned, path);
        benchmark::RegisterBenchmark (("stereo_pair/" + name).c_str(), stereoPair, path);
        benchmark::RegisterBenchmark (("two_separate_calls/" + name).c_str(), twoSeparateCalls, path);
    }

    benchmark::Initialize (&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    printRatios (paths);
    return 0;
}
