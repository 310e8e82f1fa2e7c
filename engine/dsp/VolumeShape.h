#pragma once

#include "BandFilter.h"
#include "CurveTableSlot.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// One envelope in flight: free (inactive, startDelay at freeDelay), pending (inactive,
// counting startDelay down) or running.
struct EnvelopeSlot
{
    static constexpr int32_t freeDelay = 2147483647;

    bool active = false;
    int32_t startDelay = freeDelay;
    int32_t position = 0;
    int32_t length = 0;
    float depth = 1.0f;

    bool isFree() const noexcept    { return ! active && startDelay == freeDelay; }
    bool isPending() const noexcept { return ! active && startDelay != freeDelay; }
};

// Gain envelopes fired by onsets: each plays the curve table over its length from the output
// sample where the delayed hit sounds; up to 32 overlap and multiply, the product held within
// the strongest single envelope at each sample so that boosts do not compound. Optionally
// confined to a band, the rest of the signal passing untouched.
class VolumeShape
{
public:
    static constexpr int numSlots = 32;
    static constexpr int tableSize = CurveTableMailbox::tableSize;
    static constexpr int numTemplates = 7;
    static constexpr int maxChunk = 8192;

    VolumeShape();

    void prepare (double newSampleRate);
    void resetSlots() noexcept;

    // The raw parameter values; each is clamped into its range by setParameters.
    struct Settings
    {
        float enable = 1.0f, preset = 0.0f, lengthMs = 200.0f, intensity = 1.0f, mix = 1.0f;
        float loHz = 20.0f, hiHz = 20000.0f;
        float probability = 1.0f, mutation = 0.0f, dynamics = 0.0f;
    };

    // Audio thread, once per block before any trigger. Also takes over the newest table
    // handed in through installCurveTable, then loads the template table for the preset when
    // the template tag (see setTemplateGeneration) differs from the tag of the table in force.
    void setParameters (const Settings& settings) noexcept;

    // Audio thread: the template's table into force.
    void loadCurvePreset (int index) noexcept;

    // Before processing starts: the table a template plays (gains 0..2). Until then each
    // template plays a start-up table of its own.
    void setTemplateTable (int index, const float* table1024) noexcept;

    // Audio thread, before setParameters: a count of the template choices made so far. Once
    // given, an installed table stays in force until the count moves past the tag it was
    // installed with, even when the choice returns to the same template; without it the tag
    // is the template choice itself.
    void setTemplateGeneration (int generation) noexcept;

    // Any non-audio thread. The table (gains 0..2) and its tag travel together; they come
    // into force at the next block's setParameters, never mid-block.
    void installCurveTable (const float* table1024, int tag);

    void trigger (int onsetPos, int latency, float loudness, float brightness, float strength) noexcept;

    void process (juce::AudioBuffer<float>& block) noexcept;

    // Audio thread (or tests); the table and its tag in force for the current block.
    const float* getCurveTable() const noexcept  { return curveTable.data(); }
    int getLoadedCurvePreset() const noexcept    { return curveSlot.getLoadedTag(); }

    const std::array<EnvelopeSlot, numSlots>& getSlots() const noexcept { return slots; }
    const BandFilter& getBandFilter (int index) const noexcept { return bandFilters[(size_t) index]; }
    bool isBandActive() const noexcept { return bandActive; }
    bool isEnabled() const noexcept    { return enabled; }
    float getLengthMs() const noexcept { return lengthMs; }
    float getIntensity() const noexcept { return intensity; }
    float getMix() const noexcept      { return mix; }
    float getProbability() const noexcept { return probability; }
    float getMutation() const noexcept { return mutation; }
    float getDynamics() const noexcept { return dynamics; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Lets tests seed the generator and follow its draws.
    juce::Random& getRandom() noexcept { return random; }

private:
    void renderGains (float* gain, int n) noexcept;
    void applyGains (juce::AudioBuffer<float>& block, int channel, int offset, const float* gain, int n) noexcept;
    void clearNonFiniteFilters() noexcept;

    CurveTableMailbox::Table curveTable {};
    std::array<CurveTableMailbox::Table, numTemplates> templateTables {};
    std::array<EnvelopeSlot, numSlots> slots {};

    // Bit i set while slot i is not free: a block visits the envelopes in flight only.
    uint32_t busySlots = 0;
    static_assert (numSlots <= 32);
    double sampleRate = 48000.0;
    float lengthMs = 200.0f;
    float intensity = 1.0f;
    float mix = 1.0f;
    bool enabled = true;
    float probability = 1.0f;
    float mutation = 0.0f;
    float dynamics = 0.0f;
    std::array<float, maxChunk> strongest {};   // per sample: the largest |gain| of one envelope
    std::array<BandFilter, 2> bandFilters {};
    bool bandActive = false;
    juce::Random random;

    // Tables installed on the message thread, and which table is in force.
    CurveTableSlot curveSlot;
};
