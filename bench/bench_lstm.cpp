// Speed of the neural runtime: ns per sample for one channel, the conditioned network and the
// stereo pair on every kernel path this processor has, against a straightforward scalar LSTM
// written here and, when the build has them (VELMORA_RTNEURAL_DIR), against RTNeural's own layers
// built at -O3 -march=native and at plain -O2. All on the same weights and input, in one run.
//
// Every figure is the median of interleaved rounds (repetitions in random order, five unless
// --benchmark_repetitions says otherwise); run it pinned to one core (taskset -c N). The closing
// table gives the ratios, and cycles per step from the core clock measured on a chain of dependent
// integer additions (one cycle each), set against the floor of the matrix-vector products.

#include "LSTMBenchInput.h"
#include "model/BuiltInModels.h"
#include "model/RTNeuralLSTM.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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
using LSTMBenchInput::blockSize;
using LSTMBenchInput::testSignal;

constexpr int hiddenSize = 40;
constexpr int gateSize = 4 * hiddenSize;
constexpr double childSeconds = 0.2; // timed run of one side-by-side program per round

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
    document["model_data"] = { { "input_size", 2 } };
    document["state_dict"] = { { "rec.weight_ih_l0", ih }, { "rec.weight_hh_l0", hh }, { "rec.bias_ih_l0", bih },
                               { "rec.bias_hh_l0", bhh },  { "lin.weight", lin },      { "lin.bias", { 0.01f } } };
    const auto text = document.dump();
    return juce::MemoryBlock (text.data(), text.size());
}

juce::MemoryBlock builtInDocument()
{
    const auto resource = BuiltInModels::documentForSlot (LSTMBenchInput::slot);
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

    float wih[gateSize] {}, whh[gateSize][hiddenSize] {}, b[gateSize] {}, w[hiddenSize] {}, bias = 0.0f;
    float h[hiddenSize] {}, c[hiddenSize] {};
};

// Median ns per sample of each benchmark, and the checksums, kept for the closing table.
std::map<std::string, double> nsPerSample;
std::map<std::string, std::vector<double>> roundsOf;
std::map<std::string, double> checksums;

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
    checksums["one_channel/" + std::string (RT_LSTM::getKernelPathName (path))] =
        LSTMBenchInput::checksum ([&] (float* block, int n) { model->process (block, block, n); });
    model->reset();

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

#if defined(VELMORA_RTNEURAL_NATIVE_BENCH) && defined(VELMORA_RTNEURAL_PLAIN_BENCH)
struct SideBySideProgram
{
    const char* name;
    const char* path; // fixed when the benchmark is built
};

const SideBySideProgram sideBySidePrograms[] = { { "rtneural_O3_native", VELMORA_RTNEURAL_NATIVE_BENCH },
                                                 { "rtneural_O2", VELMORA_RTNEURAL_PLAIN_BENCH } };

// One round of a side-by-side program: it inherits this process's core, times itself for
// childSeconds and reports its ns per sample as JSON.
void sideBySide (benchmark::State& state, SideBySideProgram program)
{
    for (auto _ : state)
    {
        const auto command = std::string ("'") + program.path + "' --benchmark_format=json --benchmark_min_time="
                             + std::to_string (childSeconds) + " 2>/dev/null";
        std::string output;
        if (auto* pipe = popen (command.c_str(), "r"))
        {
            char chunk[4096];
            for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
                output.append (chunk, n);
            pclose (pipe);
        }

        const auto json = nlohmann::json::parse (output, nullptr, false);
        if (json.is_discarded() || ! json.contains ("benchmarks") || json["benchmarks"].empty())
        {
            state.SkipWithError ("the side-by-side program did not run");
            return;
        }
        const auto& run = json["benchmarks"][0];
        const auto ns = run.at ("ns_per_sample").get<double>();
        checksums[program.name] = run.at ("checksum").get<double>();
        state.SetIterationTime (ns * 1.0e-9 * blockSize);
        state.counters["ns_per_sample"] = ns;
    }
}
#endif

class RecordingReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const auto counter = run.counters.find ("ns_per_sample");
            if (counter == run.counters.end() || run.error_occurred)
                continue;
            // Keyed by the registered name, without the iteration and timing suffixes.
            const auto& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration)
                roundsOf[name].push_back (counter->second.value);
            else if (run.aggregate_name == "median")
                nsPerSample[name] = counter->second.value;
        }
        ConsoleReporter::ReportRuns (runs);
    }
};

double medianOf (std::vector<double> values)
{
    if (values.empty())
        return std::nan ("");
    std::sort (values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

double figure (const std::string& name)
{
    const auto median = nsPerSample.find (name);
    return median != nsPerSample.end() ? median->second : medianOf (roundsOf[name]);
}

// The core clock in GHz, from a chain of dependent integer additions (one cycle each on every
// current x86 core); 0 where it cannot be measured.
double coreClockGHz()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    constexpr long iterations = 50000000;
    constexpr int addsPerIteration = 8;
    double best = 0.0;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        long value = 0, count = iterations;
        const auto start = std::chrono::steady_clock::now();
        asm volatile("1:\n\t"
                     "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                     "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                     "dec %1\n\tjnz 1b"
                     : "+r"(value), "+r"(count));
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::max (best, (double) iterations * addsPerIteration / elapsed.count());
    }
    return best;
#else
    return 0.0;
#endif
}

// Floats per vector of each path's gate products.
int lanesOf (RT_LSTM::KernelPath path)
{
    switch (path)
    {
        case RT_LSTM::KernelPath::portable:
            return 4;
        case RT_LSTM::KernelPath::avx2:
            return 8;
        case RT_LSTM::KernelPath::avx512:
            return 16;
    }
    return 1;
}

// "-" where the side-by-side programs were not built.
std::string ratioText (double ratio)
{
    if (std::isnan (ratio))
        return "-";
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f", ratio);
    return text;
}

void printTable (const std::vector<RT_LSTM::KernelPath>& paths)
{
    const auto clock = coreClockGHz();
    const auto reference = figure ("scalar_reference");
    const auto native = figure ("rtneural_O3_native");
    const auto plain = figure ("rtneural_O2");

    std::printf ("\nmedians of the rounds, ns per sample (pair: per stereo sample); core clock %.2f GHz;\n"
                 "floor: cycles of the gate products at two vector multiply-adds per cycle; x native, x -O2:\n"
                 "the path's speed-up over RTNeural at -O3 -march=native and at -O2\n",
                 clock);
    std::printf ("%-20s %9s %9s %9s %9s %9s %9s %13s %10s %10s\n", "path", "one ch", "cycles", "floor", "cond", "pair",
                 "pair/one", "pair/2 calls", "x native", "x -O2");
    if (! std::isnan (reference))
        std::printf ("%-20s %9.1f %9.0f\n", "scalar reference", reference, reference * clock);
    if (! std::isnan (native))
        std::printf ("%-20s %9.1f %9.0f\n", "RTNeural -O3 native", native, native * clock);
    if (! std::isnan (plain))
        std::printf ("%-20s %9.1f %9.0f\n", "RTNeural -O2", plain, plain * clock);

    for (auto path : paths)
    {
        const std::string name = RT_LSTM::getKernelPathName (path);
        const auto one = figure ("one_channel/" + name);
        const auto pair = figure ("stereo_pair/" + name);
        if (std::isnan (one))
            continue;
        // Vector multiply-adds of one step's gate products (input and recurrent rows), two per cycle.
        const auto floorCycles = (1.0 + hiddenSize) * gateSize / lanesOf (path) / 2.0;
        std::printf ("%-20s %9.1f %9.0f %9.0f %9.1f %9.1f %9.2f %13.2f %10s %10s\n",
                     (name + (path == RT_LSTM::bestKernelPath() ? " (dispatched)" : "")).c_str(), one, one * clock,
                     floorCycles, figure ("conditioned/" + name), pair, pair / one,
                     pair / figure ("two_separate_calls/" + name), ratioText (native / one).c_str(),
                     ratioText (plain / one).c_str());
    }

    if (! checksums.empty())
    {
        std::printf ("\nchecksums (sum of one block's outputs from a fresh state):");
        for (const auto& [name, sum] : checksums)
            std::printf ("  %s %.6f", name.c_str(), sum);
        std::printf ("\n");
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The processor runs its models with denormals flushed to zero; so do the measurements.
    const juce::ScopedNoDenormals noDenormals;

    std::vector<RT_LSTM::KernelPath> paths;
    for (auto path : { RT_LSTM::KernelPath::portable, RT_LSTM::KernelPath::avx2, RT_LSTM::KernelPath::avx512 })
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
#if defined(VELMORA_RTNEURAL_NATIVE_BENCH) && defined(VELMORA_RTNEURAL_PLAIN_BENCH)
    for (const auto& program : sideBySidePrograms)
        benchmark::RegisterBenchmark (program.name, sideBySide, program)->Iterations (1)->UseManualTime();
#endif

    // Interleaved rounds unless the command line says otherwise (later flags win).
    std::vector<char*> arguments { argv[0] };
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    char minTime[] = "--benchmark_min_time=0.2";
    for (auto* flag : { repetitions, interleaving, aggregatesOnly, minTime })
        arguments.push_back (flag);
    arguments.insert (arguments.end(), argv + 1, argv + argc);
    auto numArguments = (int) arguments.size();
    arguments.push_back (nullptr);

    benchmark::Initialize (&numArguments, arguments.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    printTable (paths);
    return 0;
}
