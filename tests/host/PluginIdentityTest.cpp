#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

TEST (HostedPlugin, DescriptionMatchesIdentity)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, ORBO_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Orbo");
    EXPECT_EQ (found[0]->manufacturerName, "Quillon Sound");
    EXPECT_EQ (found[0]->version, "1.25.0");
}
