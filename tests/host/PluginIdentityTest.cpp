/*
 * Loads the Orbo plug-in through HostedOrbo and checks what a host sees of it: its description,
 * its MIDI flags, its tail at several sample rates, and which bus layouts it takes. Each test
 * loads its own instance, and a failed load stops that test with HostedOrbo::loadError as the
 * message.
 */
#include "HostedOrbo.h"

#include <gtest/gtest.h>

TEST (HostedPlugin, DescriptionMatchesIdentity)
{
    const auto* found = HostedOrbo::description();
    ASSERT_NE (found, nullptr) << HostedOrbo::loadError();
    EXPECT_EQ (found->name, "Orbo");
    EXPECT_EQ (found->manufacturerName, "Quillon Sound");
    EXPECT_EQ (found->version, "1.25.0");
    EXPECT_EQ (found->category, "Fx");
    EXPECT_FALSE (found->isInstrument);
    EXPECT_EQ (found->numInputChannels, 2);
    EXPECT_EQ (found->numOutputChannels, 2);
}

TEST (HostedPlugin, TakesMidiAndGivesNone)
{
    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    EXPECT_EQ (orbo->plugin().getName(), "Orbo");
    EXPECT_TRUE (orbo->plugin().acceptsMidi());
    EXPECT_FALSE (orbo->plugin().producesMidi());
}

TEST (HostedPlugin, TailIsTwoSecondsAtEveryRate)
{
    // Each rate gets a fresh instance, prepared before the tail is read. The tolerance is one
    // sample at that rate, for example about 20.8 microseconds at 48 kHz.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto orbo = HostedOrbo::load (rate);
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
        orbo->prepare();
        // The host gets the tail in whole samples.
        EXPECT_NEAR (orbo->plugin().getTailLengthSeconds(), 2.0, 1.0 / rate);
    }
}

TEST (HostedPlugin, StartsStereoAndAcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Only mono to mono and stereo to stereo are accepted; mismatched counts and anything wider
    // are refused.
    const Case cases[] = {
        { Set::mono(),   Set::mono(),   true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(),   Set::stereo(), false },
        { Set::stereo(), Set::mono(),   false },
        { Set::createLCR(),     Set::createLCR(),     false },
        { Set::quadraphonic(),  Set::quadraphonic(),  false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    auto& plugin = orbo->plugin();

    // The default buses are checked before the loop below, because accepted cases change the
    // layout.
    EXPECT_EQ (plugin.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin.getBusCount (true), 1);
    EXPECT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin.getMainBusNumOutputChannels(), 2);

    // The cases run on one instance in table order, so each refusal must keep whatever layout the
    // last accepted case set.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);

        EXPECT_EQ (plugin.checkBusesLayoutSupported (layout), c.accepted);

        // A refused layout leaves the one in force; an accepted one takes its place.
        const auto before = plugin.getBusesLayout();
        EXPECT_EQ (plugin.setBusesLayout (layout), c.accepted);
        EXPECT_TRUE (plugin.getBusesLayout() == (c.accepted ? layout : before));
    }
}
