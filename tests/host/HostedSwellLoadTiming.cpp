/*
 * Prints a Markdown table of worst-case real-time load for Orbo's swells. For each rate and block
 * size, and for both Reverb and Spectral modes, it loads a fresh plug-in and sets it for long,
 * sure-firing swells. It then feeds an eight-bar drum loop through it block by block and divides
 * the worst block's processing time by that block's duration. The whole table is printed twice:
 * once with colour and band limits set, once without.
 */
#include "HostedOrbo.h"
#include "tools/DrumLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

// Not run by default (a timing, not a check): the costliest block of the drum loop through
// the bundle's process(), every hit firing a 1.4 s stereo swell, as a share of the block's
// own duration. Each block's time is its fastest of three passes.
//
//   build/tests/orbo_host_tests --gtest_also_run_disabled_tests --gtest_filter='*SwellLoad*'
TEST (HostedSwellLoad, DISABLED_CostliestBlockThroughTheBundle)
{
    struct Setting { double rate; int blockSize; };
    const Setting settings[] = { { 48000.0, 64 }, { 48000.0, 128 }, { 96000.0, 128 },
                                 { 96000.0, 256 }, { 192000.0, 256 }, { 192000.0, 512 } };

    for (const bool colourAndBand : { true, false })
    {
        // Each of the two tables gets its own title line and header row.
        std::printf ("%s\n| rate / block | Reverb | Spectral |\n|---|---|---|\n",
                     colourAndBand ? "colour 0.5, band 200-8000 Hz" : "no colour, no band");

        for (const auto setting : settings)
        {
            const auto loop = drumloop::synthesise (2, setting.rate, 8, 120.0);
            // Integer division drops the loop's last partial block, so every timed call gets
            // exactly blockSize samples.
            const int blocks = loop.getNumSamples() / setting.blockSize;
            double figures[2] {};

            for (int mode = 0; mode < 2; ++mode)
            {
                auto orbo = HostedOrbo::load (setting.rate, setting.blockSize);
                ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
                orbo->setText ("rsMode", mode == 0 ? "Reverb" : "Spectral");
                orbo->setText ("rsLength", "1400");
                orbo->setText ("latencyMode", "High (1.5 s)");
                orbo->setText ("rsHarmony", "Major");
                orbo->setText ("rsMix", "0.8");
                orbo->setText ("probability", "1");
                if (colourAndBand)
                {
                    orbo->setText ("rsColor", "0.5");
                    orbo->setText ("rsLoHz", "200");
                    orbo->setText ("rsHiHz", "8000");
                }

                // Each block starts at 1e9 s, so the first pass always replaces it and std::min
                // then keeps that block's fastest pass.
                std::vector<double> fastest ((size_t) blocks, 1.0e9);
                juce::AudioBuffer<float> block (2, setting.blockSize);
                juce::MidiBuffer midi;

                for (int pass = 0; pass < 3; ++pass)
                {
                    orbo->prepare();

                    for (int b = 0; b < blocks; ++b)
                    {
                        // The slice is copied in before every call because processBlock writes its
                        // output over the buffer it is given.
                        for (int c = 0; c < 2; ++c)
                            block.copyFrom (c, 0, loop, c, b * setting.blockSize, setting.blockSize);

                        // Only processBlock is timed, not the copying.
                        const auto started = std::chrono::steady_clock::now();
                        orbo->plugin().processBlock (block, midi);
                        const double spent = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
                        fastest[(size_t) b] = std::min (fastest[(size_t) b], spent);
                    }
                }

                // At 48 kHz a 64-sample block lasts 1.333 ms, so a worst block of 0.4 ms gives
                // 0.300; a figure of 1.0 would use the block's whole duration.
                figures[mode] = *std::max_element (fastest.begin(), fastest.end())
                                  / ((double) setting.blockSize / setting.rate);
            }

            // %g prints 48000 / 1000 as "48", giving rows like "48 kHz / 64".
            std::printf ("| %g kHz / %d | %.3f | %.3f |\n", setting.rate / 1000.0, setting.blockSize, figures[0], figures[1]);
        }
    }
}
