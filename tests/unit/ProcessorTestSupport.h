#pragma once

#include "engine/OrboAudioProcessor.h"
#include "engine/Parameters.h"
#include "support/MessageLoop.h"

#include <cmath>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Small helpers shared by the processor's in-process tests: parameter access by ID the way
// the editor and the host do it, and a listener that records what the host would be told.
namespace orbo_test
{
inline juce::RangedAudioParameter& param (OrboAudioProcessor& p, const char* id)
{
    if (auto* prm = p.apvts.getParameter (id))
        return *prm;

    throw std::runtime_error (std::string ("no parameter ") + id);
}

// Sets a parameter in its own units, as a host or an attachment would.
inline void setValue (OrboAudioProcessor& p, const char* id, float value)
{
    auto& prm = param (p, id);
    prm.setValueNotifyingHost (prm.convertTo0to1 (value));
}

inline float value (OrboAudioProcessor& p, const char* id)
{
    if (auto* v = p.apvts.getRawParameterValue (id))
        return v->load();

    throw std::runtime_error (std::string ("no parameter ") + id);
}

inline juce::String idAt (OrboAudioProcessor& p, int index)
{
    if (auto* prm = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]))
        return prm->getParameterID();

    return "#" + juce::String (index);
}

inline juce::MemoryBlock save (OrboAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void restore (OrboAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Moves every parameter away from its default, each to a different legal value.
inline void setAllParameters (OrboAudioProcessor& p, float seed)
{
    for (int i = 0; i < ParamIDs::count; ++i)
        param (p, ParamIDs::all[i]).setValueNotifyingHost (std::fmod (seed + 0.291f * (float) i, 1.0f));
}

// Records every notification the processor sends to the host side, in order.
struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog (OrboAudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.push_back ("set " + idAt (processor, index));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + idAt (processor, index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + idAt (processor, index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        changes.push_back (details);
    }

    int latencyNotifications() const
    {
        int n = 0;
        for (const auto& c : changes)
            n += c.latencyChanged ? 1 : 0;
        return n;
    }

    OrboAudioProcessor& processor;
    std::vector<juce::String> events;
    std::vector<ChangeDetails> changes;
};

using ::runMessageLoopUntil;

inline CurvePoints points (std::initializer_list<juce::Point<float>> list) { return CurvePoints (list); }
} // namespace orbo_test
