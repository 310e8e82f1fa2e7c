// Writes a short synthesised drum loop (kick, snare, hi-hat) as a WAV file: material to
// try the plug-in on without shipping any recording.
//
//   orbo-drumloop OUTPUT.wav [--bars N] [--rate HZ] [--bpm N] [--mono]

#include "tools/DrumLoop.h"
#include "tools/WavOutput.h"

#include <cmath>
#include <iostream>

namespace
{
const char* const usage =
    "usage: orbo-drumloop OUTPUT.wav [--bars N] [--rate HZ] [--bpm N] [--mono]\n"
    "\n"
    "Writes a synthesised drum loop (kick, snare, closed hi-hat) as a 24-bit WAV file, its peak\n"
    "at -6 dBFS, the headroom a mixed drum loop leaves.\n"
    "\n"
    "options:\n"
    "  --bars N     length in 4/4 bars, 1..64 (default 2)\n"
    "  --rate HZ    sample rate, 8000..384000 (default 48000)\n"
    "  --bpm N      tempo, 40..300 (default 120)\n"
    "  --mono       one channel instead of two\n"
    "  --help       show this text\n"
    "\n"
    "exit status: 0 done, 1 the file could not be written, 2 bad command line\n";

// The loop's peak: a mix as delivered leaves this much room, so that what an effect adds to
// its hits has somewhere to go.
constexpr float peakDbfs = -6.0f;

// Prints the message and returns the status, so that main can return its result directly.
int fail (const juce::String& message, int status)
{
    std::cerr << "orbo-drumloop: " << message << std::endl;
    return status;
}

bool parseNumber (const juce::String& text, double low, double high, double& result)
{
    const auto t = text.trim();

    // Only digits and at most one point pass, so signs, exponents and trailing text such as
    // "12abc" are refused before conversion.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.indexOfChar ('.') != t.lastIndexOfChar ('.'))
        return false;

    result = t.getDoubleValue();
    // Both ends of the range are allowed.
    return result >= low && result <= high;
}
} // namespace

int main (int argc, char** argv)
{
    constexpr int badCommandLine = 2;
    juce::String outputPath;
    double bars = 2.0, rate = 48000.0, bpm = 120.0;
    int channels = 2;

    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String::fromUTF8 (argv[i]);
        // Read ahead for every argument, but only taken by number, and shown in its error message.
        const auto value = i + 1 < argc ? juce::String::fromUTF8 (argv[i + 1]) : juce::String();

        // Takes the option's value when it is a number in the range.
        const auto number = [&] (double low, double high, double& result)
        {
            // A missing value fails here, and the message then quotes it as ''.
            if (i + 1 >= argc || ! parseNumber (value, low, high, result))
                return false;

            // Skips the value so that the loop does not take it for an argument.
            ++i;
            return true;
        };

        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            return 0;
        }

        if (arg == "--bars")
        {
            // The range check passes 2.5, so whole bars are checked on their own.
            if (! number (1.0, 64.0, bars) || bars != std::floor (bars))
                return fail ("--bars takes a whole number 1..64, not '" + value + "'", badCommandLine);
        }
        else if (arg == "--rate")
        {
            if (! number (8000.0, 384000.0, rate))
                return fail ("--rate takes a sample rate 8000..384000 Hz, not '" + value + "'", badCommandLine);
        }
        else if (arg == "--bpm")
        {
            if (! number (40.0, 300.0, bpm))
                return fail ("--bpm takes a tempo 40..300, not '" + value + "'", badCommandLine);
        }
        else if (arg == "--mono")
        {
            channels = 1;
        }
        else if (! arg.startsWith ("-") && outputPath.isEmpty())
        {
            // The first argument not starting with "-" becomes the output; any later one fails
            // below.
            outputPath = arg;
        }
        else
        {
            return fail ("unknown option or second output '" + arg + "' (see --help)", badCommandLine);
        }
    }

    if (outputPath.isEmpty())
        return fail ("expected OUTPUT.wav (see --help)", badCommandLine);

    // bars has been checked to be whole, so the cast loses nothing.
    auto loop = drumloop::synthesise (channels, rate, (int) bars, bpm);
    const float peak = loop.getMagnitude (0, loop.getNumSamples());

    // Scales the peak to -6 dBFS, a gain of about 0.501 / peak; a silent loop is left alone
    // instead of being divided by zero.
    if (peak > 0.0f)
        loop.applyGain (juce::Decibels::decibelsToGain (peakDbfs) / peak);

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (outputPath);
    // The loop is written to a ".part" sibling first, and any one left behind is removed, so the
    // output name only appears once the file is complete.
    const juce::File temp = file.getSiblingFile (file.getFileName() + ".part");
    temp.deleteFile();

    {
        // false asks for 24-bit integer samples.
        auto writer = WavOutput::create (temp, rate, channels, false);

        if (writer == nullptr)
            return fail ("cannot write " + file.getFullPathName(), 1);

        if (! writer->write (loop, loop.getNumSamples()) || ! writer->finish())
        {
            // Closes the writer and its stream before the partial file is deleted.
            writer.reset();
            temp.deleteFile();
            return fail ("writing " + file.getFullPathName() + " failed", 1);
        }
    }

    // The complete file takes the output's name; on failure the partial one is removed.
    if (! temp.moveFileTo (file))
    {
        temp.deleteFile();
        return fail ("cannot write " + file.getFullPathName(), 1);
    }

    // On success the full path is printed to standard output.
    std::cout << file.getFullPathName() << std::endl;
    return 0;
}
