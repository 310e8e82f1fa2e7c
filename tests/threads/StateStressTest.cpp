#include "engine/FactoryPresets.h"
#include "engine/OrboAudioProcessor.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// A curve whose length and values both follow from its tag, so that a list mixed from two
// writers can never match any list that was stored.
CurvePoints taggedCurve (int tag, int extra)
{
    CurvePoints points;
    const int n = tag + extra;
    for (int i = 0; i < n; ++i)
        points.push_back ({ (float) i / (float) (n - 1), (float) tag / 16.0f });
    return points;
}

bool contains (const std::vector<CurvePoints>& lists, const CurvePoints& points)
{
    return std::find (lists.begin(), lists.end(), points) != lists.end();
}

// Collects the first few problems seen on any thread, for a readable failure.
struct Problems
{
    void add (const std::string& what)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++count;
        if (messages.size() < 5)
            messages.push_back (what);
    }

    std::mutex mutex;
    int count = 0;
    std::vector<std::string> messages;
};
} // namespace

// Host state calls, preset picks, curve readers and the audio thread all at once: every saved
// block must parse with both curves whole, and every curve read must be a list some writer stored.
TEST (StateStress, SavesRestoresPresetsAndReadersNeverSeeATornCurve)
{
    constexpr int numStateBlocks = 6;
    constexpr int restoresPerThread = 400;
    constexpr int savesPerThread = 400;
    constexpr int presetApplies = 400;

    // The restore blocks, each from an instance with its own tagged curves and settings.
    std::vector<juce::MemoryBlock> blocks;
    std::vector<CurvePoints> allowedRs { {} }, allowedVs { {} };

    for (int k = 0; k < numStateBlocks; ++k)
    {
        OrboAudioProcessor source;
        auto* threshold = source.apvts.getParameter (ParamIDs::threshold);
        threshold->setValueNotifyingHost (threshold->convertTo0to1 (-10.0f * (float) k));
        source.rsCurve.store (taggedCurve (k + 1, 1));
        source.vsCurve.store (taggedCurve (k + 1, 2));

        blocks.emplace_back();
        source.getStateInformation (blocks.back());

        // What a restore stores is the list read back from the text.
        allowedRs.push_back (pointsFromString (pointsToString (source.rsCurve.load())));
        allowedVs.push_back (pointsFromString (pointsToString (source.vsCurve.load())));
    }

    for (const auto& preset : getFactoryPresets())
    {
        allowedRs.push_back (preset.rsPoints);
        allowedVs.push_back (preset.vsPoints);
    }

    OrboAudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    Problems problems;
    std::atomic<int> writersLeft { 0 };
    std::vector<std::thread> writers, others;

    auto writer = [&] (auto body)
    {
        ++writersLeft;
        writers.emplace_back ([&, body]
        {
            body();
            --writersLeft;
        });
    };

    for (int t = 0; t < 2; ++t)
    {
        writer ([&, t]
        {
            for (int i = 0; i < restoresPerThread; ++i)
            {
                const auto& block = blocks[(size_t) ((i + t * 3) % numStateBlocks)];
                p.setStateInformation (block.getData(), (int) block.getSize());
            }
        });
    }

    writer ([&]
    {
        for (int i = 0; i < presetApplies; ++i)
            p.applyFactoryPreset (i % 8);
    });

    for (int t = 0; t < 2; ++t)
    {
        writer ([&]
        {
            for (int i = 0; i < savesPerThread; ++i)
            {
                juce::MemoryBlock block;
                p.getStateInformation (block);

                const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
                if (xml == nullptr || ! xml->hasTagName ("OrboState"))
                {
                    problems.add ("a saved block did not parse");
                    continue;
                }

                const auto* params = xml->getChildByName ("OrboState");
                const auto* curves = xml->getChildByName ("CustomCurves");

                if (params == nullptr || params->getNumChildElements() != ParamIDs::count)
                    problems.add ("a saved block lacks parameters");

                if (curves == nullptr)
                {
                    problems.add ("a saved block lacks its curves");
                    continue;
                }

                if (! contains (allowedRs, pointsFromString (curves->getStringAttribute ("rsPoints"))))
                    problems.add ("saved rsPoints " + curves->getStringAttribute ("rsPoints").toStdString());

                if (! contains (allowedVs, pointsFromString (curves->getStringAttribute ("vsPoints"))))
                    problems.add ("saved vsPoints " + curves->getStringAttribute ("vsPoints").toStdString());
            }
        });
    }

    for (int t = 0; t < 2; ++t)
    {
        others.emplace_back ([&]
        {
            do
            {
                const auto rs = p.rsCurve.load();
                const auto vs = p.vsCurve.load();

                if (! contains (allowedRs, rs))
                    problems.add ("read a torn rsCurve: " + pointsToString (rs).toStdString());

                if (! contains (allowedVs, vs))
                    problems.add ("read a torn vsCurve: " + pointsToString (vs).toStdString());
            }
            while (writersLeft.load() > 0);
        });
    }

    // The audio thread keeps running through it all, as hosts do.
    others.emplace_back ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (1);

        do
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

            p.processBlock (buffer, midi);
        }
        while (writersLeft.load() > 0);
    });

    for (auto& t : writers)
        t.join();
    for (auto& t : others)
        t.join();

    EXPECT_EQ (problems.count, 0);
    for (const auto& m : problems.messages)
        ADD_FAILURE() << m;

    // Every restore of the saved form and every preset bumped the version exactly once.
    EXPECT_EQ (p.curveVersion.load(), 2 * restoresPerThread + presetApplies);
    EXPECT_TRUE (contains (allowedRs, p.rsCurve.load()));
    EXPECT_TRUE (contains (allowedVs, p.vsCurve.load()));
}
