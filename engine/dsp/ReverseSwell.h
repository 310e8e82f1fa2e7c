#pragma once

#include "CurveTableSlot.h"
#include "FreezeRender.h"
#include "LatencyDelayLine.h"
#include "RateScale.h"
#include "ReverbRender.h"
#include "SpectralFreeze.h"
#include "StreamDecimator.h"
#include "SwellPlayback.h"
#include "SwellSchedule.h"
#include "SwellShaper.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// What a swell is made with, fixed when its hit is detected and kept while its voice waits
// for the rest of the hit to arrive.
struct SwellRecipe
{
    juce::int64 captureStart = 0;   // the hit's peak, on the input clock of the render's rate
    int captureLength = 0;
    int renderLength = 0;           // the swell at the render's rate, ending on the hit
    float gain = 1.0f;
    int mode = 0;
    float color = 0.0f;
    float roomSize = 0.705f;
    float bandLoHz = 20.0f;
    float bandHiHz = 20000.0f;
    float intervals[SpectralFreeze::maxIntervals] {};
    int intervalCount = 1;
    juce::int64 phaseSeed = 0;
    CurveTableMailbox::Table curve {};
};

// One swell voice: idle (not active, idle delay), pending (not active, counting down its
// delay; possibly still waiting for its material, see ReverseSwell::isRendering) or playing
// (active).
struct SwellVoice
{
    static constexpr int idleDelay = 2147483647;

    bool active = false;
    int startDelay = idleDelay;
    int length = 0;                 // samples it plays: the swell's, or up to a non-finite one
    int position = 0;
    int capacity = 0;
    bool shortened = false;         // made shorter than asked, to fit the room its hit leaves
    SwellPlayback playback;
    std::array<std::vector<float>, 2> samples;
    std::array<std::vector<float>, 2> captured;
    juce::int64 startAt = 0;        // its first played sample and its hit's place in the
    juce::int64 serial = 0;         // order of hits: the order the voices are summed in
    SwellRecipe recipe;

    bool isFree() const noexcept { return ! active && startDelay == idleDelay; }

    // The swell as rendered and shaped (played as it stands below 88.2 kHz).
    const float* played (int ch) const noexcept { return samples[(size_t) ch].data(); }
};

// Makes a swell of each accepted onset from the 60 ms of input that start at the hit's peak -
// a reversed reverb of it or a frozen-spectrum chord of it - shapes it with the curve table,
// and schedules it in one of eight voices so that it ends on the output sample just before
// the hit is heard. A swell's 60 ms are copied in the block in which the last of them arrives;
// from then on it is rendered in small exact steps, a few per block, earliest start first.
// Its reverb or freeze is complete before its first sample plays; the shaping runs in play
// order, so it may go on while the swell plays, as long as it stays ahead of what is mixed.
// The pacing is SwellSchedule's; each kind of render and the shaping are types of their own.
// Every step does the same arithmetic whatever the block it falls in, so the host's block
// size never changes the sound. A swell plays up to its first non-finite sample (only
// possible from overflow) and nothing from there on.
class ReverseSwell
{
public:
    static constexpr int numVoices = 8;
    static constexpr int maxChannels = 2;
    static constexpr int tableSize = CurveTableMailbox::tableSize;
    static constexpr int numTemplates = 6;
    static constexpr int maxIntervals = SpectralFreeze::maxIntervals;

    ReverseSwell();

    // Time a swell keeps between the last sample of its capture and its first played sample,
    // so that its render can be spread over some blocks whatever its length: this at 44.1
    // and 48 kHz, and as much again for a swell made at 88.2 or 96 kHz (minimumLead), whose
    // render is twice the work.
    static constexpr double minimumLeadSeconds = 0.02;
    double minimumLead() const noexcept;

    // Host thread, processing stopped: sizes every voice for the longest swell that fits the
    // longest look-ahead (in samples). Above 96 kHz swells are made at a whole fraction of
    // the rate (RateScale::swellRenderFactor) and played back at the rate, interpolated.
    void prepare (double sampleRate, int channels, int longestLatency);

    // Every voice idle, and the input they were made from forgotten.
    void resetVoices() noexcept;

    // Audio thread, every stretch of the stream, bypassed ones too, before anything else of
    // the module sees it: the input as swells are made from it at a rate above 96 kHz.
    void takeInput (const juce::AudioBuffer<float>& block) noexcept;

    // The raw parameter values; setParameters clamps each into its range.
    struct Settings
    {
        float enable = 1.0f, preset = 0.0f, lengthMs = 500.0f, reverb = 0.3f, mix = 0.5f;
        float loHz = 20.0f, hiHz = 20000.0f, mode = 0.0f, color = 0.0f, harmony = 0.0f;
        float probability = 1.0f, mutation = 0.0f, dynamics = 0.0f;
        std::array<bool, 128> heldNotes {};
    };

    // Audio thread, once per processed block.
    void setParameters (const Settings& settings) noexcept;

    // Audio thread, wherever the notes held change inside a block: the chord a hit from here
    // on is voiced with, under the harmony of the last settings.
    void setHeldNotes (const std::array<bool, 128>& heldNotes) noexcept;

    // Audio thread: the template's table into force.
    void loadCurvePreset (int choice) noexcept;

    // Before processing starts: the table a template plays (amplitudes 0..1). Until then
    // each template plays a start-up table of its own.
    void setTemplateTable (int choice, const float* table1024) noexcept;

    // Audio thread, before setParameters: a count of the template choices made so far. Once
    // given, an installed table stays in force until the count moves past the tag it was
    // installed with, even when the choice returns to the same template; without it the tag
    // is the template choice itself.
    void setTemplateGeneration (int generation) noexcept;

    // Any non-audio thread. The table and its tag take effect at the next setParameters, whole.
    void installCurveTable (const float* table1024, int tag);

    // Audio thread, inside the frame's sample loop while `block` still holds the raw input.
    // onsetPos is the hit's peak relative to the block's first sample: negative when the peak
    // lay in an earlier block. The capture is copied here when the block already holds all of
    // it, otherwise by renderCaptured in a later block; renderCaptured does the rendering.
    void trigger (int onsetPos, int latency, int blockLength,
                  float loudness, float brightness, float strength,
                  const LatencyDelayLine& history, const juce::AudioBuffer<float>& block) noexcept;

    // Audio thread, after the frame's sample loop and before the dry delay takes the block:
    // copies every capture this block completes, then gives the pending renders this block's
    // share of their work, and finishes every swell that starts in this block. When the
    // host's block is processed in stretches, pacingLength is the host's block length, so
    // that the work is paced as for the whole block.
    // analysedPoints: the size of the transforms the host's block makes elsewhere (the
    // detector's analyses), which its render budget makes room for; given with the block's
    // first stretch.
    void renderCaptured (const LatencyDelayLine& history, const juce::AudioBuffer<float>& block,
                         int pacingLength = 0, int analysedPoints = 0) noexcept;

    // Finishes every render whose capture is in, at once (offline checks and tests).
    void renderAllCaptured() noexcept;

    // Audio thread, after the dry delay. Shapes what each voice plays in this block first,
    // where the renders have not yet.
    void mixVoices (juce::AudioBuffer<float>& output) noexcept;

    const float* getCurveTable() const noexcept     { return curveTable.data(); }
    int getLoadedCurvePreset() const noexcept       { return curveSlot.getLoadedTag(); }
    juce::Random& getRandom() noexcept              { return random; }
    const SwellVoice& getVoice (int i) const noexcept { return voices[(size_t) i]; }
    const float* getIntervals() const noexcept      { return intervals; }
    int getIntervalCount() const noexcept           { return intervalCount; }
    int getNumChannels() const noexcept             { return numChannels; }
    double getSampleRate() const noexcept           { return sampleRate; }
    int getRenderFactor() const noexcept            { return renderFactor; }

    // Whether a voice still waits for its capture or for the reverb or freeze its first played
    // samples need (its shaping, and the later frames of a freeze, may go on while it plays).
    bool isRendering (int i) const noexcept { return materialPending (i); }

private:
    // Where a voice's swell stands: waiting for its capture, rendering its reverb or freeze,
    // shaping, or done; each part knows its own progress.
    struct Job
    {
        bool capturing = false;
        ReverbRender reverb;
        FreezeRender freeze;
        SwellShaper shaper;

        bool isBusy() const noexcept { return capturing || reverb.isRendering() || freeze.isRendering() || shaper.isShaping(); }

        void stop() noexcept
        {
            capturing = false;
            reverb.stop();
            freeze.stop();
            shaper.stop();
        }
    };

    bool materialPending (int v) const noexcept;
    int firstNeeded (int v) const noexcept;
    bool captureReady (const SwellVoice& voice, juce::int64 blockEnd) const noexcept;

    // Shapes the voice as far as its samples are final; makes the freeze's frames first, as
    // far as `to` needs them, when it must.
    int renderUpTo (int v, int to) noexcept;

    // Copies the voice's capture: n samples from `first`, counted from the block's start
    // (negative: from the history). False when that input has already left the history.
    bool capture (int v, const LatencyDelayLine& history, const juce::AudioBuffer<float>& block) noexcept;
    void startRender (int v) noexcept;

    // One step of the voice's render, or of its shaping, at most shapeSamples long; returns
    // the work it did, in the units of workBeforeStart.
    int step (int v, int shapeSamples) noexcept;

    // Shapes the voice up to sample `to` of the swell (or its end, or as far as its samples
    // are final); returns the work done.
    int shapeUpTo (int v, int to) noexcept;

    // The work left before the voice may start: its reverb, or its freeze as far as its
    // first played sample.
    int workBeforeStart (int v) const noexcept;
    bool readyToStart (int v) const noexcept;
    void drop (SwellVoice& voice) noexcept;

    // mixVoices' parts: the voices while the module is off, the order they are summed in
    // (returns their count), and one voice's share of the block.
    void holdVoices (int blockLength) noexcept;
    int mixOrder (int (&order)[numVoices]) const noexcept;
    void mixVoice (int v, juce::AudioBuffer<float>& output, int channels) noexcept;

    std::array<Job, numVoices> jobs;
    SwellSchedule schedule;
    SpectralFreeze spectral;
    StreamDecimator decimated;
    int renderFactor = 1;
    double renderRate = 48000.0;
    int mode = 0;
    float color = 0.0f;
    float harmony = 0.0f;
    float intervals[maxIntervals] {};
    int intervalCount = 1;
    std::array<SwellVoice, numVoices> voices;
    CurveTableMailbox::Table curveTable {};
    std::array<CurveTableMailbox::Table, numTemplates> templateTables {};
    double sampleRate = 48000.0;
    int numChannels = 2;
    float lengthMs = 500.0f;
    float reverbAmount = 0.3f;
    float mix = 0.5f;
    bool enabled = true;
    float probability = 1.0f;
    float mutation = 0.0f;
    float dynamics = 0.0f;
    float bandLoHz = 20.0f;
    float bandHiHz = 20000.0f;
    juce::Random random;
    juce::int64 hitsTaken = 0;

    // Tables installed on the message thread, and which table is in force.
    CurveTableSlot curveSlot;

    JUCE_DECLARE_NON_COPYABLE (ReverseSwell)
};
