#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A combo box that reports every pick from its menu, the item it already shows included, so
// that choosing the shown item applies it again. Keyboard and wheel changes report too.
class ChoiceBox : public juce::ComboBox
{
public:
    ChoiceBox();

    // Called with the picked item's index (0-based).
    std::function<void (int index)> onChosen;

    // What a pick from the menu does: shows the item, without a change notification, and
    // reports it. Ignores IDs that name no item.
    void itemChosen (int itemId);

    void showPopup() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceBox)
};
