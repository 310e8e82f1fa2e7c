#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// A host's saved state of an instance (what getStateInformation of the hosted instance gives)
// with the plug-in's own XML edited: what a project that holds such a state hands back. The
// host keeps the component's stream, in base64, under IComponent; in it the plug-in's block
// comes first and JUCE's wrapper data follows, kept as it is. Empty when no readable plug-in
// block is there.
inline juce::MemoryBlock withEditedPluginState (const juce::MemoryBlock& hostState,
                                                const std::function<void (juce::XmlElement&)>& edit)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock stream;

    if (component == nullptr || ! stream.fromBase64Encoding (component->getAllSubText()))
        return {};

    auto xml = juce::AudioProcessor::getXmlFromBinary (stream.getData(), (int) stream.getSize());

    if (xml == nullptr || stream.getSize() < 9)
        return {};

    const auto blockSize = 9 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (stream.getData()) + 4);
    edit (*xml);

    juce::MemoryBlock rewritten;
    juce::AudioProcessor::copyXmlToBinary (*xml, rewritten);

    if (blockSize < stream.getSize())
        rewritten.append (static_cast<const char*> (stream.getData()) + blockSize, stream.getSize() - blockSize);

    component->deleteAllTextElements();
    component->addTextElement (rewritten.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}
