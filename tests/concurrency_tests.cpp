// A host's three threads at once: audio, automation and the message thread. Meant to be run
// under ThreadSanitizer, which reports any data race.

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

// Three worker threads play, automate and save for three seconds while the test's own thread
// serves as the message thread and keeps opening and closing editors. The saved state is compared
// with the parameters only after all of them have stopped.
TEST (Concurrency, audioAutomationStateAndEditorTogetherStayConsistent)
{
    auto processor = test::makeProcessor();
    processor->prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<int64_t> blocks { 0 };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            // Each thread has a generator of its own, as sharing one would itself be a data race.
            std::mt19937 random (1);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

            while (running)
            {
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < 256; ++n)
                        buffer.setSample (c, n, noise (random));

                processor->processBlock (buffer, midi);
                ++blocks;
            }
        });

    std::thread automation (
        [&]
        {
            std::mt19937 random (2);
            std::uniform_real_distribution<float> normalised (0.0f, 1.0f);

            while (running)
            {
                for (int i = 0; i < processor->numParameters; ++i)
                    processor->valueTreeState.getParameter (processor->parameterIds[(size_t) i])
                        ->setValueNotifyingHost (normalised (random));

                // Program numbers run from 0 to 3, which is why the message thread expects less
                // than 4.
                processor->setCurrentProgram ((int) (random() % 4));
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    // Some hosts save and restore from a thread of their own while the message thread runs.
    std::thread background (
        [&]
        {
            std::mt19937 random (4);
            juce::MemoryBlock partial; // one parameter without a value, one missing
            // The parsed element is a temporary that lives to the end of this statement, long
            // enough to be copied.
            juce::AudioProcessor::copyXmlToBinary (
                *juce::parseXML (R"(<OK><PARAM id="HiCut"/><PARAM id="Z" value="1"/><PARAM id="Pow" value="1"/></OK>)"),
                partial);

            while (running)
            {
                juce::MemoryBlock state;
                processor->getStateInformation (state);
                // About half the restores bring back the state just saved, the others the
                // incomplete one.
                if (random() % 2 == 0)
                    processor->setStateInformation (state.getData(), (int) state.getSize());
                else
                    processor->setStateInformation (partial.getData(), (int) partial.getSize());
            }
        });

    const auto end = juce::Time::getMillisecondCounter() + 3000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        // The editor is destroyed at the end of each pass, after about 5 ms of messages, while the
        // other threads go on.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        EXPECT_LT (processor->getCurrentProgram(), 4);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    // Lowered before the joins, which would otherwise wait for ever. The threads use this test's
    // locals by reference, so they must end before it does.
    running = false;
    background.join();
    automation.join();
    audio.join();
    // Delivers what the threads left in the message queue, so that the state can settle.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // Shows that the audio loop really ran beside the others.
    EXPECT_GT (blocks.load(), 100);

    // Settled, the saved state names exactly the parameters' values.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);

    for (int i = 0; i < processor->numParameters; ++i)
    {
        const auto& id = processor->parameterIds[(size_t) i];
        const auto* element = xml->getChildByAttribute ("id", id);
        ASSERT_NE (element, nullptr) << id;
        // The XML yields a double while the parameter holds a float, so both are compared as
        // floats.
        EXPECT_EQ ((float) element->getDoubleAttribute ("value"),
                   processor->valueTreeState.getRawParameterValue (id)->load())
            << id;
    }
}
