/*
 * Opens a WAV file by walking its RIFF chunks into a Chunks record, checking the layout that
 * record describes against what read can convert, and returning either a WavInput or a sentence
 * saying why the file cannot be read. readChunks only gathers what the header says; open turns
 * that into a Format and bounds the frame count by both the header and the bytes the file really
 * holds. The WavInput keeps the open stream, the Format and the data chunk's offset. Each read
 * call seeks on its own, so calls may come in any order, and reuses one byte buffer for the
 * conversion.
 */
#include "WavInput.h"

#include <cstring>
#include <optional>

namespace
{
constexpr juce::uint32 unknownSize = 0xffffffffu;   // what a streaming writer leaves in a size

// For example, a format tag of 0x11 gives "0x0011".
juce::String hex4 (int value)
{
    return "0x" + juce::String::toHexString (value).paddedLeft ('0', 4);
}

// Filled in by readChunks as the chunks arrive; open reads it once the walk has ended.
struct Chunks
{
    bool rf64 = false;
    juce::int64 containerEnd = 0;      // the end of the RIFF chunk, as its header gives it
    bool foundFormat = false, foundData = false;
    int formatTag = 0, channels = 0, blockAlign = 0, bits = 0, validBits = 0;
    juce::uint32 sampleRate = 0;
    juce::int64 dataStart = 0, dataSize = -1;   // -1: the header leaves it open
};

// Walks the chunks as RIFF lays them out; a chunk that runs past the file ends the walk.
std::optional<juce::String> readChunks (juce::FileInputStream& in, Chunks& c)
{
    const auto fileSize = in.getTotalLength();
    char id[4] = {};
    const auto readId = [&] { return in.read (id, 4) == 4; };
    const auto is = [&] (const char* name) { return std::memcmp (id, name, 4) == 0; };

    if (! readId() || ! (is ("RIFF") || is ("RF64")))
        return juce::String ("is not a WAV file");

    // A size the header leaves open bounds nothing: the file's end does.
    constexpr auto unbounded = (juce::int64) 1 << 62;
    c.rf64 = is ("RF64");
    const auto riffSize = (juce::uint32) in.readInt();
    // The RIFF size counts from after its own 8-byte id and size, so a size of 36 puts the end at
    // byte 44.
    c.containerEnd = riffSize == unknownSize ? unbounded : 8 + (juce::int64) riffSize;

    if (! readId() || ! is ("WAVE"))
        return juce::String ("is not a WAV file");

    // The data chunk's 64-bit size from ds64; stays -1 when no ds64 chunk comes before the data
    // chunk.
    juce::int64 ds64Data = -1;

    // Needs room for another 8-byte chunk header, and stops at the end of the RIFF chunk.
    while (in.getPosition() + 8 <= fileSize && in.getPosition() < c.containerEnd)
    {
        if (! readId())
            break;

        const auto size = (juce::uint32) in.readInt();
        const auto start = in.getPosition();

        // Only an RF64 file's ds64 chunk counts, and only when it is long enough for the two
        // 64-bit sizes read here.
        if (is ("ds64") && c.rf64 && size >= 24)
        {
            // A negative or huge RIFF size is clamped to [0, 2^62] before it bounds the walk.
            c.containerEnd = 8 + juce::jlimit ((juce::int64) 0, unbounded, in.readInt64());
            ds64Data = in.readInt64();
        }
        else if (is ("fmt ") && size >= 16)
        {
            c.foundFormat = true;
            // Reading through uint16 keeps 65535 channels as 65535 rather than -1.
            c.formatTag = (juce::uint16) in.readShort();
            c.channels = (juce::uint16) in.readShort();
            c.sampleRate = (juce::uint32) in.readInt();
            in.readInt();                                   // bytes per second
            c.blockAlign = (juce::uint16) in.readShort();
            c.bits = (juce::uint16) in.readShort();
            c.validBits = c.bits;

            // The extensible layout (0xfffe) can give fewer valid bits than the container's, e.g.
            // 24 valid bits in 32.
            if (c.formatTag == 0xfffe && size >= 40)
            {
                in.readShort();                             // extension size
                // A valid-bits field of 0 keeps the bits per sample.
                if (const int valid = (juce::uint16) in.readShort(); valid != 0)
                    c.validBits = valid;
                in.readInt();                               // channel mask
                c.formatTag = (juce::uint16) in.readShort(); // the sub-format GUID starts with the tag
            }
        }
        else if (is ("data"))
        {
            c.foundData = true;
            c.dataStart = start;

            // An RF64 data chunk whose 32-bit size is left open takes its size from ds64, or -1
            // when there was none.
            if (c.rf64 && size == unknownSize)
                c.dataSize = ds64Data;
            else
                c.dataSize = size == unknownSize ? -1 : (juce::int64) size;

            // Once the format is known there is no need to step over a possibly huge data chunk,
            // and an open size cannot be stepped over at all. Data that comes before fmt is
            // skipped so that the walk can find it.
            if (c.foundFormat || c.dataSize < 0)
                break;
        }

        const auto length = is ("data") ? c.dataSize : (juce::int64) size;
        // Chunks are padded to an even length, so a 7-byte chunk moves the position 8 bytes on; a
        // position past the file's end ends the loop.
        in.setPosition (start + length + (length & 1));
    }

    // A missing chunk is not reported here; open checks the found flags.
    return std::nullopt;
}
} // namespace

std::variant<std::unique_ptr<WavInput>, juce::String> WavInput::open (const juce::File& file)
{
    auto in = std::make_unique<juce::FileInputStream> (file);

    if (! in->openedOk())
        return "cannot read " + file.getFullPathName() + ": " + in->getStatus().getErrorMessage();

    Chunks c;
    // The trailing space lets every message read as a sentence about the file, e.g. "loop.wav is
    // not a WAV file".
    const auto name = file.getFileName() + " ";

    if (auto failure = readChunks (*in, c))
        return name + *failure;

    if (! c.foundFormat || ! c.foundData)
        return name + "has no " + (c.foundFormat ? "data" : "format") + " chunk; it is not a complete WAV file";

    Format f;
    f.channels = c.channels;
    f.sampleRate = (double) c.sampleRate;
    f.validBits = c.validBits;
    // Tag 3 is IEEE float and 1 is integer PCM; the check below rejects any other tag.
    f.floatingPoint = c.formatTag == 3;

    if (c.formatTag != 1 && c.formatTag != 3)
        return name + "holds samples in format " + hex4 (c.formatTag)
               + "; orbo-render reads integer (PCM) and float samples";

    // Checked before the division below, which would otherwise divide by zero or leave a fraction
    // of a container.
    if (c.channels == 0 || c.blockAlign == 0 || c.blockAlign % c.channels != 0)
        return name + "gives " + juce::String (c.blockAlign) + " bytes a frame for " + juce::String (c.channels)
               + " channels; the header is damaged";

    // The container size comes from the block alignment, not the bits: stereo 20-bit samples with
    // a block alignment of 6 give 3 bytes.
    f.containerBytes = c.blockAlign / c.channels;
    const auto layoutText = juce::String (c.validBits) + "-bit " + (f.floatingPoint ? "float" : "integer")
                            + " samples in " + juce::String (f.containerBytes) + "-byte containers";

    // Integer containers must be the fewest whole bytes for their bits: 20 bits need (20 + 7) / 8
    // = 3 bytes, so 24 bits in a 4-byte container fail. Float containers must be fully used.
    const bool readable = f.floatingPoint
        ? (f.containerBytes == 4 || f.containerBytes == 8) && c.bits == 8 * f.containerBytes && c.validBits == c.bits
        : f.containerBytes <= 4 && (c.bits + 7) / 8 == f.containerBytes && c.validBits >= 1 && c.validBits <= c.bits;

    if (! readable)
        return name + "holds " + layoutText + "; orbo-render reads integer samples of up to 32 bits in the "
               + "fewest whole bytes, and 32- or 64-bit float samples";

    const auto fileSize = in->getTotalLength();
    // Whole frames really present after the data start: a 1000-byte file with data at 44 and
    // 4-byte frames holds 956 / 4 = 239.
    const auto held = juce::jmax ((juce::int64) 0, fileSize - c.dataStart) / c.blockAlign;

    if (c.dataSize < 0)
    {
        // With no length in the header, the frames are whatever the file holds.
        f.framesInHeader = -1;
        f.frames = held;
    }
    else
    {
        // The RIFF chunk may end one pad byte short of odd-sized data. A header whose data
        // runs past its own RIFF chunk is damaged, not cut short.
        if (c.dataStart + c.dataSize > c.containerEnd + 1)
            return name + "claims " + juce::String (c.dataSize / c.blockAlign)
                   + " frames, more than its RIFF chunk holds; the header is damaged";

        f.framesInHeader = c.dataSize / c.blockAlign;
        // A file cut short reads only the frames it holds; framesInHeader keeps the claim.
        f.frames = juce::jmin (f.framesInHeader, held);
    }

    // The constructor is private, so the pointer is built with new rather than make_unique.
    return std::unique_ptr<WavInput> (new WavInput (std::move (in), f, c.dataStart));
}

WavInput::WavInput (std::unique_ptr<juce::FileInputStream> stream, Format f, juce::int64 start)
    : in (std::move (stream)), layout (f), dataStart (start)
{
}

bool WavInput::read (juce::AudioBuffer<float>& buffer, juce::int64 start, int count)
{
    const int frameBytes = layout.channels * layout.containerBytes;
    const auto wanted = (size_t) count * (size_t) frameBytes;

    // A count of 0 succeeds without touching the stream; a negative count fails.
    if (count <= 0)
        return count == 0;

    // The byte buffer only grows, and is reused by later calls of the same size or smaller.
    if (bytesSize < wanted)
    {
        bytes.realloc (wanted);
        bytesSize = wanted;
    }

    // Frames past layout.frames fail, so a file cut short never reads beyond what it holds.
    if (start < 0 || start + count > layout.frames
        || ! in->setPosition (dataStart + start * frameBytes)
        || in->read (bytes.get(), (int) wanted) != (int) wanted)
        return false;

    const int width = layout.containerBytes;
    const auto* raw = reinterpret_cast<const juce::uint8*> (bytes.get());

    // File channels beyond the buffer's are skipped; buffer channels beyond the file's are left as
    // they were.
    for (int ch = 0; ch < juce::jmin (layout.channels, buffer.getNumChannels()); ++ch)
    {
        float* out = buffer.getWritePointer (ch);

        for (int i = 0; i < count; ++i)
        {
            // Frames are interleaved: sample ch of frame i starts at i * frameBytes + ch * width.
            const auto* s = raw + (size_t) i * (size_t) frameBytes + (size_t) (ch * width);

            if (layout.floatingPoint)
            {
                // Little-endian, as every platform Orbo builds for.
                out[i] = width == 4 ? juce::readUnaligned<float> (s) : (float) juce::readUnaligned<double> (s);

                continue;
            }

            // The container's bytes as the top of a 32-bit word, then scaled as JUCE scales it.
            juce::uint32 word = 0;

            // Little-endian bytes go to the word's top: for width 3, bytes 0, 1 and 2 shift by 8,
            // 16 and 24.
            for (int b = 0; b < width; ++b)
                word |= (juce::uint32) s[b] << (8 * (4 - width + b));

            // Flipping the top bit maps the unsigned midpoint 128 to 0, so it reads as 0.0.
            if (width == 1)
                word ^= 0x80000000u;   // 8-bit samples are unsigned

            // Dividing the signed word by 2^31 equals dividing the container's value by 2^(8n -
            // 1): a 16-bit 0x4000 becomes 0x40000000, i.e. 0.5.
            out[i] = (float) (juce::int32) word * (1.0f / 2147483648.0f);
        }
    }

    return true;
}
