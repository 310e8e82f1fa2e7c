/*
 * Puts one engine instance behind plain C calls. Create makes the processor together with a MIDI
 * buffer; set takes a value in the parameter's own units; prepare passes the rate and block size;
 * process wraps the caller's channels and runs one block in place with that block's events.
 * Destroy frees the instance.
 */
#include "BenchEngine.h"

#include "engine/OrboAudioProcessor.h"

// One engine and the buffers its calls need, made before any block so that processing
// allocates nothing.
namespace
{
struct Engine
{
    Engine() { midi.ensureSize (4096); }

    OrboAudioProcessor processor;
    juce::MidiBuffer midi;
};
} // namespace

// Default visibility keeps these names exported, so that they can be looked up by name in the
// loaded module.
#define ORBO_BENCH_EXPORT __attribute__ ((visibility ("default")))

extern "C"
{
ORBO_BENCH_EXPORT void orboBenchOpen()  { juce::initialiseJuce_GUI(); }
ORBO_BENCH_EXPORT void orboBenchClose() { juce::shutdownJuce_GUI(); }

ORBO_BENCH_EXPORT void* orboBenchCreate()
{
    return new Engine();
}

ORBO_BENCH_EXPORT void orboBenchDestroy (void* engine)
{
    delete static_cast<Engine*> (engine);
}

ORBO_BENCH_EXPORT bool orboBenchSet (void* engine, const char* id, float value)
{
    auto* parameter = static_cast<Engine*> (engine)->processor.apvts.getParameter (id);

    if (parameter == nullptr)
        return false;

    // The parameter stores a 0 to 1 value, so the caller's value is mapped through the parameter's
    // own range first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    return true;
}

ORBO_BENCH_EXPORT void orboBenchPrepare (void* engine, double sampleRate, int maxBlock)
{
    static_cast<Engine*> (engine)->processor.prepareToPlay (sampleRate, maxBlock);
}

ORBO_BENCH_EXPORT void orboBenchProcess (void* engine, float* const* channels, int numChannels, int numSamples,
                                         const OrboBenchEvent* events, int numEvents)
{
    auto& e = *static_cast<Engine*> (engine);
    juce::AudioBuffer<float> block (channels, numChannels, numSamples);

    // The buffer is cleared first; otherwise the previous block's events would be played again.
    e.midi.clear();
    for (int i = 0; i < numEvents; ++i)
        e.midi.addEvent (events[i].bytes, events[i].size, events[i].position);

    e.processor.processBlock (block, e.midi);
}
}
