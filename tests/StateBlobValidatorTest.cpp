// Malformed state blobs as a damaged project or preset file, or a hostile one, may hold them.
// The framework's tree reader trusts the counts and sizes it reads; the blobs below would make it
// reserve gigabytes, append billions of values or recurse until the stack runs out.

#include "engine/StateBlobValidator.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace
{
using ProcessorFixture::stateOf;

// Writes the framework's binary tree stream by hand, so that any count or size can be claimed.
struct BlobWriter
{
    juce::MemoryOutputStream out;

    BlobWriter& text (const char* value)
    {
        out.writeString (value);
        return *this;
    }
    BlobWriter& count (int value)
    {
        out.writeCompressedInt (value);
        return *this;
    }
    BlobWriter& byte (int value)
    {
        out.writeByte ((char) value);
        return *this;
    }
    BlobWriter& raw (const void* data, size_t size)
    {
        out.write (data, size);
        return *this;
    }
    juce::MemoryBlock block() const { return out.getMemoryBlock(); }
};

constexpr int hugeCount = 0x7fffffff;

juce::MemoryBlock hugeChildCount()
{
    return BlobWriter().text ("Velmora").count (0).count (hugeCount).block();
}

juce::MemoryBlock hugePropertyCount()
{
    return BlobWriter().text ("Velmora").count (hugeCount).block();
}

// One property whose value claims to be a 2 GB binary block.
juce::MemoryBlock hugeBinaryValue()
{
    return BlobWriter().text ("Velmora").count (1).text ("x").count (hugeCount).byte (8).count (0).block();
}

// One property whose value claims to be an array of two billion elements.
juce::MemoryBlock hugeArrayValue()
{
    return BlobWriter().text ("Velmora").count (1).text ("x").count (6).byte (7).count (hugeCount).count (0).block();
}

// Children nested in children, a few bytes per level.
juce::MemoryBlock deeplyNestedChildren (int depth)
{
    BlobWriter writer;
    for (int i = 0; i < depth; ++i)
        writer.text ("PARAM").count (0).count (1);
    return writer.text ("PARAM").count (0).count (0).block();
}

// Arrays nested in arrays inside one property.
juce::MemoryBlock deeplyNestedArrays (int depth)
{
    BlobWriter writer;
    writer.text ("Velmora").count (1).text ("x");
    for (int i = 0; i < depth; ++i)
        writer.count (3).byte (7).count (1);
    return writer.count (0).count (0).block();
}

// A property count of minus 2^31: the reader's negation of it overflows.
juce::MemoryBlock unrepresentableCount()
{
    const unsigned char count[] = { 0x84, 0x00, 0x00, 0x00, 0x80 };
    return BlobWriter().text ("Velmora").raw (count, sizeof (count)).block();
}

// Found by the state fuzzer: one name given twice, each time an empty binary value. The reader
// compares the two values, and comparing empty blocks hands the C library a null pointer.
juce::MemoryBlock repeatedEmptyBinaryValue()
{
    return BlobWriter()
        .text ("Velmora")
        .count (2)
        .text ("x")
        .count (1)
        .byte (8)
        .text ("x")
        .count (1)
        .byte (8)
        .count (0)
        .block();
}

// The same, with the empty values inside arrays.
juce::MemoryBlock repeatedArrayOfEmptyBinaryValues()
{
    BlobWriter writer;
    writer.text ("Velmora").count (2);
    for (int i = 0; i < 2; ++i)
        writer.text ("x").count (4).byte (7).count (1).count (1).byte (8);
    return writer.count (0).block();
}

juce::MemoryBlock oversizedBlob()
{
    juce::MemoryBlock block;
    block.setSize (StateBlobValidator::maximumBlobBytes + 1, true);
    std::memcpy (block.getData(), "Velmora", 8);
    return block;
}

// Found by the state fuzzer (scripts/ci-fuzz.sh) before the check was in place: a state as the
// processor writes it, mutated so that a parameter's node claims a vast number of properties.
// The reader then spent minutes reading empty names past the end of the data.
juce::MemoryBlock fuzzFoundPropertyCount()
{
    static const unsigned char bytes[] = {
        0x56, 0x65, 0x6c, 0x6d, 0x6f, 0x72, 0x61, 0x00, 0x01, 0x02, 0x43, 0x75, 0x72, 0x72, 0x65, 0x6e, 0x74, 0x5f,
        0x53, 0x65, 0x6c, 0x65, 0x63, 0x74, 0x65, 0x64, 0x5f, 0x50, 0x72, 0x65, 0x73, 0x65, 0x74, 0x00, 0x01, 0x09,
        0x05, 0x44, 0x65, 0x66, 0x61, 0x75, 0x6c, 0x74, 0x00, 0x50, 0x72, 0x65, 0x73, 0x65, 0x74, 0x5f, 0x48, 0x61,
        0x73, 0x5f, 0x42, 0x65, 0x65, 0x6e, 0x5f, 0x4d, 0x6f, 0x64, 0x69, 0x66, 0x69, 0x65, 0x64, 0x00, 0x01, 0x01,
        0x03, 0x01, 0x0b, 0x50, 0x41, 0x52, 0x41, 0x4d, 0x00, 0x01, 0x02, 0x69, 0x64, 0x00, 0x01, 0x0d, 0x05, 0x41,
        0x67, 0x61, 0x69, 0x6e, 0x42, 0x75, 0x74, 0x74, 0x6f, 0x6e, 0x00, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x00, 0x01,
        0x09, 0x04, 0x00, 0x00, 0x00, 0x00, 0xfd, 0x00, 0x00, 0x00, 0x50, 0x41, 0x52, 0x41, 0x4d, 0x00, 0x01, 0x02,
        0x69, 0x64, 0x00, 0x01, 0x08, 0x05, 0x6c, 0x70, 0x4b, 0x6e, 0x6f, 0x62, 0x00, 0x76, 0x61, 0x6c, 0x75, 0x65,
        0x00, 0x01, 0x09, 0x04, 0x69, 0x64, 0x00, 0x01, 0x0d, 0x05, 0x00, 0x00, 0x60, 0x20, 0x00, 0x06, 0x70, 0xdb,
        0x6f, 0x75, 0x74, 0x74, 0x4b, 0x6e, 0x72, 0x6d, 0x69, 0x62, 0x6f, 0x00, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x00,
        0x01, 0x09, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x41, 0x52, 0x41, 0x4d, 0x00,
        0x01, 0x02, 0x69, 0x64, 0x00, 0x01, 0x0d, 0x05, 0x70, 0x6f, 0x77, 0x65, 0x72, 0x42, 0x75, 0x74, 0x74, 0x6f,
        0x6e, 0x00, 0x76, 0x61, 0x6c, 0x75, 0x65, 0x00, 0x04, 0x56, 0x65, 0x6c, 0x6d, 0x6f, 0x72, 0x61, 0x00, 0x01,
        0x03, 0x43, 0x75, 0x72, 0x72, 0x65, 0x6e, 0x74, 0x5f, 0x53, 0x65, 0x6c, 0x65, 0x63, 0x74, 0x65, 0x64, 0x5f,
        0x50, 0x72, 0x65, 0x73, 0x65, 0x74, 0x00, 0x01, 0x09, 0x05, 0x44, 0x65, 0x66, 0x09, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x41, 0x52, 0x41, 0x4d, 0x00, 0x01, 0x02, 0x69, 0x64, 0x00, 0x01,
        0x0d, 0x05, 0x75, 0x6c, 0x74, 0x72, 0x61, 0x42, 0x5f, 0x61,
    };
    return juce::MemoryBlock (bytes, sizeof (bytes));
}

struct MalformedCase
{
    const char* name;
    juce::MemoryBlock (*make)();
};

const MalformedCase malformedCases[] = {
    { "child count of two billion", hugeChildCount },
    { "property count of two billion", hugePropertyCount },
    { "binary value of two gigabytes", hugeBinaryValue },
    { "array of two billion values", hugeArrayValue },
    { "children nested 100000 deep", [] { return deeplyNestedChildren (100000); } },
    { "arrays nested 100000 deep", [] { return deeplyNestedArrays (100000); } },
    { "count of minus 2^31", unrepresentableCount },
    { "fuzzer's node with a vast property count", fuzzFoundPropertyCount },
    { "a name given twice, with empty binary values", repeatedEmptyBinaryValue },
    { "a name given twice, with arrays of empty binary values", repeatedArrayOfEmptyBinaryValues },
    { "blob larger than any state", oversizedBlob },
};

TEST (StateBlobValidator, RefusesBlobsThatWouldMakeTheReaderRunAway)
{
    for (const auto& c : malformedCases)
    {
        const auto blob = c.make();
        EXPECT_FALSE (StateBlobValidator::isSafeToRead (blob.getData(), blob.getSize())) << c.name;
    }
}

TEST (StateBlobValidator, MalformedBlobsLeaveTheProcessorAsItWas)
{
    RovozirezAudioProcessor processor;
    ProcessorFixture::setRaw (processor, "driveKnob", 0.7f);
    const auto before = stateOf (processor);

    for (const auto& c : malformedCases)
    {
        const auto blob = c.make();
        const auto start = std::chrono::steady_clock::now();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        EXPECT_EQ (stateOf (processor), before) << c.name;
        EXPECT_LT (seconds, 1.0) << c.name; // not a timing goal: a run-away reader takes minutes or dies
    }
}

TEST (StateBlobValidator, PassesEveryStateTheProcessorWritesAndEveryCutOfIt)
{
    RovozirezAudioProcessor processor;
    ProcessorFixture::setRaw (processor, "lpKnob", 5000.0f);
    processor.getParameterState().state.setProperty ("Extra_Root_Property", "kept", nullptr);
    const auto blob = stateOf (processor);

    EXPECT_TRUE (StateBlobValidator::isSafeToRead (blob.getData(), blob.getSize()));
    // A blob cut short is read as far as it goes (its documented meaning), so it must pass.
    for (size_t length = 0; length < blob.getSize(); ++length)
        EXPECT_TRUE (StateBlobValidator::isSafeToRead (blob.getData(), length)) << "cut at " << length;
}

TEST (StateBlobValidator, PassesUnusualButHarmlessBlobs)
{
    const double value = 0.25;
    const juce::MemoryBlock cases[] = {
        // A negative property count: the reader returns the bare root.
        BlobWriter().text ("Velmora").count (-3).block(),
        // Counts larger than the data but small: the reader stops at the end of the data.
        BlobWriter().text ("Velmora").count (0).count (40).block(),
        BlobWriter().text ("Velmora").count (1).text ("x").count (6).byte (7).count (50).block(),
        // An unknown value marker with a size the data holds: the reader skips it.
        BlobWriter().text ("Velmora").count (1).text ("x").count (4).byte (42).text ("ab").count (0).block(),
        // Many children, each present.
        [&]
        {
            BlobWriter writer;
            writer.text ("Velmora").count (0).count (500);
            for (int i = 0; i < 500; ++i)
                writer.text ("PARAM")
                    .count (1)
                    .text ("value")
                    .count (9)
                    .byte (4)
                    .raw (&value, sizeof (value))
                    .count (0);
            return writer.block();
        }(),
        // Nesting a little deeper than ours.
        deeplyNestedChildren (StateBlobValidator::maximumDepth - 2),
    };

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_TRUE (StateBlobValidator::isSafeToRead (cases[i].getData(), cases[i].getSize())) << "case " << i;
}

// A number that is not a number, stored in a parameter's node: the framework's range clipping
// lets NaN through, and a NaN drive or gain would silence the plug-in for good.
TEST (StateBlobValidator, NonFiniteStoredValuesDoNotReachTheParameters)
{
    for (const double stored : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity() })
    {
        RovozirezAudioProcessor source;
        auto tree = source.getParameterState().copyState();
        for (auto child : tree)
            child.setProperty ("value", stored, nullptr);
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);

        RovozirezAudioProcessor processor;
        processor.setStateInformation (stream.getData(), (int) stream.getDataSize());
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto raw = ranged->convertFrom0to1 (ranged->getValue());
            EXPECT_TRUE (std::isfinite (raw)) << ranged->paramID << " restored from " << stored;
            EXPECT_GE (raw, ranged->getNormalisableRange().start) << ranged->paramID;
            EXPECT_LE (raw, ranged->getNormalisableRange().end) << ranged->paramID;
            EXPECT_TRUE (std::isfinite (ProcessorFixture::rawValue (processor, ranged->paramID))) << ranged->paramID;
            if (std::isnan (stored)) // counts as a node without a value: the default
                EXPECT_EQ (ranged->getValue(), ranged->getDefaultValue()) << ranged->paramID;
        }
    }
}

// Found by fuzzing: a node whose id, or a root property, is a non-finite number. The framework
// turns ids and names into text and has no text for such numbers; they are dropped on restore.
TEST (StateBlobValidator, NonFiniteIdsAndNamesAreDropped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    RovozirezAudioProcessor processor;
    ProcessorFixture::setRaw (processor, "hpKnob", 200.0f);
    auto tree = processor.getParameterState().copyState();
    tree.getChildWithProperty ("id", "hpKnob").setProperty ("id", nan, nullptr);
    tree.getChildWithProperty ("id", "lpKnob").setProperty ("id", inf, nullptr);
    tree.setProperty ("Current_Selected_Preset", nan, nullptr);
    juce::ValueTree nested ("EXTRA");
    nested.setProperty ("deep", -inf, nullptr);
    tree.appendChild (nested, nullptr);

    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    processor.setStateInformation (stream.getData(), (int) stream.getDataSize());

    const auto& state = processor.getParameterState().state;
    EXPECT_FALSE (state.hasProperty ("Current_Selected_Preset"));
    EXPECT_FALSE (state.getChildWithName ("EXTRA").hasProperty ("deep"));
    // The nodes without an id no longer bind: both parameters keep their values and get new nodes.
    EXPECT_FLOAT_EQ (ProcessorFixture::rawValue (processor, "hpKnob"), 200.0f);
    EXPECT_FLOAT_EQ (ProcessorFixture::rawValue (processor, "lpKnob"), 20000.0f);
    EXPECT_TRUE (state.getChildWithProperty ("id", "hpKnob").isValid());
    for (auto child : state)
        for (int i = 0; i < child.getNumProperties(); ++i)
        {
            const auto& value = child.getProperty (child.getPropertyName (i));
            EXPECT_FALSE (value.isDouble() && ! std::isfinite ((double) value)
                          && child.getPropertyName (i) != juce::Identifier ("value"));
        }
}
} // namespace
