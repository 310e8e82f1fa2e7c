/*
 * Builds damaged variants of a saved state block for restore tests. frame wraps a text in the same
 * header and trailing zero byte that copyXmlToBinary uses, and textOf undoes that. hostileBlocks
 * returns a fixed list, and markupRichTexts makes random markup-heavy documents. mutate cycles
 * through eight kinds of damage, chosen by index modulo 8. Each random generator is seeded, so a
 * seed always yields the same list. A Mutant is flagged malformed only where the damage certainly
 * breaks the state.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Damaged and hostile variants of a saved state block, as a crashed disk, a bad copy or an
// attacker would hand them to the plug-in. Seeded, so a failure names a case that repeats.
namespace state_mutations
{
// A damaged block, a readable label for failure messages, and the malformed flag. When the flag is
// false, the block may still restore or fail; the test must not count on either.
struct Mutant
{
    juce::MemoryBlock block;
    juce::String what;
    bool malformed = false;   // certainly damaged: restoring it must change nothing
};

// The text framed as copyXmlToBinary frames it: magic, length, text, a zero byte.
inline juce::MemoryBlock frame (const juce::String& text)
{
    juce::MemoryBlock b;
    {
        // The stream lives in its own scope so it has finished writing into b before b is
        // returned. Passing false makes it write from the start of b.
        juce::MemoryOutputStream out (b, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        // The length written above counts UTF-8 bytes, so it matches what this line appends.
        out << text;
        out.writeByte (0);
    }
    return b;
}

inline juce::String textOf (const juce::MemoryBlock& block)
{
    // Skips the two 4-byte ints at the front and drops the trailing zero. For example, a 5-byte
    // text framed into 4+4+5+1 = 14 bytes gives back 14-9 = 5 characters.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Blocks no writer makes: too deep, entities that expand into elements, cut at the root.
inline std::vector<Mutant> hostileBlocks()
{
    // The trailing space puts text between the declaration and the root.
    const juce::String header ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
    // Built as a std::string: each append to a juce::String measures the whole text again.
    const auto nested = [&] (int levels)
    {
        // nested (2) gives the root, then <a><a>, then an inner OrboState with a threshold
        // parameter, then </a></a>, then the root's closing tag. The inner state is valid, but it
        // sits far below the root.
        std::string text = header.toStdString() + "<OrboState>";
        for (int i = 0; i < levels; ++i)
            text += "<a>";
        text += "<OrboState><PARAM id=\"threshold\" value=\"-3\"/></OrboState>";
        for (int i = 0; i < levels; ++i)
            text += "</a>";
        return juce::String (text + "</OrboState>");
    };

    // Every entry is flagged malformed, so restoring any of them must leave the state as it was.
    return {
        { frame (nested (30000)), "nested 30,000 deep", true },
        { frame (nested (100)), "nested 100 deep", true },
        { frame (header + "<!DOCTYPE s [<!ENTITY p \"<OrboState><PARAM id='threshold' value='-3'/></OrboState>\">]>"
                          "<OrboState>&p;&p;</OrboState>"), "entity expanding into elements", true },
        { frame (header + "<OrboState>&<OrboState><PARAM id=\"threshold\" value=\"-3\"/></OrboState>;</OrboState>"),
          "unknown entity holding elements", true },
        { frame (header + "<OrboState><PARAM id=\"threshold\" value=\"&#x"), "character reference cut off", true },
        { frame (header + "<OrboState"), "cut after the root's name", true },
        { frame (header + "<OrboState><OrboState/></OrboState>"), "empty parameter tree, no curves", true },
        { frame (header + "<OrboState><PARAM id=\"nope\" value=\"1\"/></OrboState>"), "no parameter of ours", true },
        // JUCE's reader loops forever on an instruction before text inside an element.
        { frame ("<OrboState><?x?>y</OrboState>"), "instruction before text", true },
        { frame (header + "<OrboState><OrboState><PARAM id=\"threshold\" value=\"-3\"/> <!--c--> <?x?>\n&amp;</OrboState></OrboState>"),
          "instruction before an entity after a parameter", true },
    };
}

// Texts rich in what JUCE's reader treats specially inside an element: processing
// instructions, comments, CDATA, entities and text between elements, arranged as well-formed
// documents and, in every third text, scrambled with stray pieces of markup.
inline std::vector<juce::String> markupRichTexts (int count, juce::int64 seed)
{
    // The same seed reproduces the same sequence of texts.
    juce::Random random (seed);

    const auto pick = [&random] (std::initializer_list<const char*> list)
    {
        // Returns one element of the list, each equally likely.
        return std::string (*(list.begin() + random.nextInt ((int) list.size())));
    };

    // The lambda receives itself as self because a generic lambda cannot name itself to recurse.
    // Nesting stops at depth 5, and the top call starts at depth 1.
    const auto content = [&] (bool scrambled, auto& self, int depth) -> std::string
    {
        std::string text;

        // Each level adds between 0 and 6 items.
        for (int items = random.nextInt (7); --items >= 0;)
        {
            // Roughly, kind 0 nests an element, kinds 1 to 3 add instructions, comments or CDATA,
            // kinds 4 to 6 add text or entities, and 7 to 9 add elements. Kind 0 at the depth
            // limit, and kind 1 when not scrambled, fall through to the instruction branch.
            const int kind = random.nextInt (10);

            if (kind == 0 && depth < 5)
                text += pick ({ "<a>", "<OrboState>", "<a b=\"1\">" }) + self (scrambled, self, depth + 1) + pick ({ "</a>", "</OrboState>" });
            else if (kind == 1 && scrambled)
                text += pick ({ "<?", "?>", "<!--", "-->", "<![CDATA[", "]]>", "<", ">", "/>", "</a>", "<a>", "<!", "<!x>", "&", ";", "\"" });
            else if (kind <= 3)
                text += pick ({ "<?x?>", "<?pi some data?>", "<?\?>", "<?x <a/> ?>", "<!--c-->", "<!---->", "<!-- <?x?> -->",
                                "<![CDATA[z]]>", "<![CDATA[<?x?>]]>", "<![CDATA[]]>" });
            else if (kind <= 6)
                text += pick ({ " ", "\n", "\t", "\r\n", "y", "1.5", "text ", "&amp;", "&#65;", "&#x42;", "&lt;" });
            else
                text += pick ({ "<a/>", "<a b=\"<?x?>\"/>", "<PARAM id=\"threshold\" value=\"-3\"/>",
                                "<CustomCurves rsPoints=\"0,0;1,1\"/>" });
        }

        return text;
    };

    std::vector<juce::String> out;
    out.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        // Texts 2, 5, 8 and so on are scrambled.
        const bool scrambled = i % 3 == 2;
        std::string text = random.nextBool() ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " : "";
        text += pick ({ "", " ", "<!--p-->", "<?pi?>\n" });
        text += "<OrboState>" + content (scrambled, content, 1) + "</OrboState>";
        out.push_back (juce::String::fromUTF8 (text.c_str()));
    }

    return out;
}

// `count` variants of a block whose text is plain ASCII and ends with "</OrboState>".
inline std::vector<Mutant> mutate (const juce::MemoryBlock& good, int count, juce::int64 seed)
{
    juce::Random random (seed);
    const auto text = textOf (good);
    // 12 is the length of "</OrboState>", so complete is the index just past the last closing tag.
    const int complete = text.lastIndexOf ("</OrboState>") + 12;   // text needed for a whole state
    // The size in bytes includes the 8-byte header and the trailing zero.
    const int size = (int) good.getSize();

    const auto pick = [&random] (std::initializer_list<const char*> list)
    {
        return juce::String (*(list.begin() + random.nextInt ((int) list.size())));
    };

    // The span of a random attribute's value, or an empty range when there is none.
    const auto attributeValue = [&] (const juce::String& name, int& start, int& end)
    {
        juce::Array<int> starts;
        // Each start points just past the opening quote. For example, value="-3" at index 10 gives
        // start 10 + 5 + 2 = 17.
        for (int i = text.indexOf (name + "=\""); i >= 0; i = text.indexOf (i + 1, name + "=\""))
            starts.add (i + name.length() + 2);

        if (starts.isEmpty())
            return false;

        start = starts[random.nextInt (starts.size())];
        // If there is no closing quote, indexOfChar gives -1, and the check below returns false.
        end = text.indexOfChar (start, '"');
        return end >= start;
    };

    std::vector<Mutant> out;
    out.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        Mutant m;

        // Eight kinds in rotation, so a count of 8 yields exactly one of each.
        switch (i % 8)
        {
            case 0:
            {
                // The host hands over fewer bytes than were saved.
                const int cut = random.nextInt (size);
                m.block = juce::MemoryBlock (good.getData(), (size_t) cut);
                m.what = "size cut to " + juce::String (cut);
                // cut - 8 bytes of text remain after the header. With complete at 100, a cut of
                // 107 keeps 99 bytes and is malformed, while a cut of 108 is not flagged.
                m.malformed = cut - 8 < complete;
                break;
            }
            case 1:
            {
                const int cut = random.nextInt (complete);
                // The cut is below complete, so the closing tag is never whole. The text is
                // re-framed, so the length field still matches it.
                m.block = frame (text.substring (0, cut));
                m.what = "text cut after " + juce::String (cut) + " characters";
                m.malformed = true;
                break;
            }
            case 2:
            {
                m.block = good;
                auto* bytes = static_cast<juce::uint8*> (m.block.getData());
                const int flips = 1 + random.nextInt (8);
                m.what = juce::String (flips) + " bits flipped at";

                for (int f = 0; f < flips; ++f)
                {
                    const int at = random.nextInt (size);
                    bytes[at] ^= (juce::uint8) (1 << random.nextInt (8));
                    m.what << " " << at;
                    // A flip in the first four bytes damages the magic number, which is certain
                    // damage. Flips elsewhere may or may not matter.
                    m.malformed = m.malformed || at < 4;
                }
                break;
            }
            case 3:
            {
                m.block = good;
                auto* bytes = static_cast<char*> (m.block.getData());
                // The explicit \0 is one of the choices. sizeof minus 1 leaves out only the
                // literal's own terminator, giving 13 characters.
                const char markup[] = "<>\"'/&;=!?# \0";
                const int changes = 1 + random.nextInt (4);
                m.what = "markup characters written at";

                for (int c = 0; c < changes; ++c)
                {
                    // Positions run from 8 to size-2, so the header and the final zero byte are
                    // left intact.
                    const int at = 8 + random.nextInt (size - 9);
                    bytes[at] = markup[random.nextInt ((int) sizeof (markup) - 1)];
                    m.what << " " << at;
                }
                break;
            }
            case 4:
            {
                int start = 0, end = 0;
                const auto value = pick ({ "nan", "-nan", "NaN", "inf", "-inf", "Infinity", "1e39", "-1e300", "1e20",
                                           "0.67", "0.5", "-2", "abc", "", "  3", "7.5", "0x10" });
                // When there is no value attribute, the block stays empty and is replaced by the
                // good block below.
                if (attributeValue ("value", start, end))
                    m.block = frame (text.replaceSection (start, end - start, value));
                m.what = "a parameter value written as '" + value + "'";
                break;
            }
            case 5:
            {
                int start = 0, end = 0;
                juce::String curve;
                // Between 0 and 23 tokens; zero tokens gives an empty curve.
                const int tokens = random.nextInt (24);
                for (int t = 0; t < tokens; ++t)
                    curve << pick ({ "nan", "inf", "-inf", "1e39", "0.5", "-2", "1", "0", ";", ",", ",", ";", "x", " " });
                if (attributeValue (random.nextBool() ? "rsPoints" : "vsPoints", start, end))
                    m.block = frame (text.replaceSection (start, end - start, curve));
                m.what = "a curve written as '" + curve + "'";
                break;
            }
            case 6:
            {
                // A piece of the text copied elsewhere: repeated, crossed or nested elements.
                const int from = random.nextInt (text.length());
                // The piece is up to 199 characters long, and shorter near the end, where JUCE's
                // substring stops at the end of the text.
                const auto piece = text.substring (from, from + random.nextInt (200));
                const int at = random.nextInt (text.length());
                m.block = frame (text.substring (0, at) + piece + text.substring (at));
                m.what = "characters " + juce::String (from) + ".. copied to " + juce::String (at);
                break;
            }
            case 7:
            {
                m.block = good;
                // The choices are zero, two values that are negative as a signed int, a length
                // shorter than the whole state, and one longer than the block.
                const juce::uint32 lengths[] = { 0u, 0x80000000u, 0xffffffffu, (juce::uint32) random.nextInt (complete),
                                                 (juce::uint32) (size + random.nextInt (1000)) };
                const auto length = lengths[random.nextInt (5)];
                auto* bytes = static_cast<juce::uint8*> (m.block.getData());
                // Written low byte first into bytes 4 to 7, matching the way frame wrote the
                // length.
                for (int k = 0; k < 4; ++k)
                    bytes[4 + k] = (juce::uint8) (length >> (8 * k));
                m.what = "length field " + juce::String (length);
                // 0x80000000 and 0xffffffff cast to a negative int32, and zero is not positive, so
                // all three count as malformed. A length beyond the block is not flagged.
                m.malformed = (juce::int32) length <= 0 || (int) length < complete;
                break;
            }
        }

        // Case 0 keeps an empty block when its cut is 0. An empty block from case 4 or 5 means no
        // attribute was found, so the untouched block takes its place.
        if (m.block.isEmpty() && i % 8 != 0)
            m.block = good;

        out.push_back (std::move (m));
    }

    return out;
}
} // namespace state_mutations
