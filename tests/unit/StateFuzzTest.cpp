#include "ProcessorTestSupport.h"
#include "support/StateMutations.h"

#include "support/Deadline.h"

#include "engine/Parameters.h"
#include "engine/SavedStateChecks.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orbo_test;

namespace
{
// What the host and the engine may rely on after any restore.
testing::AssertionResult holdsSaneValues (OrboAudioProcessor& p)
{
    for (const auto* id : ParamIDs::all)
    {
        auto& prm = param (p, id);
        const float normalised = prm.getValue();
        const float raw = value (p, id);
        const auto& range = prm.getNormalisableRange();

        if (! (normalised >= 0.0f && normalised <= 1.0f))
            return testing::AssertionFailure() << id << " reads " << normalised << " on the host side";

        if (! (raw >= range.start && raw <= range.end))
            return testing::AssertionFailure() << id << " holds " << raw;

        if (prm.isDiscrete() && raw != std::round (raw))
            return testing::AssertionFailure() << id << " holds " << raw << " between its steps";
    }

    for (const auto* curve : { &p.rsCurve, &p.vsCurve })
        for (const auto& point : curve->load())
            if (! std::isfinite (point.x) || ! std::isfinite (point.y))
                return testing::AssertionFailure() << "a curve holds a non-finite point";

    return testing::AssertionSuccess();
}

// A block with a hit in it: the output must stay finite whatever was restored.
testing::AssertionResult playsFinite (OrboAudioProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int pass = 0; pass < 4; ++pass)
    {
        buffer.clear();
        buffer.setSample (0, 10, 0.9f);
        buffer.setSample (1, 10, 0.9f);
        p.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return testing::AssertionFailure() << "sample " << i << " of channel " << c << " is " << buffer.getSample (c, i);
    }

    return testing::AssertionSuccess();
}

// Variants of a configured instance's saved form and of its bare parameter tree, and the
// hostile blocks.
std::vector<state_mutations::Mutant> fuzzCorpus()
{
    OrboAudioProcessor source;
    setAllParameters (source, 0.137f);
    source.rsCurve.store (points ({ { 0.0f, 0.0f }, { 0.2f, 0.9f }, { 0.6f, 0.3f }, { 1.0f, 1.0f } }));
    source.vsCurve.store (points ({ { 0.0f, 0.5f }, { 0.7f, 0.1f }, { 1.0f, 0.5f } }));
    const auto saved = save (source);

    juce::MemoryBlock bare;
    juce::AudioProcessor::copyXmlToBinary (*source.apvts.copyState().createXml(), bare);

    auto mutants = state_mutations::mutate (saved, 2400, 20261212);
    for (auto& m : state_mutations::mutate (bare, 600, 1211))
        mutants.push_back (std::move (m));
    for (auto& m : state_mutations::hostileBlocks())
        mutants.push_back (std::move (m));

    return mutants;
}
} // namespace

// Thousands of cut, flipped, spliced and hostile blocks: none crashes, every parameter stays
// inside its range, the output stays finite, the next save carries no "nan", and a block that
// is certainly damaged changes nothing at all.
TEST (StateFuzz, DamagedBlocksNeverCrashOrLeaveBadValues)
{
    const auto mutants = fuzzCorpus();

    OrboAudioProcessor target;
    target.prepareToPlay (48000.0, 512);
    setAllParameters (target, 0.611f);
    target.rsCurve.store (points ({ { 0.0f, 1.0f }, { 1.0f, 0.0f } }));
    target.vsCurve.store (points ({ { 0.0f, 0.25f }, { 1.0f, 0.75f } }));
    const auto baseline = save (target);

    int malformed = 0, changed = 0;

    for (size_t k = 0; k < mutants.size(); ++k)
    {
        const auto& m = mutants[k];
        SCOPED_TRACE ("mutant " + juce::String ((int) k) + ": " + m.what);

        const int version = target.curveVersion.load();
        restore (target, m.block);

        ASSERT_TRUE (holdsSaneValues (target));

        const auto after = save (target);
        const auto text = state_mutations::textOf (after);
        ASSERT_FALSE (text.contains ("nan") || text.contains ("inf")) << text;

        if (m.malformed)
        {
            ++malformed;
            ASSERT_EQ (after, baseline) << state_mutations::textOf (m.block).substring (0, 300);
            ASSERT_EQ (target.curveVersion.load(), version);
        }

        if (k % 16 == 0)
        {
            ASSERT_TRUE (playsFinite (target));
        }

        if (after != baseline)
        {
            ++changed;
            restore (target, baseline);
        }
    }

    // The mix holds both kinds: blocks refused and blocks that still restore something.
    EXPECT_GT (malformed, 500);
    EXPECT_GT (changed, 500);
}

// Every text the pre-check lets through must be one JUCE's reader finishes. Each parse runs
// on a thread of its own with a deadline, so a reader that loops fails here instead of
// stopping the run.
TEST (StateFuzz, ReaderFinishesEveryTextThePreCheckAccepts)
{
    std::vector<juce::String> texts;
    for (const auto& m : fuzzCorpus())
        texts.push_back (SavedStateChecks::framedText (m.block.getData(), (int) m.block.getSize()));

    const auto generatedFrom = texts.size();
    for (auto& text : state_mutations::markupRichTexts (6000, 1507))
        texts.push_back (std::move (text));

    int acceptedFromCorpus = 0, acceptedGenerated = 0;

    for (size_t k = 0; k < texts.size(); ++k)
    {
        const auto text = texts[k];

        if (! SavedStateChecks::nestsWithin (text, SavedStateChecks::maxDepth))
            continue;

        ++(k < generatedFrom ? acceptedFromCorpus : acceptedGenerated);

        ASSERT_TRUE (deadline::finishesWithin ([text] { juce::parseXML (text); }, std::chrono::seconds (5)))
            << "text " << k << " never finished: " << text.substring (0, 400);
    }

    // Both corpora reach the reader, not only the pre-check.
    EXPECT_GT (acceptedFromCorpus, 500);
    EXPECT_GT (acceptedGenerated, 1000);
    RecordProperty ("acceptedFromCorpus", acceptedFromCorpus);
    RecordProperty ("acceptedGenerated", acceptedGenerated);
}
