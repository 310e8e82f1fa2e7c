/*
 * Defines the templates each curve module offers. Their count comes from the template parameter's
 * choice list, and their shapes are fixed point lists, each already in ascending x.
 */
#include "CurveTemplates.h"

#include "Parameters.h"

int curveTemplateCount (CurveModule module)
{
    // The template parameter's choices name the templates.
    return (module == CurveModule::reverseSwell ? ParamChoices::rsPreset() : ParamChoices::vsPreset()).size();
}

CurvePoints curveTemplatePoints (CurveModule module, int index)
{
    // Reverse Swell has no case 0: index 0 and every unlisted index share the default straight
    // ramp from 0 to 1.
    if (module == CurveModule::reverseSwell)
    {
        switch (index)
        {
            case 1:  return { { 0.0f, 0.0f }, { 0.7f, 0.15f }, { 1.0f, 1.0f } };
            case 2:  return { { 0.0f, 0.0f }, { 0.4f, 0.08f }, { 0.8f, 0.55f }, { 1.0f, 1.0f } };
            case 3:  return { { 0.0f, 0.0f }, { 0.85f, 0.05f }, { 1.0f, 1.0f } };
            case 4:  return { { 0.0f, 0.0f }, { 0.25f, 0.3f }, { 0.45f, 0.1f }, { 0.65f, 0.5f },
                              { 0.85f, 0.3f }, { 1.0f, 1.0f } };
            // A near-vertical step: from x 0.49 to 0.51 the level jumps from 0 to 1.
            case 5:  return { { 0.0f, 0.0f }, { 0.49f, 0.0f }, { 0.51f, 1.0f }, { 1.0f, 1.0f } };
            default: return { { 0.0f, 0.0f }, { 1.0f, 1.0f } };
        }
    }

    // Volume Shape y values are drawn values that buildCurveTable doubles, so 0.5 is unity gain
    // and 0 is silence. Any index other than 0 to 6 gives the flat unity line.
    switch (index)
    {
        case 0:  return { { 0.0f, 0.5f }, { 0.5f, 0.0f }, { 1.0f, 0.5f } };
        case 1:  return { { 0.0f, 0.5f }, { 0.5f, 1.0f }, { 1.0f, 0.5f } };
        case 2:  return { { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 0.5f } };
        case 3:  return { { 0.0f, 0.5f }, { 0.5f, 0.5f }, { 1.0f, 0.0f } };
        case 4:  return { { 0.0f, 0.5f }, { 0.25f, 0.75f }, { 0.5f, 0.5f }, { 0.75f, 0.25f }, { 1.0f, 0.5f } };
        case 5:  return { { 0.0f, 0.5f }, { 1.0f, 0.0f } };
        case 6:  return { { 0.0f, 0.0f }, { 1.0f, 0.5f } };
        default: return { { 0.0f, 0.5f }, { 1.0f, 0.5f } };
    }
}
