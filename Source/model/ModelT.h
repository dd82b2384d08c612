#pragma once

#include <tuple>
#include <utility>

namespace RTNeural
{
/** A chain of fixed-size layers run one after the other: each layer's outs feed the next one.
    inSizeT and outSizeT are the sizes at the two ends of the chain. */
template <typename T, int inSizeT, int outSizeT, typename... Layers>
class ModelT final
{
public:
    static constexpr int inSize = inSizeT;
    static constexpr int outSize = outSizeT;
    static constexpr auto numLayers = sizeof...(Layers);

    static_assert (numLayers > 0, "a model needs at least one layer");

    template <int index>
    auto& get() noexcept
    {
        return std::get<index> (layers);
    }

    template <int index>
    const auto& get() const noexcept
    {
        return std::get<index> (layers);
    }

    /** Clears the state of every layer. */
    void reset() noexcept
    {
        std::apply ([] (auto&... layer) { (layer.reset(), ...); }, layers);
    }

    /** One step through the whole chain; returns the first output of the last layer. */
    T forward (const T* input) noexcept
    {
        forwardFrom<0> (input);
        return getOutputs()[0];
    }

    const T* getOutputs() const noexcept { return std::get<numLayers - 1> (layers).outs; }

private:
    template <std::size_t index>
    void forwardFrom (const T* input) noexcept
    {
        auto& layer = std::get<index> (layers);
        layer.forward (input);
        if constexpr (index + 1 < numLayers)
            forwardFrom<index + 1> (layer.outs);
    }

    std::tuple<Layers...> layers;
};
} // namespace RTNeural
