#pragma once

// Shared by the model runtime and loader tests: PyTorch-layout tensors, the writer that turns them
// into model documents, a double-precision reference network, and snapshots of an RT_LSTM's contents.

#include "model/RTNeuralLSTM.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace ModelTest
{
constexpr int hiddenSize = 40;
constexpr int gateSize = 4 * hiddenSize;

using Matrix = std::vector<std::vector<float>>;

/** One network's parameters exactly as PyTorch names and shapes them. */
struct ModelTensors
{
    int inputSize = 1;
    Matrix weightIh;            // gateSize rows x inputSize
    Matrix weightHh;            // gateSize rows x hiddenSize
    std::vector<float> biasIh;  // gateSize
    std::vector<float> biasHh;  // gateSize
    Matrix linWeight;           // 1 row x hiddenSize
    std::vector<float> linBias; // 1

    /** Weights of the size and structure a trained model of this kind has: input weights up to
        about 1, recurrent weights that keep the state stable, forget-gate biases near +1. */
    static ModelTensors trainedLike (int numInputs, std::uint32_t seed)
    {
        std::mt19937 random (seed);
        auto uniform = [&random] (float limit)
        { return std::uniform_real_distribution<float> (-limit, limit) (random); };

        ModelTensors t;
        t.inputSize = numInputs;
        t.weightIh.assign (gateSize, std::vector<float> ((size_t) numInputs));
        t.weightHh.assign (gateSize, std::vector<float> (hiddenSize));
        t.biasIh.resize (gateSize);
        t.biasHh.resize (gateSize);
        t.linWeight.assign (1, std::vector<float> (hiddenSize));
        t.linBias = { uniform (0.05f) };

        for (int r = 0; r < gateSize; ++r)
        {
            const bool forgetGate = r >= hiddenSize && r < 2 * hiddenSize;
            for (int m = 0; m < numInputs; ++m)
                t.weightIh[(size_t) r][(size_t) m] = uniform (m == 0 ? 1.0f : 0.5f);
            for (auto& w : t.weightHh[(size_t) r])
                w = uniform (0.25f);
            t.biasIh[(size_t) r] = uniform (0.3f);
            t.biasHh[(size_t) r] = uniform (0.3f) + (forgetGate ? 1.0f : 0.0f);
        }

        for (auto& w : t.linWeight[0])
            w = uniform (0.4f);

        return t;
    }

    /** Every element distinct, so that a value found in the wrong place shows. */
    static ModelTensors numbered (int numInputs)
    {
        ModelTensors t = trainedLike (numInputs, 1);
        float next = 0.0f;
        auto number = [&next] { return next += 1.0f / 1024.0f; };
        for (auto& row : t.weightIh)
            for (auto& w : row)
                w = number();
        for (auto& row : t.weightHh)
            for (auto& w : row)
                w = number();
        for (auto& b : t.biasIh)
            b = number();
        for (auto& b : t.biasHh)
            b = -number();
        for (auto& w : t.linWeight[0])
            w = number();
        t.linBias[0] = number();
        return t;
    }
};

/** The document for a set of tensors, with the header the shipped documents carry. Member order
    is the shipped one; tests reorder, remove or add members on the returned value. */
inline nlohmann::ordered_json makeDocument (const ModelTensors& t)
{
    nlohmann::ordered_json document;
    document["model_data"] = {
        { "model", "SimpleRNN" }, { "input_size", t.inputSize }, { "skip", 1 },         { "output_size", 1 },
        { "unit_type", "LSTM" },  { "num_layers", 1 },           { "hidden_size", 40 }, { "bias_fl", true }
    };
    document["state_dict"] = { { "rec.weight_ih_l0", t.weightIh }, { "rec.weight_hh_l0", t.weightHh },
                               { "rec.bias_ih_l0", t.biasIh },     { "rec.bias_hh_l0", t.biasHh },
                               { "lin.weight", t.linWeight },      { "lin.bias", t.linBias } };
    return document;
}

/** The text in the shipped documents' form: one line, ", " and ": " between items. */
inline std::string writeText (const nlohmann::ordered_json& document)
{
    std::string text = document.dump();
    std::string spaced;
    spaced.reserve (text.size() * 11 / 10);
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        spaced += c;
        if (c == '"' && (i == 0 || text[i - 1] != '\\'))
            inString = ! inString;
        if (! inString && (c == ',' || c == ':'))
            spaced += ' ';
    }
    return spaced;
}

/** The bytes of the text and nothing else: no terminator after them. */
inline juce::MemoryBlock toBlock (const std::string& text)
{
    return juce::MemoryBlock (text.data(), text.size());
}

inline juce::MemoryBlock documentBlock (const ModelTensors& t)
{
    return toBlock (writeText (makeDocument (t)));
}

/** The forward step written out in double precision straight from the PyTorch tensors. */
class ReferenceNetwork
{
public:
    explicit ReferenceNetwork (const ModelTensors& t)
        : inputSize ((size_t) t.inputSize)
        , inputWeights (inputSize * gateSize)
        , recurrentWeights ((size_t) hiddenSize * gateSize)
        , bias (gateSize)
        , denseWeights (hiddenSize)
        , denseBias (t.linBias[0])
        , a (gateSize)
        , h (hiddenSize, 0.0)
        , c (hiddenSize, 0.0)
    {
        // Column-major copies, so that the gate sums run over contiguous rows.
        for (size_t r = 0; r < (size_t) gateSize; ++r)
        {
            for (size_t m = 0; m < inputSize; ++m)
                inputWeights[m * gateSize + r] = t.weightIh[r][m];
            for (size_t k = 0; k < (size_t) hiddenSize; ++k)
                recurrentWeights[k * gateSize + r] = t.weightHh[r][k];
            bias[r] = (double) t.biasIh[r] + (double) t.biasHh[r];
        }
        for (size_t j = 0; j < (size_t) hiddenSize; ++j)
            denseWeights[j] = t.linWeight[0][j];
    }

    void reset()
    {
        std::fill (h.begin(), h.end(), 0.0);
        std::fill (c.begin(), c.end(), 0.0);
    }

    /** Network output plus the skip connection, for the inputs {sample, conditioning...}. */
    double process (const double* x)
    {
        // Tiles of 16 gate rows keep their sums in registers; 10^6 steps of this take about a second.
        constexpr size_t tile = 16;
        for (size_t r0 = 0; r0 < (size_t) gateSize; r0 += tile)
        {
            double sum[tile];
            for (size_t i = 0; i < tile; ++i)
                sum[i] = bias[r0 + i];
            for (size_t m = 0; m < inputSize; ++m)
                for (size_t i = 0; i < tile; ++i)
                    sum[i] += inputWeights[m * gateSize + r0 + i] * x[m];
            for (size_t k = 0; k < (size_t) hiddenSize; ++k)
                for (size_t i = 0; i < tile; ++i)
                    sum[i] += recurrentWeights[k * gateSize + r0 + i] * h[k];
            for (size_t i = 0; i < tile; ++i)
                a[r0 + i] = sum[i];
        }

        double y = denseBias;
        for (size_t j = 0; j < (size_t) hiddenSize; ++j)
        {
            const double i = sigmoid (a[j]);
            const double f = sigmoid (a[hiddenSize + j]);
            const double g = tanh (a[2 * hiddenSize + j]);
            const double o = sigmoid (a[3 * hiddenSize + j]);
            c[j] = f * c[j] + i * g;
            h[j] = o * tanh (c[j]);
            y += denseWeights[j] * h[j];
        }
        return y + x[0];
    }

private:
    static double sigmoid (double v) { return 1.0 / (1.0 + std::exp (-v)); }

    // Exact to double rounding, and a good deal quicker than std::tanh for 10^8 calls.
    static double tanh (double v) { return 1.0 - 2.0 / (std::exp (2.0 * v) + 1.0); }

    size_t inputSize;
    std::vector<double> inputWeights, recurrentWeights, bias, denseWeights;
    double denseBias;
    std::vector<double> a, h, c;
};

/** A copy of everything an RT_LSTM holds that loading or processing may change. */
struct Snapshot
{
    explicit Snapshot (const RT_LSTM& model)
        : inputSize (model.inputSize)
        , lastConditioning (model.lastConditioning)
        , conditioningStep (model.conditioningStep)
        , conditioningRamping (model.conditioningRamping)
        , one (bytesOf (model.oneInputModel))
        , two (bytesOf (model.twoInputModel))
        , three (bytesOf (model.threeInputModel))
        , frames (bytesOf (model.twoInputFrame) + bytesOf (model.threeInputFrame))
    {
    }

    bool operator== (const Snapshot& other) const
    {
        return inputSize == other.inputSize
               && std::memcmp (&lastConditioning, &other.lastConditioning, sizeof (float)) == 0
               && std::memcmp (&conditioningStep, &other.conditioningStep, sizeof (float)) == 0
               && conditioningRamping == other.conditioningRamping && one == other.one && two == other.two
               && three == other.three && frames == other.frames;
    }

    template <typename Object>
    static std::string bytesOf (const Object& object)
    {
        return std::string (reinterpret_cast<const char*> (&object), sizeof (Object));
    }

    template <int numInputs>
    static std::string bytesOf (const RT_LSTM::Network<numInputs>& model)
    {
        const auto& lstm = model.template get<0>();
        const auto& dense = model.template get<1>();
        return bytesOf (lstm.inputWeights) + bytesOf (lstm.recurrentWeights) + bytesOf (lstm.bias) + bytesOf (lstm.outs)
               + bytesOf (lstm.cellState) + bytesOf (dense.weights) + bytesOf (dense.bias);
    }

    int inputSize;
    float lastConditioning, conditioningStep;
    bool conditioningRamping;
    std::string one, two, three, frames;
};

/** Every kernel path this build and this processor can run. */
inline std::vector<RT_LSTM::KernelPath> availableKernelPaths()
{
    std::vector<RT_LSTM::KernelPath> paths;
    for (auto path : { RT_LSTM::KernelPath::portable, RT_LSTM::KernelPath::avx2, RT_LSTM::KernelPath::avx512 })
        if (RT_LSTM::isKernelPathAvailable (path))
            paths.push_back (path);
    return paths;
}
} // namespace ModelTest
