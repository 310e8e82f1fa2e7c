#pragma once

#include "CurvePoints.h"
#include "CurveTemplates.h"
#include "dsp/CurveTableMailbox.h"

// From a module's point list to the 1024-entry table it plays. The editor draws from the
// same sampling, so what it shows is what the module plays.

// Ascending x; points of equal x keep their order, so a step reads the same everywhere.
void sortCurvePoints (CurvePoints& points);

// Raised-cosine interpolation of points sorted by x, sampled at x = i / (size - 1); the raw
// y values, unclamped. Fewer than two points give 0.5 everywhere.
void sampleCurve (const CurvePoints& sortedPoints, float* table, int size) noexcept;

// The table a module plays for these points (sorted here): Reverse Swell amplitudes clamped
// to 0..1; Volume Shape gains, twice the drawn y, clamped to 0..2 (y 0.5 is unity). Never
// holds a non-finite value: one that comes out of the sampling plays as silence (Reverse
// Swell) or unity gain (Volume Shape).
CurveTableMailbox::Table buildCurveTable (CurveModule module, CurvePoints points);
