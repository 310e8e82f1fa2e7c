/*
 * Checks how the processor writes its state to a host block and reads it back. It covers the
 * block's byte layout and the XML inside it, round trips, partial or damaged blocks that must
 * change nothing, and clamping of values read in. It also checks the pre-check that refuses deep
 * nesting and processing instructions, the timing of long curves and refused blocks, and that a
 * reopened project sounds the same as the saved one. The helpers in the anonymous namespaces build
 * blocks by hand: a Source that differs from a fresh instance, and a Target whose untouched state
 * each failing restore must leave alone. Most tests follow one order: configure, save or build a
 * block, restore into a separate instance, then compare parameters, curves and curveVersion.
 */
#include "ProcessorTestSupport.h"
#include "support/Deadline.h"
#include "support/Growth.h"
#include "support/NoiseBursts.h"
#include "support/StateMutations.h"

#include "engine/Parameters.h"
#include "engine/SavedStateChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>

using namespace orbo_test;

namespace
{
// Reads every parameter in the order of ParamIDs::all, so two vectors from different instances can
// be compared position by position and an index maps back to its id.
std::vector<float> parameterValues (OrboAudioProcessor& p)
{
    std::vector<float> values;
    for (const auto* id : ParamIDs::all)
        values.push_back (value (p, id));
    return values;
}

// Wraps hand-built or edited XML in the same binary frame a save produces, so tests can restore
// XML they changed without writing the frame themselves.
juce::MemoryBlock blockFromXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Reads bytes 4 to 7 as a little-endian count; the block must hold at least eight bytes. For a
// 300-byte block from a save this gives 291: the block less four magic bytes, four length bytes
// and the closing zero.
juce::uint32 lengthField (const juce::MemoryBlock& block)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
}

void setLengthField (juce::MemoryBlock& block, juce::uint32 length)
{
    // Writes the count little-endian, lowest byte first: 0x01020304 becomes bytes 04 03 02 01 at
    // offsets 4 to 7. The cast keeps only the low eight bits of each shift.
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    for (int k = 0; k < 4; ++k)
        bytes[4 + k] = (juce::uint8) (length >> (8 * k));
}

// A save keeps four decimals, so restored coordinates can differ from the source by up to half a
// step, 0.00005. That is why this comparison uses a tolerance where others compare exactly.
void expectSameCurve (const CurvePoints& actual, const CurvePoints& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_NEAR (actual[i].x, expected[i].x, 0.00005f) << "point " << i;
        EXPECT_NEAR (actual[i].y, expected[i].y, 0.00005f) << "point " << i;
    }
}

// The trailing space matches what a save writes between the declaration and the root, as the
// prefix check in the first test expects.
const juce::String xmlHeader ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");

// A saved form whose parameter tree sits inside the given number of extra elements, with a
// threshold of -3 dB at the bottom.
juce::String nestedState (int extraLevels)
{
    // Example: extraLevels 2 gives a root, two extra OrboState elements, the inner tree and its
    // PARAM, so the PARAM sits five elements deep.
    std::string text = xmlHeader.toStdString() + "<OrboState>";
    for (int i = 0; i < extraLevels; ++i)
        text += "<OrboState>";
    text += "<OrboState><PARAM id=\"threshold\" value=\"-3\"/></OrboState>";
    for (int i = 0; i < extraLevels; ++i)
        text += "</OrboState>";
    return juce::String (text + "</OrboState>");
}

// These coordinates carry more than four decimals, so a round trip must go through rounding.
// 0.123456 is saved as 0.1235, and 0.00004 is saved as 0.0000.
const CurvePoints sourceRs = points ({ { 0.0f, 0.0f }, { 0.123456f, 0.98766f }, { 0.5f, 0.33333f }, { 1.0f, 1.0f } });
const CurvePoints sourceVs = points ({ { 0.0f, 0.5f }, { 0.77777f, 0.00004f }, { 1.0f, 0.5f } });
const CurvePoints targetRs = points ({ { 0.0f, 1.0f }, { 1.0f, 0.0f } });
const CurvePoints targetVs = points ({ { 0.0f, 0.25f }, { 1.0f, 0.75f } });

// A configured instance whose state differs from a fresh one in every respect.
struct Source
{
    // Every parameter gets 0.137 here and 0.611 in Target, so the two instances differ in every
    // parameter as well as in both curves.
    Source()
    {
        setAllParameters (p, 0.137f);
        p.setCurvePoints (CurveModule::reverseSwell, sourceRs);
        p.setCurvePoints (CurveModule::volumeShape, sourceVs);
    }

    OrboAudioProcessor p;
};

// The instance restored into, with its own values, curves and curve version.
struct Target
{
    Target()
    {
        // The constructor records the parameter values after configuring, so expectUntouched can
        // tell any later change apart.
        setAllParameters (p, 0.611f);
        p.setCurvePoints (CurveModule::reverseSwell, targetRs);
        p.setCurvePoints (CurveModule::volumeShape, targetVs);
        // Version 5 lets a test tell a restore that applied curves, which bumps it to 6, from one
        // that left them alone.
        p.curveVersion = 5;
        values = parameterValues (p);
    }

    // Checks every part a restore may write: all parameters, both curves and the curve version. A
    // refused block must leave all four exactly as the constructor set them.
    void expectUntouched()
    {
        EXPECT_EQ (parameterValues (p), values);
        EXPECT_EQ (p.rsCurve.load(), targetRs);
        EXPECT_EQ (p.vsCurve.load(), targetVs);
        EXPECT_EQ (p.curveVersion.load(), 5);
    }

    OrboAudioProcessor p;
    std::vector<float> values;
};
} // namespace

TEST (SavedState, BlockIsMagicLengthSingleLineXmlAndZeroByte)
{
    Source source;
    juce::MemoryBlock block;
    // A save on this block must not leave the old 5000 bytes around it, so the length and
    // terminator checks below hold only if the block is resized to the new content.
    block.setSize (5000, true);   // whatever the destination held goes
    source.p.getStateInformation (block);

    // Nine bytes are the frame alone: four magic bytes, four length bytes and a closing zero.
    // Anything longer holds text.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length field counts only the text, without the magic, the field itself or the zero byte.
    EXPECT_EQ (lengthField (block), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = state_mutations::textOf (block);
    // If the text held an embedded zero, its UTF-8 length would fall short of the length field.
    EXPECT_EQ (text.getNumBytesAsUTF8(), block.getSize() - 9) << "no zero byte inside the text";
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OrboState>")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("OrboState"));
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // A saved form has exactly two children, the parameter tree first and the curves second, with
    // no attributes on the root.
    ASSERT_EQ (xml->getNumChildElements(), 2);

    const auto* params = xml->getChildElement (0);
    EXPECT_TRUE (params->hasTagName ("OrboState"));
    // One PARAM per parameter and no duplicates or extras, each with the instance's current value.
    EXPECT_EQ (params->getNumChildElements(), ParamIDs::count);
    for (const auto* id : ParamIDs::all)
    {
        const auto* e = params->getChildByAttribute ("id", id);
        ASSERT_NE (e, nullptr) << id;
        EXPECT_TRUE (e->hasTagName ("PARAM"));
        EXPECT_FLOAT_EQ ((float) e->getDoubleAttribute ("value"), value (source.p, id)) << id;
    }

    const auto* curves = xml->getChildElement (1);
    EXPECT_TRUE (curves->hasTagName ("CustomCurves"));
    EXPECT_EQ (curves->getNumChildElements(), 0);
    // The curves are stored as attributes in a fixed order: x,y pairs with four decimals, joined
    // by semicolons.
    ASSERT_EQ (curves->getNumAttributes(), 2);
    EXPECT_EQ (curves->getAttributeName (0), juce::String ("rsPoints"));
    EXPECT_EQ (curves->getAttributeName (1), juce::String ("vsPoints"));
    // 0.98766 rounds to 0.9877 and 0.33333 rounds to 0.3333 when written with four decimals.
    EXPECT_EQ (curves->getAttributeValue (0),
               juce::String ("0.0000,0.0000;0.1235,0.9877;0.5000,0.3333;1.0000,1.0000"));
    EXPECT_EQ (curves->getAttributeValue (1), juce::String ("0.0000,0.5000;0.7778,0.0000;1.0000,0.5000"));
}

TEST (SavedState, RoundTripIntoAFreshInstanceBringsEverythingBack)
{
    Source source;
    // save and restore come from ProcessorTestSupport and are used throughout to produce and apply
    // host blocks.
    const auto block = save (source.p);

    OrboAudioProcessor restored;
    const auto defaults = parameterValues (restored);
    restore (restored, block);

    const auto expected = parameterValues (source.p);
    // Guards against a vacuous pass, where Source's values happened to equal the defaults.
    ASSERT_NE (expected, defaults);
    const auto actual = parameterValues (restored);
    for (int i = 0; i < ParamIDs::count; ++i)
        EXPECT_EQ (actual[(size_t) i], expected[(size_t) i]) << ParamIDs::all[i];

    expectSameCurve (restored.rsCurve.load(), sourceRs);
    expectSameCurve (restored.vsCurve.load(), sourceVs);
    // A restore that applies curves bumps the version by one, so a fresh instance ends at 1 after
    // one restore.
    EXPECT_EQ (restored.curveVersion.load(), 1);

    // Saving the restored instance gives the same block again.
    EXPECT_EQ (save (restored), block);
}

TEST (SavedState, FreshInstanceSavesEmptyCurveTexts)
{
    OrboAudioProcessor fresh;
    const auto block = save (fresh);

    // getXmlFromBinary reads the frame that copyXmlToBinary writes and returns null when it
    // cannot.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* curves = xml->getChildByName ("CustomCurves");
    ASSERT_NE (curves, nullptr);
    EXPECT_TRUE (curves->hasAttribute ("rsPoints"));
    EXPECT_TRUE (curves->hasAttribute ("vsPoints"));
    // A fresh instance has empty curves, and they are still written as empty attributes rather
    // than left out.
    EXPECT_EQ (curves->getStringAttribute ("rsPoints"), juce::String());
    EXPECT_EQ (curves->getStringAttribute ("vsPoints"), juce::String());

    Target target;
    restore (target.p, block);
    EXPECT_TRUE (target.p.rsCurve.load().empty());
    EXPECT_TRUE (target.p.vsCurve.load().empty());
    // Empty curve texts still count as curves: they clear Target's curves and bump its version
    // from 5 to 6.
    EXPECT_EQ (target.p.curveVersion.load(), 6);
    EXPECT_EQ (parameterValues (target.p), parameterValues (fresh));
}

TEST (SavedState, MalformedBlocksChangeNothing)
{
    Source source;
    const auto good = save (source.p);
    // The text length of the good block, used to build a length field that has its top bit set.
    const auto n = (juce::uint32) good.getSize() - 9;

    // Each case makes a fresh block on demand, so cases that copy good cannot affect one another.
    struct Case { const char* what; std::function<juce::MemoryBlock()> make; };
    const std::vector<Case> cases {
        { "8 bytes", [&] { return juce::MemoryBlock (good.getData(), 8); } },
        { "9 bytes", [&] { auto b = juce::MemoryBlock (good.getData(), 8); b.append ("<", 1); return b; } },
        { "empty", [] { return juce::MemoryBlock(); } },
        { "wrong first byte", [&] { auto b = good; b[0] = 0x57; return b; } },
        { "wrong last magic byte", [&] { auto b = good; b[3] = 0x22; return b; } },
        { "length field 0", [&] { auto b = good; setLengthField (b, 0); return b; } },
        { "length field with the top bit set", [&] { auto b = good; setLengthField (b, n | 0x80000000u); return b; } },
        { "length field -1", [&] { auto b = good; setLengthField (b, 0xffffffffu); return b; } },
        { "text that is not XML", []
          {
              juce::MemoryBlock b;
              juce::MemoryOutputStream out (b, false);
              // writeInt writes little-endian, so these four bytes equal the magic bytes checked
              // in the first test.
              out.writeInt (0x21324356);
              // 16 is the exact byte count of the text written on the next line, so only the
              // content is wrong, not the frame.
              out.writeInt (16);
              out.write ("not xml at all!!", 16);
              // The closing zero makes the frame complete.
              out.writeByte (0);
              out.flush();
              return b;
          } },
        { "root that is not OrboState", [&]
          {
              auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
              // Keeps a valid saved form but renames its root, so only the root name is wrong.
              xml->setTagName ("OtherState");
              return blockFromXml (*xml);
          } },
        { "root that is a bare PARAM list of another type", [&]
          {
              // The parameter tree's own XML; the root is renamed below so the block is a PARAM
              // list under a root name that is not ours.
              auto xml = source.p.apvts.copyState().createXml();
              xml->setTagName ("Parameters");
              return blockFromXml (*xml);
          } },
        // The reader recurses once per level: this deep, it overflows a host thread's stack.
        { "element nested 30,000 deep", [] { return state_mutations::frame (nestedState (30000)); } },
        { "element nested deeper than any state of ours", [] { return state_mutations::frame (nestedState (SavedStateChecks::maxDepth)); } },
        { "document type whose entity expands into elements", []
          {
              // If the reader expanded the entity, a parameter tree would appear inside the root.
              // The expected result is that nothing is applied.
              return state_mutations::frame (xmlHeader + "<!DOCTYPE s [<!ENTITY p \"<OrboState><PARAM id='threshold' value='-3'/></OrboState>\">]>"
                                                          "<OrboState>&p;</OrboState>");
          } },
        { "unknown entity whose name holds elements", []
          {
              // The text between '&' and ';' holds markup, so it is not a valid entity name.
              return state_mutations::frame (xmlHeader + "<OrboState>&<OrboState><PARAM id=\"threshold\" value=\"-3\"/></OrboState>;</OrboState>");
          } },
        { "character reference cut off at the end", [] { return state_mutations::frame (xmlHeader + "<OrboState><PARAM id=\"threshold\" value=\"&#x"); } },
        // The reader takes a root cut off inside its start tag as an empty root.
        { "cut just after the root's name", [&] { return state_mutations::frame (xmlHeader + "<OrboState"); } },
        { "cut inside the root's start tag", [&] { return state_mutations::frame (xmlHeader + "<OrboState version=\"1\""); } },
        { "saved form with an empty parameter tree and no curves", [] { return state_mutations::frame (xmlHeader + "<OrboState><OrboState/></OrboState>"); } },
        { "bare tree naming no parameter of ours", []
          {
              // A bare tree whose PARAMs name no parameter of ours, or carry no id at all, is
              // refused as a whole instead of resetting parameters to defaults.
              return state_mutations::frame (xmlHeader + "<OrboState><PARAM id=\"gain\" value=\"1\"/><PARAM value=\"0\"/></OrboState>");
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh Target for each case, so a change made by one case cannot hide behind the next
        // case's starting state.
        Target target;
        restore (target.p, c.make());
        target.expectUntouched();
    }

    {
        SCOPED_TRACE ("null data");
        Target target;
        // A null pointer with size 0 must be accepted and ignored.
        target.p.setStateInformation (nullptr, 0);
        target.expectUntouched();
    }

    {
        // Only the bytes the host hands over count, even when the memory behind them would
        // complete the text.
        SCOPED_TRACE ("size cut short inside the text");
        Target target;
        // The memory past the cut is still valid and holds the rest of good. The restore must
        // honour the size argument and not read on to the end of the text.
        target.p.setStateInformation (good.getData(), (int) good.getSize() / 2);
        target.expectUntouched();
    }
}

TEST (SavedState, LengthFieldLargerThanTheDataReadsWhatIsThere)
{
    Source source;
    auto block = save (source.p);
    // The length field claims 1000 bytes more than the block holds. The reader takes the text that
    // is actually present, so the whole state, version bump included, comes back.
    setLengthField (block, lengthField (block) + 1000);

    Target target;
    restore (target.p, block);

    EXPECT_EQ (parameterValues (target.p), parameterValues (source.p));
    expectSameCurve (target.p.rsCurve.load(), sourceRs);
    expectSameCurve (target.p.vsCurve.load(), sourceVs);
    EXPECT_EQ (target.p.curveVersion.load(), 6);
}

TEST (SavedState, BareParameterTreeRestoresParametersOnly)
{
    Source source;
    // copyState's root is named OrboState, the same as the saved form's outer root, so the restore
    // must tell the two apart by their content.
    const auto xml = source.p.apvts.copyState().createXml();
    ASSERT_TRUE (xml->hasTagName ("OrboState"));

    Target target;
    restore (target.p, blockFromXml (*xml));

    EXPECT_EQ (parameterValues (target.p), parameterValues (source.p));
    // A bare tree has no curves, so the curves and version 5 stay as Target set them.
    EXPECT_EQ (target.p.rsCurve.load(), targetRs);
    EXPECT_EQ (target.p.vsCurve.load(), targetVs);
    EXPECT_EQ (target.p.curveVersion.load(), 5);
}

TEST (SavedState, PartialSavedFormsRestoreWhatTheyHoldAndBumpTheVersion)
{
    Source source;

    {
        SCOPED_TRACE ("no CustomCurves");
        juce::XmlElement root ("OrboState");
        root.addChildElement (source.p.apvts.copyState().createXml().release());

        Target target;
        restore (target.p, blockFromXml (root));

        EXPECT_EQ (parameterValues (target.p), parameterValues (source.p));
        EXPECT_EQ (target.p.rsCurve.load(), targetRs);
        EXPECT_EQ (target.p.vsCurve.load(), targetVs);
        // The version is bumped even though neither curve changed, because the block was accepted
        // as a saved form.
        EXPECT_EQ (target.p.curveVersion.load(), 6);
    }

    {
        SCOPED_TRACE ("CustomCurves alone, without vsPoints, after an unknown child");
        juce::XmlElement root ("OrboState");
        // An unknown child before CustomCurves is skipped rather than ending the search for the
        // curves.
        root.createNewChildElement ("Unknown")->setAttribute ("x", 1);
        root.createNewChildElement ("CustomCurves")->setAttribute ("rsPoints", "0.0000,0.2500;1.0000,0.7500");

        Target target;
        restore (target.p, blockFromXml (root));

        // With no parameter tree in the block, the parameters keep Target's values.
        EXPECT_EQ (parameterValues (target.p), target.values);
        EXPECT_EQ (target.p.rsCurve.load(), points ({ { 0.0f, 0.25f }, { 1.0f, 0.75f } }));
        // A missing vsPoints attribute is read as an empty curve, so Target's volume curve is
        // cleared.
        EXPECT_TRUE (target.p.vsCurve.load().empty());
        EXPECT_EQ (target.p.curveVersion.load(), 6);
    }
}

TEST (SavedState, RestoredLatencyModeTakesEffect)
{
    Source source;
    setValue (source.p, ParamIDs::latencyMode, 0.0f);

    OrboAudioProcessor target;
    target.prepareToPlay (48000.0, 512);
    // At 48000 Hz the default latency mode gives 72000 samples (1.5 s). Mode 0 gives 12000 (0.25
    // s), so a restore must recompute latency and not only store the parameter.
    ASSERT_EQ (target.getLatencySamples(), 72000);

    restore (target, save (source.p));
    EXPECT_EQ (target.getLatencySamples(), 12000);
    // The dry path's delay must follow the reported latency too, or dry and wet would drift apart.
    EXPECT_EQ (target.dryDelay.currentLatency.load(), 12000);
}

// Every cut of a saved block before its root closes is a damaged block: nothing changes.
TEST (SavedState, EveryCutOfTheTextChangesNothing)
{
    Source source;
    const auto good = save (source.p);
    const auto text = state_mutations::textOf (good);
    // Every cut before the root's close tag leaves the root unclosed.
    const auto rootClose = text.lastIndexOf ("</OrboState>");
    ASSERT_GT (rootClose, 0);

    Target target;
    // A save of Target before any cut, used as the reference; any partial apply would change the
    // save.
    const auto baseline = save (target.p);

    // Steps of 7 keep the loop short while still landing inside tags, attributes, numbers and
    // curve text. The first cut is one character.
    for (int cut = 1; cut < rootClose; cut += 7)
    {
        restore (target.p, state_mutations::frame (text.substring (0, cut)));
        ASSERT_EQ (save (target.p), baseline) << "cut after " << cut << " characters: " << text.substring (juce::jmax (0, cut - 20), cut);
    }

    // No cut applied curves, so the version stays at 5.
    EXPECT_EQ (target.p.curveVersion.load(), 5);
}

// A state within the nesting limit still restores: an unknown child holding a few levels of
// its own is ignored as before.
TEST (SavedState, UnknownChildrenNestedWithinTheLimitAreIgnored)
{
    Source source;
    // The added Extra child holds maxDepth - 2 Level elements. Counting the root and Extra, the
    // deepest element sits exactly maxDepth levels down, at the limit but not past it.
    auto xml = juce::AudioProcessor::getXmlFromBinary (save (source.p).getData(), (int) save (source.p).getSize());
    auto* e = xml->createNewChildElement ("Extra");
    for (int i = 0; i < SavedStateChecks::maxDepth - 2; ++i)
        e = e->createNewChildElement ("Level");

    Target target;
    restore (target.p, blockFromXml (*xml));
    EXPECT_EQ (parameterValues (target.p), parameterValues (source.p));
    expectSameCurve (target.p.rsCurve.load(), sourceRs);
}

// Whatever a block writes into a parameter, the parameter holds a value of its own range:
// non-finite values give the default, others are clamped, switches and choices snapped.
TEST (SavedState, RestoredValuesAreFiniteAndInRange)
{
    namespace P = ParamIDs;
    // Threshold ranges from -60 to 0 with a default of -24. For example, 1e30 clamps to 0, 3.6 on
    // a choice snaps to 4, and 0.67 on a switch snaps to 1.
    struct Case { const char* id; const char* written; float expected; };
    const Case cases[] = {
        { P::threshold, "nan", -24.0f },    { P::outputGain, "NaN", 0.0f },     { P::sensitivity, "inf", 0.5f },
        { P::minInterval, "-inf", 100.0f }, { P::rsEnable, "nan", 1.0f },       { P::bypass, "nan", 0.0f },
        { P::rsPreset, "nan", 0.0f },       { P::latencyMode, "nan", 2.0f },    { P::vsHiHz, "Infinity", 20000.0f },
        { P::threshold, "1e30", 0.0f },     { P::threshold, "-1e300", -60.0f }, { P::hiHz, "1e39", 20000.0f },
        { P::rsLength, "-5", 100.0f },      { P::vsMix, "1.5", 1.0f },
        { P::rsEnable, "0.67", 1.0f },      { P::vsEnable, "7", 1.0f },         { P::bypass, "-2", 0.0f },
        { P::rsMode, "5", 1.0f },           { P::rsHarmony, "3.6", 4.0f },      { P::latencyMode, "-3", 0.0f },
        { P::vsPreset, "1e20", 6.0f },
    };

    // Each case runs twice: as a full saved form, and as the bare parameter tree alone.
    for (const bool bare : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (bare ? "bare tree, " : "saved form, ") + c.id + "=" + c.written);
            Target target;
            // Starts from Target's own save, so only the one edited value differs from a state
            // that restores normally.
            auto xml = juce::AudioProcessor::getXmlFromBinary (save (target.p).getData(), (int) save (target.p).getSize());
            auto* params = xml->getChildByName ("OrboState");
            // A save has one PARAM per parameter, so the lookup by id finds the element to edit.
            params->getChildByAttribute ("id", c.id)->setAttribute ("value", c.written);

            restore (target.p, blockFromXml (bare ? *params : *xml));
            EXPECT_EQ (value (target.p, c.id), c.expected);

            // What the host reads, and what the next save writes.
            for (auto* prm : target.p.getParameters())
            {
                // getValue is the normalised value a host reads, which must stay within 0 to 1.
                const float v = prm->getValue();
                EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << v;
            }

            const auto text = state_mutations::textOf (save (target.p));
            // The case-insensitive search also catches spellings such as NaN, INF and Infinity.
            EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << text;
        }
    }
}

// JUCE 7's switch keeps whatever normalised value it is given, so a later restore of the
// snapped value used to look like no change.
TEST (SavedState, SwitchesHoldExactlyZeroOrOne)
{
    OrboAudioProcessor p;
    // param returns the parameter object itself, so its normalised value can be set and read
    // directly.
    auto& enable = param (p, ParamIDs::rsEnable);
    // Saved while the switch is at its default, on, for restoring after each case.
    const auto savedOn = save (p);

    struct Case { float host; float held; };
    // The switch snaps at 0.5: 0.5 and above give 1, 0.49 gives 0, and NaN gives 0.
    const Case cases[] = { { 0.67f, 1.0f }, { 0.3f, 0.0f }, { 0.5f, 1.0f }, { 0.49f, 0.0f }, { 1.0f, 1.0f },
                           { 0.0f, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        enable.setValueNotifyingHost (c.host);
        EXPECT_EQ (enable.getValue(), c.held);
        EXPECT_EQ (value (p, ParamIDs::rsEnable), c.held);

        // After each case the switch holds 0 or 1. Restoring on must bring 1 back even when the
        // switch held 0, so a restore of the snapped value cannot be mistaken for no change.
        restore (p, savedOn);
        EXPECT_EQ (enable.getValue(), 1.0f);
        EXPECT_EQ (value (p, ParamIDs::rsEnable), 1.0f);
    }
}

// A save was quadratic in the number of points (54 s for two curves of 200,000); saving and
// restoring are linear: two curves of ten times the points take less than five times as long
// as ten states with curves of the points (about as long), where quadratic code takes ten
// times as long.
TEST (SavedState, LongCurvesSaveAndRestoreInLinearTime)
{
    const auto withCurves = [] (int count)
    {
        // Coordinates rise evenly from 0 toward 1 and stay within 0.1 to 0.9 in y. The curves are
        // stored directly, bypassing setCurvePoints.
        CurvePoints rs, vs;
        for (int i = 0; i < count; ++i)
        {
            rs.push_back ({ (float) i / (float) count, 0.5f + 0.4f * std::sin ((float) i * 0.001f) });
            vs.push_back ({ (float) i / (float) count, 0.5f + 0.4f * std::cos ((float) i * 0.002f) });
        }

        auto p = std::make_shared<OrboAudioProcessor>();
        p->rsCurve.store (rs);
        p->vsCurve.store (vs);
        return p;
    };

    // growth::tenfold compares jobs built for 10000 points and ten times as many. ratio() is the
    // time relation tested below.
    const auto saving = growth::tenfold ([&] (int n) -> growth::Job
    {
        // The curves are built when the job is created, outside the lambda body, so the job times
        // only the save.
        return [p = withCurves (n)] { EXPECT_GT (save (*p).getSize(), 0u); };
    }, 10000);

    const auto restoring = growth::tenfold ([&] (int n) -> growth::Job
    {
        // The block and the target instance are made before timing, so the job covers only the
        // restore and the size checks.
        return [block = save (*withCurves (n)), into = std::make_shared<OrboAudioProcessor>(), n]
        {
            restore (*into, block);
            EXPECT_EQ (into->rsCurve.load().size(), (size_t) n);
            EXPECT_EQ (into->vsCurve.load().size(), (size_t) n);
        };
    }, 10000);

    // Linear code stays well under 5; quadratic code would come near 10.
    EXPECT_LT (saving.ratio(), 5.0) << saving;
    EXPECT_LT (restoring.ratio(), 5.0) << restoring;
    RecordProperty ("saveGrowth", saving.describe());
    RecordProperty ("restoreGrowth", restoring.describe());
}

// The pre-check takes what writers of states produce and refuses a processing instruction
// anywhere inside the root: JUCE 7's reader loops forever on one that comes before text, and
// no writer of ours puts one there.
TEST (SavedState, PreCheckTakesWrittenStatesAndRefusesInstructionsInsideTheRoot)
{
    Source source;
    const auto ours = state_mutations::textOf (save (source.p));
    const juce::String param ("<PARAM id=\"threshold\" value=\"-3\"/>");
    // Matches the single-line form a save writes, as checked for line breaks in the first test.
    const auto singleLine = juce::XmlElement::TextFormat().singleLine();

    struct Case { const char* what; juce::String text; bool accepted; };
    // Accepted cases cover what the code's own writers produce and ordinary XML outside or between
    // elements. Refused cases place an instruction or declaration inside the root.
    const Case cases[] = {
        { "our own save", ours, true },
        { "the same written with line breaks and indents", juce::parseXML (ours)->toString(), true },
        { "a bare parameter tree", source.p.apvts.copyState().createXml()->toString (singleLine), true },
        { "comments and instructions before the root",
          "<?xml version=\"1.0\"?>\n<!-- saved -->\n<?app x?>\n<OrboState>" + param + "</OrboState>", true },
        { "comments, CDATA, entities and text between elements",
          "<OrboState> <!--c--> " + param + " y <![CDATA[<?x?>]]> &amp; </OrboState>", true },
        { "an instruction before text", "<OrboState><?x?>y</OrboState>", false },
        { "an instruction after white space and a comment, before text", "<OrboState> <!--c--> <?x?> y</OrboState>", false },
        { "an instruction after text", "<OrboState>" + param + "y<?x?>z</OrboState>", false },
        { "an instruction before an entity", "<OrboState>" + param + "<?x?>&amp;</OrboState>", false },
        { "an instruction before an element", "<OrboState><?x?>" + param + "</OrboState>", false },
        { "an instruction before the close tag", "<OrboState>" + param + "<?x?></OrboState>", false },
        { "an instruction inside a start tag", "<OrboState><PARAM <?x?> id=\"threshold\" value=\"-3\"/></OrboState>", false },
        { "an instruction between '<' and the name", "<OrboState>< <?x?>PARAM id=\"threshold\" value=\"-3\"/></OrboState>", false },
        { "a markup declaration among the elements", "<OrboState><!ELEMENT x>" + param + "</OrboState>", false },
    };

    // nestsWithin returns true only for text it accepts: nesting within the limit and none of the
    // refused constructs.
    for (const auto& c : cases)
        EXPECT_EQ (SavedStateChecks::nestsWithin (c.text, SavedStateChecks::maxDepth), c.accepted) << c.what << ": " << c.text;
}

// The block that held JUCE's reader in an endless loop: the restore returns at once and
// changes nothing. It runs with a deadline, so a hang fails instead of stopping the run; at
// once is quicker than a restore of an ordinary state, timed in turn with it.
TEST (SavedState, InstructionBeforeTextIsRefusedAtOnce)
{
    // The frame holds the smallest text with an instruction directly before text inside the root.
    const auto block = state_mutations::frame ("<OrboState><?x?>y</OrboState>");
    Source source;
    const auto ordinary = save (source.p);
    // Captured by value as shared pointers, so the lambda below owns its own share of each object
    // however long it is kept.
    auto target = std::make_shared<Target>();
    auto other = std::make_shared<OrboAudioProcessor>();
    auto refusing = std::make_shared<std::vector<double>>();
    auto restoring = std::make_shared<std::vector<double>>();

    // 101 rounds alternate a refused restore with an ordinary one, so both are timed under the
    // same conditions. A hang fails at 30 s instead of blocking the run.
    ASSERT_TRUE (deadline::finishesWithin ([=]
    {
        for (int i = 0; i < 101; ++i)
        {
            refusing->push_back (growth::secondsFor ([&] { restore (target->p, block); }));
            restoring->push_back (growth::secondsFor ([&] { restore (*other, ordinary); }));
        }
    }, std::chrono::seconds (30)));

    target->expectUntouched();

    // Sorting and taking the middle entry gives the true median of an odd count: entry 50 of 101.
    const auto median = [] (std::vector<double>& times)
    {
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    };

    const auto refused = median (*refusing);
    const auto restored = median (*restoring);
    // The refusal must be quicker than a restore of an ordinary state, showing the block is
    // rejected before parsing.
    EXPECT_LT (refused, restored) << "medians in microseconds: refused " << refused * 1.0e6 << ", restored " << restored * 1.0e6;
    RecordProperty ("blockBytes", (int) block.getSize());
    // Records the ratio of the two medians to three decimals in the test report.
    RecordProperty ("refusedOverRestoredMedian", juce::String (refused / restored, 3).toStdString());
}

// A save writes what plays: one PARAM per parameter in the host's order, each with the value
// the parameter holds as a plain number, whatever the restored tree held. A parameter the
// tree does not name takes its default, as JUCE restores it, and is saved with it.
TEST (SavedState, SaveWritesWhatPlaysWhateverTheRestoredTreeHeld)
{
    namespace P = ParamIDs;
    struct Case { const char* what; const char* children; std::vector<std::pair<const char*, float>> plays; };
    // Unreadable, hexadecimal and empty texts play as 0. A missing value gives the default, -24.
    // Of two PARAMs for the same id the last wins. Elements not named PARAM are ignored even when
    // they carry a parameter's id.
    const Case cases[] = {
        { "unreadable text", "<PARAM id=\"threshold\" value=\"abc\"/>", { { P::threshold, 0.0f } } },
        { "hexadecimal text", "<PARAM id=\"outputGain\" value=\"0x10\"/>", { { P::outputGain, 0.0f } } },
        { "empty text", "<PARAM id=\"rsMix\" value=\"\"/>", { { P::rsMix, 0.0f } } },
        { "no value", "<PARAM id=\"threshold\"/>", { { P::threshold, -24.0f } } },
        { "the same parameter twice", "<PARAM id=\"threshold\" value=\"-5\"/><PARAM id=\"threshold\" value=\"-7\"/>",
          { { P::threshold, -7.0f } } },
        { "another element carrying a parameter's id",
          "<PARAM id=\"threshold\" value=\"-5\"/><Foo id=\"threshold\" value=\"-9\"/><Foo id=\"knee\" value=\"0.25\"/>",
          { { P::threshold, -5.0f } } },
        { "another element carrying a value no parameter can hold",
          "<Foo id=\"threshold\" value=\"nan\"/><PARAM id=\"knee\" value=\"0.25\"/><Foo id=\"outputGain\" value=\"1e30\"/>",
          { { P::knee, 0.25f } } },
        { "children of other kinds", "<Extra x=\"1\"><PARAM id=\"threshold\" value=\"-9\"/></Extra><PARAM id=\"knee\" value=\"0.25\"/>",
          { { P::knee, 0.25f } } },
    };

    for (const bool bare : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (bare ? "bare tree, " : "saved form, ") + c.what);
            Target target;
            // The tree's root is OrboState; unless the case is bare, it is wrapped in an outer
            // OrboState to form a full saved form.
            const juce::String tree = juce::String ("<OrboState>") + c.children + "</OrboState>";
            restore (target.p, state_mutations::frame (xmlHeader + (bare ? tree : "<OrboState>" + tree + "</OrboState>")));

            OrboAudioProcessor fresh;
            // Starts from a fresh instance's defaults and overwrites only the entries a case
            // names, since unnamed parameters take their defaults.
            auto expected = parameterValues (fresh);
            for (const auto& [id, plays] : c.plays)
                expected[(size_t) std::distance (std::begin (P::all), std::find_if (std::begin (P::all), std::end (P::all),
                                                                                   [id = id] (const char* e) { return std::strcmp (e, id) == 0; }))] = plays;

            const auto played = parameterValues (target.p);
            for (int i = 0; i < P::count; ++i)
                EXPECT_NEAR (played[(size_t) i], expected[(size_t) i], 0.0001f) << P::all[i];

            const auto saved = save (target.p);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (xml, nullptr);
            ASSERT_EQ (xml->getNumChildElements(), 2);
            const auto* params = xml->getChildElement (0);
            ASSERT_TRUE (params->hasTagName ("OrboState"));
            // Whatever the restored tree held, whether duplicates, foreign elements or nested
            // children, the save writes exactly one PARAM per parameter, in order.
            ASSERT_EQ (params->getNumChildElements(), P::count) << params->toString();

            for (int i = 0; i < P::count; ++i)
            {
                const auto* e = params->getChildElement (i);
                const auto text = e->getStringAttribute ("value");
                EXPECT_TRUE (e->hasTagName ("PARAM")) << e->getTagName();
                EXPECT_EQ (e->getNumAttributes(), 2);
                EXPECT_EQ (e->getStringAttribute ("id"), juce::String (P::all[i]));
                // Only plain decimal digits, sign, point and exponent are allowed, which rules out
                // NaN, infinity and hexadecimal text.
                EXPECT_TRUE (text.isNotEmpty() && text.containsOnly ("-.0123456789e")) << P::all[i] << " saved as '" << text << "'";
                // The saved text must parse back to exactly the value that plays, not merely a
                // close one.
                EXPECT_EQ ((float) text.getDoubleValue(), played[(size_t) i]) << P::all[i];
            }

            // The save brings back what played.
            restore (fresh, saved);
            EXPECT_EQ (parameterValues (fresh), played);
        }
    }
}

namespace
{
// A rate low enough to keep the many preparations below cheap.
constexpr double renderRate = 24000.0;

// The instance's output for the input from a fresh start, with the modules' dice seeded alike.
juce::AudioBuffer<float> render (OrboAudioProcessor& p, const juce::AudioBuffer<float>& input)
{
    constexpr int blockSize = 512;
    // Seeding before prepareToPlay gives both instances the same random sequences, so their
    // outputs can be compared sample by sample.
    p.reverseSwell.getRandom().setSeed (11);
    p.volumeShape.getRandom().setSeed (12);
    p.prepareToPlay (renderRate, blockSize);

    auto output = input;
    juce::MidiBuffer midi;

    // Example: 14400 samples run as 28 full blocks of 512, then one block of 64.
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // This buffer refers to output's own channel memory from start onward without copying, so
        // processBlock writes its result in place.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start,
                                        juce::jmin (blockSize, output.getNumSamples() - start));
        p.processBlock (block, midi);
    }

    return output;
}

// Exact equality over every sample of expected. The first mismatch is reported with its channel,
// index and both values.
testing::AssertionResult sameSound (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (actual.getSample (c, i) != expected.getSample (c, i))
                return testing::AssertionFailure() << "channel " << c << " sample " << i << " is " << actual.getSample (c, i)
                                                   << " instead of " << expected.getSample (c, i);

    return testing::AssertionSuccess();
}
} // namespace

// A live value the parameter cannot hold (a NaN from the host, or whatever a direct write
// left) is saved as the finite value inside the range that plays, and the project reopened
// from that save sounds exactly as the instance did.
TEST (SavedState, LiveValuesNoParameterHoldsSaveAsTheValueThatPlays)
{
    namespace P = ParamIDs;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    OrboAudioProcessor layout;

    for (const auto* id : P::all)
    {
        // The range's limits and span give values one span beyond each end. For threshold, -60 to
        // 0 with a span of 60, that means -120 and 60.
        const auto& range = param (layout, id).getNormalisableRange();
        const float span = range.end - range.start;
        std::vector<float> writes { nan, inf, -inf, range.start - span, range.end + span };

        // Between two choices, and just past the last one.
        if (param (layout, id).isDiscrete())
            writes.insert (writes.end(), { range.start + 0.7f, range.end + 0.5f });

        // A short look-ahead lets the swells be heard early; the longest needs a longer render.
        const bool latency = std::strcmp (id, P::latencyMode) == 0;
        // At 24000 Hz this is 14400 samples (0.6 s), or 28800 (1.2 s) when latencyMode itself is
        // written.
        const auto input = noiseBursts ((int) renderRate * (latency ? 12 : 6) / 10, 4500, 30);

        for (const float written : writes)
        {
            SCOPED_TRACE (juce::String (id) + " = " + juce::String (written));

            OrboAudioProcessor original;
            // Every other parameter is tested with latency mode 0, the short look-ahead. The
            // latencyMode case keeps its written value.
            if (! latency)
                setValue (original, P::latencyMode, 0.0f);
            // Told as the tree tells its listeners of any change: a template choice moves on.
            original.apvts.getRawParameterValue (id)->store (written);
            // Calls the listener callback as the tree would after any change, so the instance
            // reacts to the raw value.
            original.parameterChanged (id, written);

            const auto saved = save (original);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (xml, nullptr);
            const auto* params = xml->getChildByName ("OrboState");
            ASSERT_NE (params, nullptr);
            ASSERT_EQ (params->getNumChildElements(), P::count);

            std::vector<float> savedValues;
            for (int i = 0; i < P::count; ++i)
            {
                const auto* e = params->getChildElement (i);
                const auto& r = param (layout, P::all[i]).getNormalisableRange();
                const auto v = (float) e->getDoubleAttribute ("value");
                // Each saved value must be plain decimal text that lies within its parameter's
                // real range.
                EXPECT_TRUE (e->getStringAttribute ("value").containsOnly ("-.0123456789e") && v >= r.start && v <= r.end)
                    << P::all[i] << " saved as " << e->getStringAttribute ("value");
                savedValues.push_back (v);
            }

            OrboAudioProcessor reopened;
            restore (reopened, saved);
            // The reopened instance holds exactly the values the save wrote.
            EXPECT_EQ (parameterValues (reopened), savedValues);
            // render reseeds and prepares each instance afresh, so any difference comes from the
            // state alone.
            EXPECT_TRUE (sameSound (render (reopened, input), render (original, input)));
        }
    }
}

// A host told of the latency a restore brings may answer with a save on the same thread: it
// gets the whole restored state, curves included, and no deadlock.
TEST (SavedState, AHostSavingWhenToldOfARestoredLatencyGetsTheWholeState)
{
    // Stands in for a host that answers a latency change with a save on the same thread. Only
    // latencyChanged notifications trigger a save.
    struct SavingHost : juce::AudioProcessorListener
    {
        explicit SavingHost (OrboAudioProcessor& p) : processor (p) { processor.addListener (this); }
        // The listener is removed in the destructor, so the processor never calls back into a
        // destroyed host.
        ~SavingHost() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                saves.push_back (state_mutations::textOf (save (processor)));
        }

        OrboAudioProcessor& processor;
        std::vector<juce::String> saves;
    };

    Source source;
    const auto block = save (source.p);
    OrboAudioProcessor alone;
    restore (alone, block);
    // A save from an instance restored without any listener, used as the reference for the whole
    // state.
    const auto whole = state_mutations::textOf (save (alone));

    OrboAudioProcessor p;
    // Prepared so the instance has a latency that the restore can change, which triggers the
    // host's callback.
    p.prepareToPlay (48000.0, 512);
    SavingHost host (p);

    {
        // The watchdog's scope covers only the restore, so a deadlock inside the callback fails
        // after 60 s.
        const deadline::Watchdog watchdog ("a restore whose latency the host answers with a save", std::chrono::seconds (60));
        restore (p, block);
    }

    // At least one save must have happened, or the loop below would pass without checking
    // anything.
    ASSERT_FALSE (host.saves.empty());
    for (const auto& saved : host.saves)
        EXPECT_EQ (saved, whole);
}
