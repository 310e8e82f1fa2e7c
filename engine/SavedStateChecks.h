#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// What a saved state block must pass before any of it reaches the parameters or the curves.
// A host hands over whatever its project file holds, so every check here assumes the bytes
// may be damaged or made up.
namespace SavedStateChecks
{
// Ours nest three deep (root, parameter tree, PARAM). The margin leaves room for a later
// format and stays far below what JUCE's recursive reader and tree builder survive on a
// small host-thread stack.
inline constexpr int maxDepth = 16;

// The block's text as juce::AudioProcessor::getXmlFromBinary reads it (magic, length, UTF-8
// text), or an empty text when the framing is wrong.
juce::String framedText (const void* data, int sizeInBytes);

// The block's text parsed once it passes nestsWithin: null when the framing, the nesting or
// the XML is wrong.
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

// Walks the text the way JUCE's XML reader does, without recursion. True when the document
// element closes, no element lies deeper than maxLevels, and the text holds nothing that
// would let the reader build elements the raw text does not show (a document type with
// entities, an unknown entity), that it cannot get past (a processing instruction once the
// document element has begun: JUCE 7's reader loops forever on one before text), or that it
// reads in a way no writer of ours produces (malformed character references, unquoted
// attribute values, a text cut off before the document element's close tag is complete).
bool nestsWithin (const juce::String& xmlText, int maxLevels);

// True when the tree holds at least one PARAM naming one of the parameters, in a saved
// form's parameter child or as a bare tree, or a CustomCurves child.
bool carriesParametersOrCurves (const juce::ValueTree& root,
                                const juce::AudioProcessorValueTreeState& parameters);

// The parameter tree a restore hands to the parameters: for each parameter the last PARAM
// naming it, as JUCE lets the last one win, holding a value the parameter can hold (a value
// that is not a finite number becomes the default, one outside the range is clamped, a
// switch or choice is snapped the way the parameter itself snaps it). Other children are
// left out: JUCE would connect a parameter to any element carrying its id, whatever its
// name, and play its value unchecked.
juce::ValueTree restorableParameters (const juce::ValueTree& savedTree,
                                      const juce::AudioProcessorValueTreeState& parameters);

// The parameter tree a save writes: one PARAM per parameter, in the host's order, with the
// value it plays (parameterReading): finite and inside its range whatever the live value
// holds. Built fresh, so nothing a restored tree held (unreadable value text, repeated or
// foreign children, a PARAM without a value) is saved back.
juce::ValueTree savedParameters (const juce::AudioProcessorValueTreeState& parameters);
} // namespace SavedStateChecks
