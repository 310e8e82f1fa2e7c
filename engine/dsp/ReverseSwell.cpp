#include "ReverseSwell.h"

#include "EventPool.h"
#include "RateScale.h"
#include "SwellSchedule.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
    // NaN counts as below the range.
    float clampValue (float x, float lo, float hi) noexcept
    {
        if (! (x >= lo))
            return lo;
        return x > hi ? hi : x;
    }

    // Truncated choice index, kept inside lo..hi; NaN gives lo.
    int choiceIndex (float x, int lo, int hi) noexcept
    {
        return (int) clampValue (x, (float) lo, (float) hi);
    }

    int nearestInt (double x) noexcept
    {
        const double r = std::round (x);
        if (! (r > -2147483648.0))
            return std::isnan (r) ? 0 : -2147483647 - 1;
        return r < 2147483647.0 ? (int) r : 2147483647;
    }

    int clampToInt (juce::int64 x) noexcept
    {
        return (int) juce::jlimit<juce::int64> (-2147483647 - 1, 2147483647, x);
    }

    constexpr float minimumMix = 0.0001f;
}

namespace
{
    // The start-up table of each template, in force until the processor gives its own.
    void formulaTable (int choice, CurveTableMailbox::Table& table) noexcept
    {
        constexpr float pi = juce::MathConstants<float>::pi;

        for (int i = 0; i < (int) table.size(); ++i)
        {
            const float a = (float) i / (float) (table.size() - 1);
            float v;

            switch (choice)
            {
                case 0:  v = (1.0f - std::cos (pi * a)) * 0.5f; break;                           // Bloom
                case 1:  v = a * a; break;                                                       // Sigh
                case 2:  v = (std::exp (3.0f * a) - 1.0f) / (std::exp (3.0f) - 1.0f); break;     // Ghost
                case 3:  v = a < 0.7f ? a * 0.3f / 0.7f : (a - 0.7f) * 0.7f / 0.3f + 0.3f; break; // Spear
                case 4:  v = a * (1.0f - std::cos (6.0f * pi * a)) * 0.5f; break;                // Wave
                case 5:  v = a > 0.5f ? 1.0f : 0.0f; break;                                      // Pulse
                default: v = a; break;
            }

            table[(size_t) i] = clampValue (v, 0.0f, 1.0f);
        }
    }
}

ReverseSwell::ReverseSwell()
{
    for (int t = 0; t < numTemplates; ++t)
        formulaTable (t, templateTables[(size_t) t]);

    loadCurvePreset (0);
}

void ReverseSwell::prepare (double newSampleRate, int channels, int longestLatency)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, maxChannels, channels);
    renderFactor = RateScale::swellRenderFactor (sampleRate);
    renderRate = sampleRate / renderFactor;

    spectral.prepare (renderRate, numChannels);

    for (auto& job : jobs)
    {
        job.reverb.prepare (renderRate, numChannels, renderFactor);
        job.freeze.prepare (spectral, numChannels);
    }

    // A swell is never longer than the look-ahead nor than 2 s, and is made of at most 60 ms.
    const int capacity = std::max (0, std::min (nearestInt (2.0 * sampleRate), longestLatency));
    const int renderCapacity = SwellPlayback::renderedLength (capacity, renderFactor);
    const int captureCapacity = std::min (renderCapacity, std::max (0, nearestInt (60.0 * renderRate * 0.001)));

    for (auto& voice : voices)
    {
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            const bool used = ch < numChannels;
            voice.samples[(size_t) ch].assign (used ? (size_t) renderCapacity : 0, 0.0f);
            voice.captured[(size_t) ch].assign (used ? (size_t) captureCapacity : 0, 0.0f);
        }

        voice.capacity = capacity;
        voice.playback.prepare (renderFactor);
    }

    // The input swells are made from reaches as far back as the history does.
    decimated.prepare (numChannels, renderFactor,
                       renderFactor > 1 ? (longestLatency + LatencyDelayLine::extraHistory) / renderFactor + captureCapacity : 0);

    resetVoices();
}

double ReverseSwell::minimumLead() const noexcept
{
    return RateScale::shiftForRate (renderRate) > 0 ? 2.0 * minimumLeadSeconds : minimumLeadSeconds;
}

void ReverseSwell::takeInput (const juce::AudioBuffer<float>& block) noexcept
{
    decimated.push (block);
}

void ReverseSwell::resetVoices() noexcept
{
    for (auto& voice : voices)
    {
        voice.active = false;
        voice.startDelay = SwellVoice::idleDelay;
        voice.length = 0;
        voice.position = 0;
        voice.shortened = false;
    }

    for (auto& job : jobs)
        job.stop();

    schedule.forgetSpending();
    decimated.reset();
}

void ReverseSwell::setParameters (const Settings& s) noexcept
{
    probability = s.probability;
    mutation = s.mutation;
    dynamics = s.dynamics;

    enabled = s.enable > 0.5f;

    const int choice = choiceIndex (s.preset, 0, numTemplates - 1);

    // An install and the template choice meet here, once per block.
    if (curveSlot.update (choice, curveTable))
        loadCurvePreset (choice);

    lengthMs = clampValue (s.lengthMs, 100.0f, 1400.0f);

    reverbAmount = clampValue (s.reverb, 0.0f, 1.0f);

    mix = clampValue (s.mix, 0.0f, 1.0f);

    bandLoHz = s.loHz;
    bandHiHz = s.hiHz;

    mode = s.mode > 0.5f ? 1 : 0;
    color = clampValue (s.color, 0.0f, 1.0f);

    harmony = s.harmony;
    setHeldNotes (s.heldNotes);
}

void ReverseSwell::setHeldNotes (const std::array<bool, 128>& heldNotes) noexcept
{
    intervalCount = SpectralFreeze::updateHarmony (harmony, heldNotes, intervals);
}

void ReverseSwell::loadCurvePreset (int choice) noexcept
{
    if (choice >= 0 && choice < numTemplates)
        curveTable = templateTables[(size_t) choice];
    else
        formulaTable (choice, curveTable);
}

void ReverseSwell::setTemplateTable (int choice, const float* table1024) noexcept
{
    if (choice >= 0 && choice < numTemplates && table1024 != nullptr)
        std::copy (table1024, table1024 + tableSize, templateTables[(size_t) choice].begin());
}

void ReverseSwell::setTemplateGeneration (int generation) noexcept
{
    curveSlot.setTemplateGeneration (generation);
}

void ReverseSwell::installCurveTable (const float* table1024, int tag)
{
    if (table1024 != nullptr)
        curveSlot.install (table1024, tag);
}

bool ReverseSwell::captureReady (const SwellVoice& voice, juce::int64 blockEnd) const noexcept
{
    const auto end = voice.recipe.captureStart + voice.recipe.captureLength;
    return renderFactor == 1 ? end <= blockEnd : end <= decimated.getOutputsWritten();
}

bool ReverseSwell::capture (int v, const LatencyDelayLine& history,
                           const juce::AudioBuffer<float>& block) noexcept
{
    auto& voice = voices[(size_t) v];
    const auto first = voice.recipe.captureStart - history.getSamplesWritten();
    const int n = voice.recipe.captureLength;

    // Read at the render's rate; input that has left the decimator's ring is gone.
    if (renderFactor > 1)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            if (! decimated.read (ch, voice.recipe.captureStart, n, voice.captured[(size_t) ch].data()))
                return false;
        return true;
    }

    // Input that has already left the history (a long bypass while the voice waited) is gone.
    if (history.getHistoryLength() > 0 && -first > (juce::int64) history.getHistoryLength())
        return false;

    // Before the block the samples come from the history (age 1 is the sample just before
    // the block). A channel that the block or the history lacks reads 0, and so does a
    // non-finite sample, which would otherwise poison the whole swell.
    const int fromHistory = (int) std::min ((juce::int64) n, std::max ((juce::int64) 0, -first));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* dest = voice.captured[(size_t) ch].data();
        const float* input = ch < block.getNumChannels() ? block.getReadPointer (ch) : nullptr;
        const int inputLength = block.getNumSamples();

        history.readHistory (ch, clampToInt (-first), fromHistory, dest);

        for (int j = fromHistory; j < n; ++j)
        {
            const auto q = first + j;
            dest[j] = input != nullptr && q < inputLength ? input[q] : 0.0f;
        }

        for (int j = 0; j < n; ++j)
            if (! std::isfinite (dest[j]))
                dest[j] = 0.0f;
    }

    return true;
}

namespace
{
    // Samples per render step: small enough to pace finely, large enough to cost little to
    // resume.
    constexpr int stepSamples = 512;
}

void ReverseSwell::trigger (int onsetPos, int latency, int blockLength,
                            float loudness, float brightness, float strength,
                            const LatencyDelayLine& history, const juce::AudioBuffer<float>& block) noexcept
{
    // Before prepare there is no buffer to render into.
    if (voices[0].capacity <= 0)
        return;

    if (! enabled || mix < minimumMix)
        return;

    if (probability < 1.0f && random.nextFloat() >= probability)
        return;

    const float factor = 1.0f + (0.4f - 0.8f * brightness) * dynamics;
    const double exactLength = std::round ((double) lengthMs * sampleRate * 0.001 * (double) factor);
    const int maxLength = (int) (2.0 * sampleRate);
    const int full = ! (exactLength >= 1.0) ? 1 : (exactLength > (double) maxLength ? maxLength : (int) exactLength);

    // Never longer than the look-ahead, or it could not end before the hit is heard.
    const int swellLength = std::min (full, std::max (latency, 1));
    const int n = std::max (0, std::min (nearestInt (60.0 * sampleRate * 0.001), swellLength));

    // Nor can it start before the last of its capture has arrived, n - 1 samples after the
    // peak, and it keeps a minimum lead after that, for its render to spread over some blocks
    // (less only with a look-ahead too short to hold it). A swell that does not fit is made
    // as long as the room left: a whole swell, rising from silence, that still ends on the
    // sample before the hit.
    const int lead = juce::jlimit (0, std::max (latency - n, 0), nearestInt (minimumLead() * sampleRate));

    const int v = EventPool::choose (voices);
    auto& voice = voices[(size_t) v];
    const int asked = std::min (voice.capacity, swellLength);
    voice.active = false;
    voice.position = 0;
    voice.length = std::min (asked, SwellPlayback::length (swellLength, latency, n, lead, onsetPos));
    voice.shortened = voice.length < asked;
    voice.playback.start (voice.length);

    // Every draw for this hit is made here, in the order of the onsets, so that the host's
    // block size, which decides when the swell is rendered, never changes what it draws.
    const float m = mutation > 0.0f ? 1.0f + (2.0f * random.nextFloat() - 1.0f) * mutation * 0.4f : 1.0f;

    auto& recipe = voice.recipe;
    const auto peak = history.getSamplesWritten() + onsetPos;
    recipe.phaseSeed = mode == 1 ? random.nextInt64() : 0;
    recipe.captureStart = renderFactor == 1 ? peak : (std::max ((juce::int64) 0, peak) + renderFactor - 1) / renderFactor;
    recipe.captureLength = std::min (renderFactor == 1 ? n : std::min (nearestInt (60.0 * renderRate * 0.001),
                                                                       SwellPlayback::renderedLength (asked, renderFactor)),
                                     (int) voice.captured[0].size());
    recipe.renderLength = voice.playback.renderedLength();
    recipe.gain = ((loudness - 1.0f) * dynamics + 1.0f) * strength * m;
    recipe.mode = mode;
    recipe.color = color;
    recipe.roomSize = 0.6f + 0.35f * reverbAmount;
    recipe.bandLoHz = bandLoHz;
    recipe.bandHiHz = bandHiHz;
    std::copy (intervals, intervals + maxIntervals, recipe.intervals);
    recipe.intervalCount = intervalCount;
    recipe.curve = curveTable;

    voice.startDelay = clampToInt (std::max ((juce::int64) 0, (juce::int64) latency + onsetPos - voice.length));
    voice.startAt = history.getSamplesWritten() + voice.startDelay;
    voice.serial = hitsTaken++;
    jobs[(size_t) v].stop();
    jobs[(size_t) v].capturing = true;

    if (captureReady (voice, history.getSamplesWritten() + blockLength))
    {
        if (capture (v, history, block))
            startRender (v);
        else
            drop (voice);
    }
}

void ReverseSwell::drop (SwellVoice& voice) noexcept
{
    voice.startDelay = SwellVoice::idleDelay;
    voice.length = 0;
    jobs[(size_t) (&voice - voices.data())].stop();
}

void ReverseSwell::startRender (int v) noexcept
{
    auto& voice = voices[(size_t) v];
    const auto& recipe = voice.recipe;
    auto& job = jobs[(size_t) v];

    job.capturing = false;
    job.shaper.start (renderRate, recipe.renderLength, recipe.gain, recipe.color, recipe.bandLoHz, recipe.bandHiHz,
                      recipe.curve.data());

    // The swell is made with the settings of its trigger, whenever it renders. A shortened
    // one starts the minimum lead after its capture, too soon for all of a freeze: its frames
    // are made in play order while it plays.
    if (recipe.mode == 0)
        job.reverb.start (voice.captured, recipe.captureLength, voice.samples, recipe.renderLength, recipe.roomSize);
    else
        job.freeze.start (voice.captured, recipe.captureLength, recipe.intervals, recipe.intervalCount,
                          recipe.phaseSeed, voice.samples, recipe.renderLength, voice.shortened);
}

int ReverseSwell::firstNeeded (int v) const noexcept
{
    // A freeze in play order is made as far as its first played sample before the swell
    // starts, so that the block it starts in does not make those frames all at once.
    return voices[(size_t) v].playback.renderedThrough (1);
}

bool ReverseSwell::materialPending (int v) const noexcept
{
    const auto& job = jobs[(size_t) v];
    return job.capturing || job.reverb.isRendering() || (job.freeze.isRendering() && ! job.freeze.isReadyFor (firstNeeded (v)));
}

bool ReverseSwell::readyToStart (int v) const noexcept
{
    return ! jobs[(size_t) v].isBusy() || ! materialPending (v);
}

int ReverseSwell::workBeforeStart (int v) const noexcept
{
    const auto& job = jobs[(size_t) v];

    if (job.capturing)
        return 0;

    if (job.reverb.isRendering())
        return job.reverb.workLeft();

    if (job.freeze.isRendering() && ! job.freeze.isReadyFor (firstNeeded (v)))
        return job.freeze.workUntilFinal (firstNeeded (v));

    return 0;
}

int ReverseSwell::step (int v, int shapeSamples) noexcept
{
    auto& job = jobs[(size_t) v];

    if (job.capturing)
        return 0;

    if (job.reverb.isRendering())
        return job.reverb.step();

    // A freeze in play order makes its next frame once the shaping has caught up with it.
    if (job.freeze.isRendering() && (! job.shaper.isShaping() || job.shaper.position() >= job.freeze.finalSamples()))
        return job.freeze.step();

    return shapeUpTo (v, job.shaper.position() + shapeSamples);
}

int ReverseSwell::renderUpTo (int v, int to) noexcept
{
    auto& job = jobs[(size_t) v];
    int work = 0;

    while (! job.capturing && ! job.reverb.isRendering() && job.freeze.isRendering()
           && job.shaper.isShaping() && job.freeze.finalSamples() < std::min (to, voices[(size_t) v].recipe.renderLength))
        work += job.freeze.step();

    return work + shapeUpTo (v, to);
}

int ReverseSwell::shapeUpTo (int v, int to) noexcept
{
    auto& voice = voices[(size_t) v];
    auto& job = jobs[(size_t) v];
    auto& shaper = job.shaper;

    if (job.capturing || job.reverb.isRendering())
        return 0;

    // Only samples every frame of the freeze is on are shaped; its level goes onto each
    // stretch just before.
    if (voice.recipe.mode != 0)
        to = std::min (to, job.freeze.finalSamples());

    if (! shaper.isShaping() || to <= shaper.position())
        return 0;

    if (voice.recipe.mode != 0)
        job.freeze.applyLevel (shaper.position(), std::min (voice.recipe.renderLength, to));

    float* io[maxChannels] {};
    for (int ch = 0; ch < numChannels; ++ch)
        io[ch] = voice.samples[(size_t) ch].data();

    const int work = shaper.shapeUpTo (io, numChannels, to, 0);

    // A non-finite sample ends the swell just before it; one that is non-finite from its
    // first played sample never plays.
    if (shaper.firstNonFinite() >= 0)
    {
        voice.length = std::min (voice.length, voice.playback.playedBefore (shaper.firstNonFinite()));

        if (voice.length <= voice.position)
        {
            voice.active = false;
            drop (voice);
        }
    }

    return work;
}

void ReverseSwell::renderCaptured (const LatencyDelayLine& history, const juce::AudioBuffer<float>& block,
                                   int pacingLength, int analysedPoints) noexcept
{
    const auto blockEnd = history.getSamplesWritten() + block.getNumSamples();

    for (int v = 0; v < numVoices; ++v)
    {
        auto& voice = voices[(size_t) v];

        if (jobs[(size_t) v].capturing && captureReady (voice, blockEnd))
        {
            if (capture (v, history, block))
                startRender (v);
            else
                drop (voice);
        }
    }

    // Ready means its reverb done, or its freeze as far as its first samples; the shaping gets
    // what this block's share leaves, and mixVoices shapes whatever is about to play and is
    // still not.
    schedule.clear();

    for (int v = 0; v < numVoices; ++v)
    {
        const auto& job = jobs[(size_t) v];

        if (! job.capturing && job.isBusy())
            schedule.add (v, voices[(size_t) v].startDelay, workBeforeStart (v));
    }

    schedule.plan (block.getNumSamples(), pacingLength);
    schedule.spend ((double) analysedPoints * FreezeRender::transformUnitsPerPoint);

    if (! schedule.run ([this] (int v) { return readyToStart (v); }, [this] (int v) { return step (v, stepSamples); }))
        return;

    // Every voice is ready: what is left goes to the shaping (and the frames of a freeze in
    // play order), the soonest played first.
    for (int k = 0; k < schedule.size() && schedule.getBudget() > 0.0; ++k)
    {
        const int v = schedule.render (k);
        const double perSampleUnits = jobs[(size_t) v].shaper.workPerSample() * numChannels;
        const int shapeSamples = (int) std::min (std::ceil (schedule.getBudget() / perSampleUnits), (double) stepSamples);

        if (jobs[(size_t) v].isBusy())
            schedule.spend (step (v, shapeSamples));
    }
}

void ReverseSwell::renderAllCaptured() noexcept
{
    for (int v = 0; v < numVoices; ++v)
        if (! jobs[(size_t) v].capturing)
            while (jobs[(size_t) v].isBusy())
                step (v, stepSamples);
}

void ReverseSwell::mixVoices (juce::AudioBuffer<float>& output) noexcept
{
    if (! enabled || mix < minimumMix)
    {
        holdVoices (output.getNumSamples());
        return;
    }

    int order[numVoices];
    const int count = mixOrder (order);
    const int channels = std::min (numChannels, output.getNumChannels());

    for (int k = 0; k < count; ++k)
        mixVoice (order[k], output, channels);
}

void ReverseSwell::holdVoices (int blockLength) noexcept
{
    // Playing swells stop; pending ones keep counting down but do not start.
    for (auto& voice : voices)
    {
        if (voice.active)
        {
            voice.active = false;
            voice.startDelay = SwellVoice::idleDelay;
            jobs[(size_t) (&voice - voices.data())].stop();
        }
        else if (voice.startDelay != SwellVoice::idleDelay)
        {
            voice.startDelay = std::max (0, voice.startDelay - blockLength);
        }
    }
}

int ReverseSwell::mixOrder (int (&order)[numVoices]) const noexcept
{
    // Summed in the order of their starts (then of their hits), which no block edge and no
    // voice index changes, so that overlapping swells add up to the same bits at any block size.
    const auto key = [this] (int i) { return std::make_pair (voices[(size_t) i].startAt, voices[(size_t) i].serial); };
    int count = 0;

    for (int v = 0; v < numVoices; ++v)
    {
        if (voices[(size_t) v].isFree())
            continue;

        int k = count++;
        for (; k > 0 && key (order[k - 1]) > key (v); --k)
            order[k] = order[k - 1];
        order[k] = v;
    }

    return count;
}

void ReverseSwell::mixVoice (int v, juce::AudioBuffer<float>& output, int channels) noexcept
{
    auto& voice = voices[(size_t) v];
    const int blockLength = output.getNumSamples();

    // The frame renders every swell's reverb or freeze before its start; one that is due
    // without it has nothing to play.
    if (materialPending (v))
    {
        if (voice.startDelay < blockLength)
            drop (voice);
        else
            voice.startDelay -= blockLength;
        return;
    }

    const int offset = EventPool::startInBlock (voice, blockLength);

    if (offset < 0)
        return;

    // What this block plays is rendered and shaped first; a non-finite sample may end the
    // swell here.
    const int end = std::min (voice.length, voice.position + blockLength - offset);
    renderUpTo (v, voice.playback.renderedThrough (end));

    if (! voice.active)
        return;

    const int n = std::max (0, std::min (voice.length, end) - voice.position);

    for (int ch = 0; ch < channels; ++ch)
        voice.playback.addTo (output.getWritePointer (ch) + offset, voice.samples[(size_t) ch].data(), voice.position, n, mix);

    voice.position += n;

    if (voice.position >= voice.length)
    {
        voice.active = false;
        voice.startDelay = SwellVoice::idleDelay;
    }
}
