/*
 * Checks the side of the processor that a host sees apart from its audio: identity, buses,
 * programs, supported layouts, separate instances, loaded models, deletion and the effect of
 * construction on the documents folder. No test here prepares the processor, so everything checked
 * must hold straight after construction. Two tests change something shared by the whole process
 * and put it back at the end: one moves JUCE's message thread role to another thread, the other
 * changes the mode of the real documents folder.
 */
#include "ProcessorFixture.h"

#include "engine/ParameterTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace ProcessorFixture;

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// JUCE's own: what a plug-in's private message thread on Linux runs.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

TEST (ProcessorShell, IdentityAnswers)
{
    RovozirezAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Velmora");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    // One program although there is nothing to choose from, because some hosts cope badly with a
    // count of 0.
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    // Index 3 is beyond the only program and must still give an empty name.
    EXPECT_EQ (processor.getProgramName (3), "");
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // Assertions rather than expectations: getBus returns null for a bus that does not exist, and
    // the lines below dereference it.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
}

TEST (ProcessorShell, ProgramCallsChangeNothing)
{
    RovozirezAudioProcessor processor;
    const auto before = stateOf (processor);
    // 5 and, further down, 7 are outside the single program, while 0 is inside it; valid and
    // invalid indices alike must leave the state's bytes unchanged.
    processor.setCurrentProgram (5);
    processor.changeProgramName (0, "Renamed");
    processor.changeProgramName (7, "Other");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (stateOf (processor), before);
}

TEST (ProcessorShell, BusLayoutRule)
{
    RovozirezAudioProcessor processor;
    using Set = juce::AudioChannelSet;

    // An empty list makes a layout without any bus on that side, which is not the same as a bus
    // that is present but disabled.
    auto layoutOf = [] (std::initializer_list<Set> inputs, std::initializer_list<Set> outputs)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : inputs)
            layout.inputBuses.add (s);
        for (const auto& s : outputs)
            layout.outputBuses.add (s);
        return layout;
    };

    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    };
    // Input and output must be equal and also mono or stereo. Equality alone would let 5.1
    // through, and the layout without buses too, where both main sets are empty.
    const Case cases[] = {
        { "stereo to stereo", layoutOf ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono to mono", layoutOf ({ Set::mono() }, { Set::mono() }), true },
        { "stereo to mono", layoutOf ({ Set::stereo() }, { Set::mono() }), false },
        { "mono to stereo", layoutOf ({ Set::mono() }, { Set::stereo() }), false },
        { "5.1 to 5.1", layoutOf ({ Set::create5point1() }, { Set::create5point1() }), false },
        { "no output bus", layoutOf ({ Set::stereo() }, {}), false },
        { "no buses", layoutOf ({}, {}), false },
        { "disabled input", layoutOf ({ Set::disabled() }, { Set::stereo() }), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.supported) << c.what;
}

TEST (ProcessorShell, TwoProcessorsAreIndependent)
{
    RovozirezAudioProcessor first;
    RovozirezAudioProcessor second;
    setRaw (first, "driveKnob", 0.7f);
    setRaw (first, "BiasButton", 1.0f);

    EXPECT_FLOAT_EQ (rawValue (first, "driveKnob"), 0.7f);
    // 0.1 is the knob's default, so the 0.7 given to the first instance has not reached the
    // second.
    EXPECT_FLOAT_EQ (rawValue (second, "driveKnob"), 0.1f);
    EXPECT_EQ (rawValue (second, "BiasButton"), 0.0f);
    // Different addresses: the instances do not share their models.
    EXPECT_NE (&first.getModelInstance (0, 0), &second.getModelInstance (0, 0));
    EXPECT_NE (stateOf (first), stateOf (second));
}

#if JUCE_LINUX || JUCE_BSD
// A plug-in on Linux runs JUCE's message thread itself, and the LV2 wrapper deletes the processor
// from the host's thread. The parameter tree's timer fires on that message thread, so deletion
// must wait until the thread is between messages: here the message in hand takes 200 ms.
TEST (ProcessorShell, DeletionFromAnotherThreadWaitsForTheMessageThread)
{
    // Held by pointer so that the test decides the moment of deletion, in the middle of a message.
    auto processor = std::make_unique<RovozirezAudioProcessor>();
    setRaw (*processor, "driveKnob", 0.7f);

    auto* messageManager = juce::MessageManager::getInstance();
    std::atomic<bool> taken { false }, stop { false }, started { false }, finished { false };
    std::thread messageThread (
        [&]
        {
            messageManager->setCurrentThreadAsMessageThread();
            taken = true;
            // The dispatch call returns false at once when no message is waiting, so the loop
            // sleeps briefly and gets to look at stop again. A blocking call could keep join()
            // waiting for ever.
            while (! stop)
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    // Until the role has moved, this thread still counts as the message thread, and the deletion
    // would have nothing to wait for.
    while (! taken)
        std::this_thread::yield();

    juce::MessageManager::callAsync (
        [&]
        {
            started = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            finished = true;
        });
    // Deleting before the message has begun would not test the wait; from here on, the 200 ms are
    // running.
    while (! started)
        std::this_thread::yield();
    processor.reset();
    // Can be true right after reset() only if the deletion waited for the message to end.
    EXPECT_TRUE (finished);

    stop = true;
    // The other thread must have stopped dispatching before this one takes the role back for the
    // tests that follow.
    messageThread.join();
    messageManager->setCurrentThreadAsMessageThread();
}
#endif

TEST (ProcessorShell, ModelsLoadedIntoEverySlot)
{
    RovozirezAudioProcessor processor;
    for (size_t slot = 0; slot < RovozirezAudioProcessor::numModelSlots; ++slot)
    {
        // An inputSize of 1 serves as the sign of a loaded model, read for both values of the
        // first index in each slot.
        EXPECT_EQ (processor.getModelInstance (0, slot).inputSize, 1) << slot;
        EXPECT_EQ (processor.getModelInstance (1, slot).inputSize, 1) << slot;
    }
}

TEST (ProcessorShell, ReadOnlyDocumentsFolderGetsOnlyTheOwnersWriteBit)
{
    // Folder modes before and after constructing a processor: a folder the owner may not write
    // gains the owner's write bit and nothing else; any other folder is left as it is.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto path = documents.getFullPathName().toStdString();
    const auto modeOf = [&path]
    {
        struct stat info
        {
        };
        EXPECT_EQ (::stat (path.c_str(), &info), 0);
        // Keeps the permission and special bits and drops the file type, so a folder's 040755
        // compares as 0755.
        return info.st_mode & 07777;
    };

    // Each pair is the mode before and after. 0555 with the owner's write bit 0200 added is 0755;
    // the last two pairs have that bit already and must not change.
    const mode_t cases[][2] = { { 0555, 0755 }, { 0500, 0700 }, { 0550, 0750 }, { 0750, 0750 }, { 0700, 0700 } };
    for (const auto& c : cases)
    {
        // Set anew for each case, since the previous construction may have changed the mode.
        ASSERT_EQ (::chmod (path.c_str(), c[0]), 0);
        {
            // The inner scope ends the processor's life before the mode is read, so the destructor
            // must not alter or undo the change either.
            RovozirezAudioProcessor processor;
        }
        EXPECT_EQ (modeOf(), c[1]) << "from " << std::oct << c[0];
    }
    ::chmod (path.c_str(), 0755);
    EXPECT_TRUE (presetFolder().isDirectory());
}
