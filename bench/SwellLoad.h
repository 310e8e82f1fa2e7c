#pragma once

#include "engine/OrboAudioProcessor.h"
#include "engine/Parameters.h"

// The load the benchmarks time: 1.4 s swells at High latency, the "Major" chord, mix 0.8 and
// every hit firing; optionally the colour at 0.5 and a 200-8000 Hz swell band, and optionally
// Dynamics at 1, which lengthens the swells of the loop's dark hits past what fits the
// look-ahead, so they are cut from their start and keep only the minimum lead for their
// render. A test checks that it really fires and renders swells, and cuts some.
namespace swell_load
{
struct RateAndBlock { double rate; int blockSize; };
constexpr RateAndBlock settings[] = { { 48000.0, 64 }, { 96000.0, 128 }, { 192000.0, 256 } };

inline void setParameter (OrboAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline void configure (OrboAudioProcessor& p, float mode, bool colourAndBand, bool cut = false)
{
    setParameter (p, ParamIDs::dynamics, cut ? 1.0f : 0.0f);
    setParameter (p, ParamIDs::rsMode, mode);
    setParameter (p, ParamIDs::rsLength, 1400.0f);
    setParameter (p, ParamIDs::latencyMode, 2.0f);
    setParameter (p, ParamIDs::rsHarmony, 5.0f);
    setParameter (p, ParamIDs::rsMix, 0.8f);
    setParameter (p, ParamIDs::probability, 1.0f);

    if (colourAndBand)
    {
        setParameter (p, ParamIDs::rsColor, 0.5f);
        setParameter (p, ParamIDs::rsLoHz, 200.0f);
        setParameter (p, ParamIDs::rsHiHz, 8000.0f);
    }
}
} // namespace swell_load
