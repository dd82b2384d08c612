#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace RTNeural
{
/** Loading of fixed-size layers from PyTorch state dictionaries held as JSON.

    Tensors are read with the JSON library's own conversions, so a tensor that is not an array, or an
    element that is neither a number nor a boolean, fails with its type_error. A tensor of the wrong
    shape fails with its out_of_range before anything is written to the layer, so nothing is ever read
    or written outside a tensor or a layer.
*/
namespace torch_helpers
{
namespace detail
{
/** The transpose of a matrix held as a vector of rows; the result has as many rows as the
    input's first row has values. Elements missing from a shorter row come out as zero. */
template <typename T>
std::vector<std::vector<T>> transpose (const std::vector<std::vector<T>>& x)
{
    const auto outerSize = x.size();
    const auto innerSize = outerSize > 0 ? x[0].size() : std::size_t (0);
    std::vector<std::vector<T>> y (innerSize, std::vector<T> (outerSize, T (0)));

    for (std::size_t i = 0; i < outerSize; ++i)
        for (std::size_t j = 0; j < std::min (innerSize, x[i].size()); ++j)
            y[j][i] = x[i][j];

    return y;
}

[[noreturn]] inline void throwShapeError (const nlohmann::json& tensor, const std::string& name,
                                          const std::string& expected, std::size_t found)
{
    throw nlohmann::json::out_of_range::create (
        401, "tensor \"" + name + "\": expected " + expected + ", found " + std::to_string (found), &tensor);
}

/** The tensor `name` of the state dictionary as a rows x columns matrix of T. */
template <typename T>
std::vector<std::vector<T>> readMatrix (const nlohmann::json& stateDict, const std::string& name, std::size_t rows,
                                        std::size_t columns)
{
    const auto& tensor = stateDict.at (name);
    auto matrix = tensor.get<std::vector<std::vector<T>>>();

    if (matrix.size() != rows)
        throwShapeError (tensor, name, std::to_string (rows) + " rows", matrix.size());

    for (const auto& row : matrix)
        if (row.size() != columns)
            throwShapeError (tensor, name, std::to_string (columns) + " values per row", row.size());

    return matrix;
}

/** The tensor `name` of the state dictionary as a vector of exactly `size` values of T. */
template <typename T>
std::vector<T> readVector (const nlohmann::json& stateDict, const std::string& name, std::size_t size)
{
    const auto& tensor = stateDict.at (name);
    auto vector = tensor.get<std::vector<T>>();

    if (vector.size() != size)
        throwShapeError (tensor, name, std::to_string (size) + " values", vector.size());

    return vector;
}
} // namespace detail

/** Sets a dense layer from prefix + "weight" (outSize x inSize) and then prefix + "bias" (outSize).
    The weights are written before the bias is read. */
template <typename T, typename DenseType>
void loadDense (const nlohmann::json& modelJson, const std::string& prefix, DenseType& dense)
{
    const auto weights = detail::readMatrix<T> (modelJson, prefix + "weight", (std::size_t) DenseType::outSize,
                                                (std::size_t) DenseType::inSize);
    dense.setWeights (weights);

    const auto bias = detail::readVector<T> (modelJson, prefix + "bias", (std::size_t) DenseType::outSize);
    dense.setBias (bias.data());
}

/** Sets an LSTM layer from PyTorch's one-layer parameters under `prefix`, in three stages, each
    written only once its tensors are read and checked: input weights (weight_ih_l0), recurrent
    weights (weight_hh_l0), then the sum of the two biases (bias_ih_l0 + bias_hh_l0). */
template <typename T, typename LSTMType>
void loadLSTM (const nlohmann::json& modelJson, const std::string& prefix, LSTMType& lstm)
{
    const auto gateSize = (std::size_t) LSTMType::gateSize;

    const auto inputWeights =
        detail::readMatrix<T> (modelJson, prefix + "weight_ih_l0", gateSize, (std::size_t) LSTMType::inSize);
    lstm.setWVals (detail::transpose (inputWeights));

    const auto recurrentWeights =
        detail::readMatrix<T> (modelJson, prefix + "weight_hh_l0", gateSize, (std::size_t) LSTMType::outSize);
    lstm.setUVals (detail::transpose (recurrentWeights));

    const auto inputBias = detail::readVector<T> (modelJson, prefix + "bias_ih_l0", gateSize);
    auto bias = detail::readVector<T> (modelJson, prefix + "bias_hh_l0", gateSize);
    for (std::size_t r = 0; r < inputBias.size(); ++r)
        bias[r] += inputBias[r];
    lstm.setBVals (bias);
}
} // namespace torch_helpers
} // namespace RTNeural
