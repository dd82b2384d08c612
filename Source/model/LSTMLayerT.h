#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace RTNeural
{
/** A fixed-size LSTM layer: inSizeT inputs, outSizeT hidden units, gates in PyTorch's order
    (input i, forget f, cell candidate g, output o) and one summed bias per gate unit.

    Weights are held as one row of 4 * outSizeT gate values per input and one per previous hidden
    unit. Inside a row the gate values come in blocks of eight units, [i | f | g | o] for units
    8b .. 8b + 7 (see rowOf), so that a kernel can finish one block of units, activations and all,
    while the products for the next block are still running. forward() is the plain per-sample form
    of the arithmetic; RT_LSTM runs vectorised block kernels over the same storage.

    All storage is inside the object; nothing is allocated after construction.
*/
template <typename T, int inSizeT, int outSizeT>
class LSTMLayerT final
{
public:
    static constexpr int inSize = inSizeT;
    static constexpr int outSize = outSizeT;
    static constexpr int gateSize = 4 * outSizeT;
    static constexpr int unitsPerBlock = 8;

    static_assert (outSizeT % unitsPerBlock == 0, "hidden units come in blocks of eight");

    /** Position in a weight row of the value for gate (0..3 = i, f, g, o) and hidden unit. */
    static constexpr std::size_t rowOf (int gate, int unit) noexcept
    {
        return (std::size_t) ((unit / unitsPerBlock) * 4 * unitsPerBlock + gate * unitsPerBlock + unit % unitsPerBlock);
    }

private:
    static constexpr auto inDim = (std::size_t) inSizeT;
    static constexpr auto outDim = (std::size_t) outSizeT;
    static constexpr auto gateDim = (std::size_t) gateSize;

public:
    /** Clears the hidden and cell state; the weights stay. */
    void reset() noexcept
    {
        std::fill (std::begin (outs), std::end (outs), T (0));
        std::fill (std::begin (cellState), std::end (cellState), T (0));
    }

    /** One time step for the input vector (inSize values); the new hidden state is in outs. */
    void forward (const T* input) noexcept
    {
        T gates[gateDim];
        for (std::size_t r = 0; r < gateDim; ++r)
        {
            T sum = bias[r];
            for (std::size_t m = 0; m < inDim; ++m)
                sum += inputWeights[m][r] * input[m];
            for (std::size_t k = 0; k < outDim; ++k)
                sum += recurrentWeights[k][r] * outs[k];
            gates[r] = sum;
        }

        for (int j = 0; j < outSize; ++j)
        {
            const T i = sigmoid (gates[rowOf (0, j)]);
            const T f = sigmoid (gates[rowOf (1, j)]);
            const T g = std::tanh (gates[rowOf (2, j)]);
            const T o = sigmoid (gates[rowOf (3, j)]);
            const auto u = (std::size_t) j;
            cellState[u] = f * cellState[u] + i * g;
            outs[u] = o * std::tanh (cellState[u]);
        }
    }

    /** Input weights from the transposed PyTorch matrix: inSize rows of gateSize values, value
        outSize * G + j of row m belonging to gate G, unit j. Values outside that shape are ignored
        and missing ones leave the weight as it was. */
    void setWVals (const std::vector<std::vector<T>>& wVals) noexcept
    {
        for (std::size_t m = 0; m < std::min (wVals.size(), inDim); ++m)
            setRow (inputWeights[m], wVals[m]);
    }

    /** Recurrent weights from the transposed PyTorch matrix: outSize rows of gateSize values. */
    void setUVals (const std::vector<std::vector<T>>& uVals) noexcept
    {
        for (std::size_t k = 0; k < std::min (uVals.size(), outDim); ++k)
            setRow (recurrentWeights[k], uVals[k]);
    }

    /** The summed gate biases, gateSize values in PyTorch's order. */
    void setBVals (const std::vector<T>& bVals) noexcept { setRow (bias, bVals); }

    T getInputWeight (int input, int gate, int unit) const noexcept
    {
        return inputWeights[(std::size_t) input][rowOf (gate, unit)];
    }
    T getRecurrentWeight (int hidden, int gate, int unit) const noexcept
    {
        return recurrentWeights[(std::size_t) hidden][rowOf (gate, unit)];
    }
    T getBias (int gate, int unit) const noexcept { return bias[rowOf (gate, unit)]; }

    // Public so the block kernels can stream them; 64-byte alignment puts every row on cache lines.
    alignas (64) T inputWeights[inDim][gateDim] {};
    alignas (64) T recurrentWeights[outDim][gateDim] {};
    alignas (64) T bias[gateDim] {};
    alignas (64) T outs[outDim] {};      // hidden state h
    alignas (64) T cellState[outDim] {}; // cell state c

private:
    static T sigmoid (T v) noexcept { return T (1) / (T (1) + std::exp (-v)); }

    // From PyTorch's gate-major order (outSize * G + j) into the blocked one.
    static void setRow (T (&row)[gateDim], const std::vector<T>& values) noexcept
    {
        for (std::size_t r = 0; r < std::min (values.size(), gateDim); ++r)
            row[rowOf ((int) (r / outDim), (int) (r % outDim))] = values[r];
    }
};
} // namespace RTNeural
