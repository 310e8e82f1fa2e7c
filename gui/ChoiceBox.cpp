#include "ChoiceBox.h"

ChoiceBox::ChoiceBox()
{
    onChange = [this]
    {
        if (onChosen != nullptr && getSelectedItemIndex() >= 0)
            onChosen (getSelectedItemIndex());
    };
}

void ChoiceBox::itemChosen (int itemId)
{
    if (indexOfItemId (itemId) < 0)
        return;

    setSelectedId (itemId, juce::dontSendNotification);

    if (onChosen != nullptr)
        onChosen (getSelectedItemIndex());
}

void ChoiceBox::showPopup()
{
    auto* root = getRootMenu();

    if (root == nullptr || root->getNumItems() == 0)
    {
        juce::ComboBox::showPopup();
        return;
    }

    // The framework's menu, with a callback that also hears the pick of the shown item.
    juce::PopupMenu menu (*root);
    const int selectedId = getSelectedId();

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        auto& item = it.getItem();

        if (item.itemID != 0)
            item.isTicked = item.itemID == selectedId;
    }

    juce::Label* textLabel = nullptr;

    for (auto* child : getChildren())
        if ((textLabel = dynamic_cast<juce::Label*> (child)) != nullptr)
            break;

    auto& lf = getLookAndFeel();
    menu.setLookAndFeel (&lf);

    const auto options = textLabel != nullptr ? lf.getOptionsForComboBoxPopupMenu (*this, *textLabel)
                                              : juce::PopupMenu::Options().withTargetComponent (this);

    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<ChoiceBox> (this)] (int result)
    {
        if (safe == nullptr)
            return;

        safe->hidePopup();

        // The menu's window covered part of the editor; not every window system asks for
        // that area again once the menu is gone.
        if (auto* top = safe->getTopLevelComponent())
            top->repaint();

        if (result != 0)
            safe->itemChosen (result);
    });
}
