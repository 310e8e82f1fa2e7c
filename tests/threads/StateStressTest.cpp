#include "engine/CurveTable.h"
#include "engine/FactoryPresets.h"
#include "engine/OrboAudioProcessor.h"
#include "engine/Parameters.h"
#include "support/Deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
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

// The audio thread: blocks of noise, at least one, until no thread is left busy.
void playNoiseWhile (OrboAudioProcessor& p, const std::atomic<int>& threadsBusy)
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
    while (threadsBusy.load() > 0);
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
        source.setCurvePoints (CurveModule::reverseSwell, taggedCurve (k + 1, 1));
        source.setCurvePoints (CurveModule::volumeShape, taggedCurve (k + 1, 2));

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

    // Between a preset's template write and its curves, the template is what plays.
    for (int t = 0; t < 7; ++t)
    {
        allowedRs.push_back (curveTemplatePoints (CurveModule::reverseSwell, t));
        allowedVs.push_back (curveTemplatePoints (CurveModule::volumeShape, t));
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
                const auto rs = p.getCurvePoints (CurveModule::reverseSwell);
                const auto vs = p.getCurvePoints (CurveModule::volumeShape);

                if (! contains (allowedRs, rs))
                    problems.add ("read a torn rsCurve: " + pointsToString (rs).toStdString());

                if (! contains (allowedVs, vs))
                    problems.add ("read a torn vsCurve: " + pointsToString (vs).toStdString());
            }
            while (writersLeft.load() > 0);
        });
    }

    // The audio thread keeps running through it all, as hosts do.
    others.emplace_back ([&] { playNoiseWhile (p, writersLeft); });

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

namespace
{
// The table a module plays, after one more block has let it take over any install.
testing::AssertionResult playsWhatItShows (OrboAudioProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (auto module : { CurveModule::reverseSwell, CurveModule::volumeShape })
    {
        const auto expected = buildCurveTable (module, p.getCurvePoints (module));
        const float* table = module == CurveModule::reverseSwell ? p.reverseSwell.getCurveTable()
                                                                 : p.volumeShape.getCurveTable();

        for (size_t i = 0; i < expected.size(); ++i)
            if (table[i] != expected[i])
                return testing::AssertionFailure() << "module " << (int) module << " entry " << i << " plays "
                                                   << table[i] << ", its points give " << expected[i];
    }

    return testing::AssertionSuccess();
}
} // namespace

// A host restoring a state on its own thread while the user draws in the editor, the host
// automates a template on the audio thread and blocks run: whichever lands last, each module
// ends up playing exactly the list it reports, and that list is one a writer gave.
TEST (StateStress, RestoreRacingAnEditorEditAndAutomationEndsWithOneTruth)
{
    constexpr int rounds = 150;

    OrboAudioProcessor source;
    {
        auto* vsPreset = source.apvts.getParameter (ParamIDs::vsPreset);
        vsPreset->setValueNotifyingHost (vsPreset->convertTo0to1 (4.0f));
    }
    source.setCurvePoints (CurveModule::reverseSwell, taggedCurve (3, 1));
    source.setCurvePoints (CurveModule::volumeShape, taggedCurve (5, 2));

    // A restore plays the lists as the text gives them back.
    const auto restoredRs = pointsFromString (pointsToString (taggedCurve (3, 1)));
    const auto restoredVs = pointsFromString (pointsToString (taggedCurve (5, 2)));
    juce::MemoryBlock block;
    source.getStateInformation (block);

    const auto editedRs = taggedCurve (7, 1);
    const auto editedVs = taggedCurve (9, 2);

    OrboAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto* vsPreset = p.apvts.getParameter (ParamIDs::vsPreset);

    for (int round = 0; round < rounds; ++round)
    {
        std::atomic<bool> go { false }, writing { true };

        std::thread host ([&]
        {
            while (! go.load()) {}
            p.setStateInformation (block.getData(), (int) block.getSize());
        });

        std::thread editor ([&]
        {
            while (! go.load()) {}
            p.setCurvePoints (CurveModule::reverseSwell, editedRs);
            p.setCurvePoints (CurveModule::volumeShape, editedVs);
        });

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            int n = 0;

            while (! go.load()) {}

            do
            {
                buffer.clear();
                buffer.setSample (0, 0, 1.0f);

                // Now and then the host automates the Volume Shape template, as wrappers do
                // on the audio thread just before a block.
                if (round % 3 == 0 && n++ == 2)
                    vsPreset->setValueNotifyingHost (vsPreset->convertTo0to1 ((float) (round % 7)));

                p.processBlock (buffer, midi);
            }
            while (writing.load());
        });

        go = true;
        host.join();
        editor.join();
        writing = false;
        audio.join();

        SCOPED_TRACE (round);
        ASSERT_TRUE (playsWhatItShows (p));

        const auto rs = p.getCurvePoints (CurveModule::reverseSwell);
        const auto vs = p.getCurvePoints (CurveModule::volumeShape);
        const auto vsTemplate = curveTemplatePoints (CurveModule::volumeShape,
                                                     (int) p.apvts.getRawParameterValue (ParamIDs::vsPreset)->load());

        EXPECT_TRUE (rs == restoredRs || rs == editedRs) << pointsToString (rs);
        EXPECT_TRUE (vs == restoredVs || vs == editedVs || vs == vsTemplate) << pointsToString (vs);
    }
}

namespace
{
// A state with every parameter at the given normalised value and curves tagged with the
// given tag: two of them with values 0.25 and 0.75 differ in every parameter and curve.
juce::MemoryBlock stateWith (float normalised, int curveTag)
{
    OrboAudioProcessor source;
    for (auto* prm : source.getParameters())
        prm->setValueNotifyingHost (normalised);
    source.setCurvePoints (CurveModule::reverseSwell, taggedCurve (curveTag, 1));
    source.setCurvePoints (CurveModule::volumeShape, taggedCurve (curveTag, 2));

    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

juce::String savedText (OrboAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
}

// Restores of states A and B on some threads while others save, the audio thread running
// throughout; counts the saves that are not one whole state (the initial one, A or B).
struct RestoreSaveRace
{
    RestoreSaveRace()
    {
        const std::array<juce::MemoryBlock, 2> states { stateWith (0.25f, 3), stateWith (0.75f, 5) };
        blocks = states;
        wholeStates[0] = savedText (p);

        for (size_t k = 0; k < blocks.size(); ++k)
        {
            OrboAudioProcessor alone;
            alone.setStateInformation (blocks[k].getData(), (int) blocks[k].getSize());
            wholeStates[k + 1] = savedText (alone);
        }

        p.prepareToPlay (48000.0, 256);
    }

    void restoreInTurn (int count, int phase)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto& block = blocks[(size_t) ((i + phase) % 2)];
            p.setStateInformation (block.getData(), (int) block.getSize());
        }
    }

    void saveWhileRestoring()
    {
        do
        {
            const auto text = savedText (p);
            ++saves;

            if (std::find (wholeStates.begin(), wholeStates.end(), text) == wholeStates.end())
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (mixed++ == 0)
                    firstMixed = text;
            }
        }
        while (settersLeft.load() > 0);
    }

    // Runs the roles, the first on this thread (the message thread), the others on threads
    // of their own; `setters` of them restore.
    void run (const std::vector<std::function<void()>>& roles, int setters)
    {
        settersLeft = setters;
        std::vector<std::thread> threads;

        for (size_t r = 1; r < roles.size(); ++r)
            threads.emplace_back (roles[r]);

        threads.emplace_back ([this] { playNoiseWhile (p, settersLeft); });
        roles.front()();

        for (auto& t : threads)
            t.join();
    }

    std::function<void()> setter (int count, int phase)
    {
        return [this, count, phase]
        {
            restoreInTurn (count, phase);
            --settersLeft;
        };
    }

    std::function<void()> saver() { return [this] { saveWhileRestoring(); }; }

    OrboAudioProcessor p;
    std::array<juce::MemoryBlock, 2> blocks;
    std::array<juce::String, 3> wholeStates;
    std::atomic<int> settersLeft { 0 };
    std::atomic<int> saves { 0 };
    std::mutex mutex;
    int mixed = 0;
    juce::String firstMixed;
};
} // namespace

// A save taken while a restore runs is the whole state from before it or the whole state it
// sets, parameters and curves alike: with one thread restoring, and with several, the message
// thread among them.
TEST (StateStress, SavesDuringRestoresAreEachOneWholeState)
{
    constexpr int restores = 600;

    struct Case { const char* what; int setters; std::function<std::vector<std::function<void()>> (RestoreSaveRace&)> roles; };
    const Case cases[] = {
        { "one thread restoring, the message thread saving", 1,
          [] (RestoreSaveRace& r) { return std::vector<std::function<void()>> { r.saver(), r.setter (restores, 0) }; } },
        { "three threads restoring (the message thread one of them), two saving", 3,
          [] (RestoreSaveRace& r)
          {
              return std::vector<std::function<void()>> { r.setter (restores, 0), r.setter (restores, 1), r.setter (restores, 0),
                                                          r.saver(), r.saver() };
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RestoreSaveRace race;
        ASSERT_NE (race.wholeStates[1], race.wholeStates[2]);

        {
            // Turns a deadlock into a failure of the run.
            const deadline::Watchdog watchdog (c.what, std::chrono::minutes (5));
            race.run (c.roles (race), c.setters);
        }

        EXPECT_GT (race.saves.load(), 0);
        EXPECT_EQ (race.mixed, 0) << race.mixed << " of " << race.saves.load() << " saves mixed two states, the first:\n"
                                  << race.firstMixed;
    }
}
