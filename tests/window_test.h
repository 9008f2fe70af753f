/*
 * Holds what the tests with a window share: whether a display is there, running a command for its
 * output, and letting JUCE deliver its messages for a while.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace test
{
extern bool displayAvailable;
extern juce::String displayProblem;

inline juce::String run (const juce::StringArray& command, int timeoutMs = 20000)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return {};

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    return output.trim();
}

inline void dispatchMessages (int milliseconds = 100)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace test

// GTEST_SKIP returns from the function it stands in, so this goes straight into a test body or
// SetUp.
#define SKIP_WITHOUT_DISPLAY()                                                                                         \
    if (! test::displayAvailable)                                                                                      \
        GTEST_SKIP() << test::displayProblem;
