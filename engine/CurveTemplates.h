#pragma once

#include "CurvePoints.h"

// The two modules that play a drawn curve, in the order their panels and point lists use.
enum class CurveModule
{
    reverseSwell = 0,
    volumeShape = 1
};

inline constexpr int curveModuleCount = 2;

// Number of templates a module offers; its template parameter's choices name them.
int curveTemplateCount (CurveModule module);

// A template's shape as points, sorted by x: the one definition of what each template plays
// and of what the editor draws for it. An index out of range gives a plain ramp (Reverse
// Swell) or the flat unity line (Volume Shape).
CurvePoints curveTemplatePoints (CurveModule module, int index);
