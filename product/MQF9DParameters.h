#pragma once

#include <array>
#include <cstddef>

// The product's parameter contract, in one place: the indices the processor, the DSP object and
// the editor use, each parameter's ID, choice texts and default step, and the factory programs
// written as the steps a user would set.
namespace QLT::MQF9DParameters
{
enum Index
{
    pow,
    lowCut,
    highCut,
    load,
    count
};

template <size_t N>
using Choices = std::array<const char*, N>;

inline constexpr Choices<2> powChoices { "Off", "On" };
inline constexpr Choices<11> lowCutChoices { "Off",     "50 CPS",  "80 CPS",   "100 CPS",  "150 CPS", "250 CPS",
                                             "500 CPS", "750 CPS", "1000 CPS", "1500 CPS", "2000 CPS" };
inline constexpr Choices<11> highCutChoices { "1.5 KCS", "2 KCS",  "3 KCS",  "4 KCS",  "5 KCS", "6 KCS",
                                              "8 KCS",   "10 KCS", "12 KCS", "15 KCS", "Off" };
inline constexpr Choices<2> loadChoices { "500 Ohm", "600 Ohm" };

/** A setting of all four parameters as the choice each selects, in index order. */
using Steps = std::array<int, count>;

inline constexpr Steps defaults { 1, 0, 10, 0 };

struct Parameter
{
    const char* id;
    const char* const* choices;
    int numChoices;
};

inline constexpr std::array<Parameter, count> parameters { {
    { "Pow", powChoices.data(), (int) powChoices.size() },
    { "LowCut", lowCutChoices.data(), (int) lowCutChoices.size() },
    { "HiCut", highCutChoices.data(), (int) highCutChoices.size() },
    { "Z", loadChoices.data(), (int) loadChoices.size() },
} };

struct Program
{
    const char* name;
    Steps steps;
};

inline constexpr std::array<Program, 4> programs { {
    { "Default", defaults },
    { "RemoveRumble", { 1, 1, 10, 0 } }, // low cut "50 CPS"
    { "Warmth", { 1, 0, 8, 0 } }, // high cut "12 KCS"
    { "Telephone", { 1, 9, 0, 0 } }, // "1500 CPS" to "1.5 KCS"
} };

/** The normalised value (0 to 1) that selects `step` of parameter `index`. */
constexpr float normalised (int index, int step)
{
    return (float) step / (float) (parameters[(size_t) index].numChoices - 1);
}
} // namespace QLT::MQF9DParameters
