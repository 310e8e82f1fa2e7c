#include "SavedStateChecks.h"

#include "Parameters.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using Text = juce::String::CharPointerType;

constexpr juce::uint32 blockMagic = 0x21324356;   // "VC2!", as copyXmlToBinary writes it

const juce::Identifier parameterType ("PARAM");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");
const juce::Identifier parameterTreeType ("OrboState");
const juce::Identifier customCurvesType ("CustomCurves");

// The characters JUCE's reader takes for element and attribute names.
bool isIdentifierChar (juce::juce_wchar c) noexcept
{
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

    if ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
        return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

Text endOfName (Text p) noexcept
{
    while (isIdentifierChar (*p))
        ++p;

    return p;
}

// A span the scan passes over whole.
struct SkippedSection
{
    const char* open;
    const char* close;
};

constexpr SkippedSection comment { "<!--", "-->" };
constexpr SkippedSection cdata { "<![CDATA[", "]]>" };
constexpr SkippedSection instruction { "<?", "?>" };

bool startsWith (Text p, const char* text) noexcept
{
    return p.compareUpTo (juce::CharPointer_ASCII (text), (int) std::strlen (text)) == 0;
}

// Moves from a section's opening past its close. False when the section is cut off.
bool skipSection (Text& p, const SkippedSection& section)
{
    p += (int) std::strlen (section.open);
    const auto close = p.indexOf (juce::CharPointer_ASCII (section.close));

    if (close < 0)
        return false;

    p += close + (int) std::strlen (section.close);
    return true;
}

// The reader skips processing instructions like white space anywhere, but inside the
// document element one that comes before text stops it for good: it skips the instruction,
// finds text, rolls back to read that text from where the skipping began, stops at the
// instruction's '<' and starts over. So they are taken only before the document element.
enum class Instructions { skipped, refused };

// White space as the reader skips it, comments included. False when a comment or a skipped
// instruction is cut off. A refused instruction is left in place for the caller to reject.
bool skipSpace (Text& p, Instructions instructions = Instructions::refused)
{
    for (;;)
    {
        p.incrementToEndOfWhitespace();

        if (startsWith (p, comment.open))
        {
            if (! skipSection (p, comment))
                return false;
        }
        else if (instructions == Instructions::skipped && startsWith (p, instruction.open))
        {
            if (! skipSection (p, instruction))
                return false;
        }
        else
        {
            return true;
        }
    }
}

// An entity reference at '&' that stands for one character: the five named ones, or a
// decimal or hexadecimal character reference the reader can finish. Moves past it.
bool skipEntity (Text& p)
{
    ++p;

    for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        const auto length = (int) std::strlen (name);

        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
        {
            p += length;
            return true;
        }
    }

    if (*p != '#')
        return false;

    ++p;
    const bool hex = *p == 'x' || *p == 'X';

    if (hex)
        ++p;

    int digits = 0;

    for (; *p != ';'; ++p)
    {
        const auto c = *p;
        const bool digit = hex ? juce::CharacterFunctions::getHexDigitValue (c) >= 0 : (c >= '0' && c <= '9');

        if (! digit || ++digits > (hex ? 8 : 12))
            return false;
    }

    ++p;
    return digits > 0;
}

bool skipQuoted (Text& p)
{
    const auto quote = *p;
    ++p;

    for (;;)
    {
        const auto c = *p;

        if (c == 0)
            return false;

        if (c == quote)
        {
            ++p;
            return true;
        }

        if (c == '&')
        {
            if (! skipEntity (p))
                return false;

            continue;
        }

        ++p;
    }
}

enum class StartTag { opens, closesItself, malformed };

// From the '<' of a start tag to just after its end.
StartTag readStartTag (Text& p)
{
    ++p;

    // The reader allows white space between '<' and the name.
    if (endOfName (p) == p && ! skipSpace (p))
        return StartTag::malformed;

    if (endOfName (p) == p)
        return StartTag::malformed;

    p = endOfName (p);

    for (;;)
    {
        if (! skipSpace (p))
            return StartTag::malformed;

        const auto c = *p;

        if (c == '/' && p[1] == '>')
        {
            p += 2;
            return StartTag::closesItself;
        }

        if (c == '>')
        {
            ++p;
            return StartTag::opens;
        }

        if (! isIdentifierChar (c))
            return StartTag::malformed;

        p = endOfName (p);

        if (! skipSpace (p) || *p != '=')
            return StartTag::malformed;

        ++p;

        if (! skipSpace (p) || (*p != '"' && *p != '\'') || ! skipQuoted (p))
            return StartTag::malformed;
    }
}

// Character data up to the next markup; comments inside it are skipped.
bool skipCharacterData (Text& p)
{
    for (;;)
    {
        const auto c = *p;

        if (c == 0)
            return false;

        if (c == '<')
        {
            if (! startsWith (p, comment.open))
                return true;

            if (! skipSection (p, comment))
                return false;

            continue;
        }

        if (c == '&')
        {
            if (! skipEntity (p))
                return false;

            continue;
        }

        ++p;
    }
}

bool namesAParameter (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    for (const auto& child : tree)
        if (child.hasType (parameterType) && parameters.getParameter (child.getProperty (idProperty).toString()) != nullptr)
            return true;

    return false;
}

// The value a parameter would settle on, or the default when the text was no finite number.
double saneValue (const juce::RangedAudioParameter& p, double written)
{
    if (! std::isfinite (written))
        return (double) p.convertFrom0to1 (p.getDefaultValue());

    const auto& range = p.getNormalisableRange();
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, written);

    // A switch or choice goes through the parameter's own mapping, which snaps it exactly as
    // a restore always has.
    if (p.isDiscrete())
        return (double) p.convertFrom0to1 (p.convertTo0to1 ((float) clamped));

    return clamped;
}
} // namespace

namespace SavedStateChecks
{
bool nestsWithin (const juce::String& xmlText, int maxLevels)
{
    auto p = xmlText.getCharPointer();

    if (! skipSpace (p, Instructions::skipped))
        return false;

    // A document type may declare entities that expand into elements.
    if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
        return false;

    if (*p != '<')
        return false;

    switch (readStartTag (p))
    {
        case StartTag::malformed:    return false;
        case StartTag::closesItself: return true;
        case StartTag::opens:        break;
    }

    for (int depth = 1; depth <= maxLevels;)
    {
        if (! skipSpace (p) || *p == 0)
            return false;

        if (*p != '<')
        {
            if (! skipCharacterData (p))
                return false;

            continue;
        }

        if (p[1] == '/')
        {
            const auto close = p.indexOf ((juce::juce_wchar) '>');

            // The reader would take a close tag cut off at the end as closing every open
            // element, and so a cut block as a whole one.
            if (close < 0)
                return false;

            p += close + 1;

            if (--depth == 0)
                return true;

            continue;
        }

        if (startsWith (p, cdata.open))
        {
            if (! skipSection (p, cdata))
                return false;

            continue;
        }

        switch (readStartTag (p))
        {
            case StartTag::malformed:    return false;
            case StartTag::closesItself: break;
            case StartTag::opens:        ++depth; break;
        }
    }

    return false;
}

juce::String framedText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != blockMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, length));
}

std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    const auto text = framedText (data, sizeInBytes);

    if (! nestsWithin (text, maxDepth))
        return {};

    return juce::parseXML (text);
}

bool carriesParametersOrCurves (const juce::ValueTree& root, const juce::AudioProcessorValueTreeState& parameters)
{
    if (root.getChildWithName (customCurvesType).isValid() || namesAParameter (root, parameters))
        return true;

    for (const auto& child : root)
        if (child.hasType (parameterTreeType) && namesAParameter (child, parameters))
            return true;

    return false;
}

juce::ValueTree restorableParameters (const juce::ValueTree& savedTree, const juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<juce::ValueTree> lastNaming ((size_t) parameters.processor.getParameters().size());

    for (const auto& child : savedTree)
        if (child.hasType (parameterType))
            if (const auto* p = parameters.getParameter (child.getProperty (idProperty).toString()))
                lastNaming[(size_t) p->getParameterIndex()] = child;

    juce::ValueTree tree (savedTree.getType());

    for (const auto& child : lastNaming)
    {
        if (! child.isValid())
            continue;

        const auto id = child.getProperty (idProperty).toString();
        juce::ValueTree restored (parameterType);
        restored.setProperty (idProperty, id, nullptr);

        // Without a value the parameter takes its default, as JUCE restores it.
        if (child.hasProperty (valueProperty))
            restored.setProperty (valueProperty, saneValue (*parameters.getParameter (id), (double) child.getProperty (valueProperty)), nullptr);

        tree.appendChild (restored, nullptr);
    }

    return tree;
}

juce::ValueTree savedParameters (const juce::AudioProcessorValueTreeState& parameters)
{
    juce::ValueTree tree (parameterTreeType);

    for (auto* p : parameters.processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p);
        const auto* value = ranged != nullptr ? parameters.getRawParameterValue (ranged->paramID) : nullptr;

        if (value != nullptr)
        {
            juce::ValueTree saved (parameterType);
            saved.setProperty (idProperty, ranged->paramID, nullptr);
            saved.setProperty (valueProperty, parameterReading (*ranged) (value->load()), nullptr);
            tree.appendChild (saved, nullptr);
        }
    }

    return tree;
}
} // namespace SavedStateChecks
