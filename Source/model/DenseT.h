#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace RTNeural
{
/** A fixed-size dense (linear) layer: outs = weights * input + bias. */
template <typename T, int inSizeT, int outSizeT>
class DenseT final
{
public:
    static constexpr int inSize = inSizeT;
    static constexpr int outSize = outSizeT;

private:
    static constexpr auto inDim = (std::size_t) inSizeT;
    static constexpr auto outDim = (std::size_t) outSizeT;

public:
    /** The layer has no state; present so that models can reset every layer alike. */
    void reset() noexcept {}

    void forward (const T* input) noexcept
    {
        for (int o = 0; o < outSize; ++o)
        {
            T sum = bias[o];
            for (int i = 0; i < inSize; ++i)
                sum += weights[o][i] * input[i];
            outs[o] = sum;
        }
    }

    /** Weights in PyTorch's layout: outSize rows of inSize values. Values outside that shape are ignored. */
    void setWeights (const std::vector<std::vector<T>>& newWeights) noexcept
    {
        for (std::size_t o = 0; o < std::min (newWeights.size(), (std::size_t) outSize); ++o)
            for (std::size_t i = 0; i < std::min (newWeights[o].size(), (std::size_t) inSize); ++i)
                weights[o][i] = newWeights[o][i];
    }

    /** outSize bias values. */
    void setBias (const T* newBias) noexcept { std::copy (newBias, newBias + outSize, bias); }

    alignas (64) T weights[outDim][inDim] {};
    T bias[outDim] {};
    T outs[outDim] {};
};
} // namespace RTNeural
