#include "engine/dsp/ReverseSwell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// The editor installs tables on the message thread while the audio thread refreshes the
// settings, triggers and mixes. Every installed table holds one value that also names its
// template choice, so a torn table, a table paired with the wrong choice, or a swell shaped
// by parts of two tables shows at once.
TEST (ReverseSwellCurveHandover, EverySwellIsShapedByOneWholeTable)
{
    constexpr double rate = 48000.0;
    constexpr int swellLength = 4800;   // 100 ms swells
    constexpr int latency = swellLength + 2879 + 960;   // room for the 60 ms capture and the lead
    constexpr float scale = 1048576.0f;
    constexpr int iterations = 1500;

    ReverseSwell swell;
    swell.prepare (rate, 1, 72000);

    std::array<std::array<float, 1024>, ReverseSwell::numTemplates> templates;
    for (int t = 0; t < ReverseSwell::numTemplates; ++t)
    {
        ReverseSwell reference;
        reference.loadCurvePreset (t);
        std::copy (reference.getCurveTable(), reference.getCurveTable() + 1024, templates[(size_t) t].begin());
    }

    LatencyDelayLine history;
    history.prepare (1, 72000);
    juce::AudioBuffer<float> block (1, 4096);   // holds the whole capture: rendered at the trigger
    juce::Random noise (7);
    for (int i = 0; i < 4096; ++i)
        block.setSample (0, i, (2.0f * noise.nextFloat() - 1.0f) * std::exp ((float) -i / 200.0f));

    const std::array<bool, 128> held {};
    std::atomic<bool> stop { false };

    // The same swell under a flat curve: what every table scales.
    std::vector<float> flat;
    {
        ReverseSwell reference;
        const std::array<float, 1024> ones = [] { std::array<float, 1024> t; t.fill (1.0f); return t; }();
        for (int t = 0; t < ReverseSwell::numTemplates; ++t)
            reference.setTemplateTable (t, ones.data());
        reference.loadCurvePreset (0);
        reference.prepare (rate, 1, 72000);
        reference.setParameters ({ 1.0f, 0.0f, 100.0f, 0.3f, 1.0f, 20.0f, 20000.0f, 0.0f, 0.0f, 0.0f,
                                   1.0f, 0.0f, 0.0f, held });
        reference.trigger (0, latency, 4096, 1.0f, 0.5f, 1.0f, history, block);
        reference.renderAllCaptured();
        const auto& v = reference.getVoice (0);
        flat.assign (v.played (0), v.played (0) + v.length);
    }
    ASSERT_EQ ((int) flat.size(), swellLength);

    std::thread messageThread ([&]
    {
        std::array<float, 1024> table;
        for (int k = 1; ! stop.load(); ++k)
        {
            table.fill ((float) k / scale);
            swell.installCurveTable (table.data(), k % ReverseSwell::numTemplates);
        }
    });

    int installedSeen = 0, templatesSeen = 0;
    std::array<float, 1024> inForce;
    juce::AudioBuffer<float> out (1, latency);

    // A busy machine may keep the message thread from running for a while: go on until both
    // kinds of table have been seen, bounded so that a thread that never runs still fails.
    for (int it = 0; it < iterations || ((installedSeen == 0 || templatesSeen == 0) && it < 100 * iterations); ++it)
    {
        if (it >= iterations)
            std::this_thread::yield();

        // Keeping the choice in force lets installs stand; a fetched table with a new choice
        // is replaced by the template within the same call.
        const float preset = (float) swell.getLoadedCurvePreset();
        swell.setParameters ({ 1.0f, preset, 100.0f, 0.3f, 1.0f, 20.0f, 20000.0f, 0.0f, 0.0f, 0.0f,
                               1.0f, 0.0f, 0.0f, held });

        std::copy (swell.getCurveTable(), swell.getCurveTable() + 1024, inForce.begin());
        const int choice = swell.getLoadedCurvePreset();
        ASSERT_GE (choice, 0);
        ASSERT_LT (choice, ReverseSwell::numTemplates);

        if (inForce == templates[(size_t) choice])
        {
            ++templatesSeen;
        }
        else
        {
            const float v = inForce[0];
            for (float x : inForce)
                ASSERT_EQ (x, v) << "torn table";
            const int k = (int) (v * scale);
            ASSERT_EQ (k % ReverseSwell::numTemplates, choice) << "table and choice from different installs";
            ++installedSeen;
        }

        swell.trigger (0, latency, 4096, 1.0f, 0.5f, 1.0f, history, block);
        swell.renderAllCaptured();

        const auto& voice = swell.getVoice (0);
        ASSERT_EQ (voice.length, swellLength);

        for (int s = 0; s < swellLength; ++s)
        {
            const float t = (float) s / (float) (swellLength - 1) * 1023.0f;
            const int k = std::min ((int) t, 1023);
            const float f = t - (float) k;
            const float c = (1.0f - f) * inForce[(size_t) k] + f * inForce[(size_t) std::min (k + 1, 1023)];
            const float src = flat[(size_t) s];
            ASSERT_NEAR (voice.played (0)[s], c * src, 1.0e-6f * std::abs (src)) << "sample " << s;
        }

        out.clear();
        swell.mixVoices (out);
        ASSERT_TRUE (voice.isFree());
    }

    stop = true;
    messageThread.join();

    EXPECT_GT (installedSeen, 0);
    EXPECT_GT (templatesSeen, 0);
}
