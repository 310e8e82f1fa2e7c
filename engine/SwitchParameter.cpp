#include "SwitchParameter.h"

// The base stores the host's value and then calls this; storing the snapped value once more
// calls it again with nothing left to change.
void SwitchParameter::valueChanged (bool on)
{
    auto& base = static_cast<juce::AudioProcessorParameter&> (*this);
    const float snapped = on ? 1.0f : 0.0f;

    if (base.getValue() != snapped)
        base.setValue (snapped);
}
