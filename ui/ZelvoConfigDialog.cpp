/*
 * Builds a dialog that is modal and visible when its constructor returns; it must be created with
 * new, because closing it deletes it.
 */
#include "ui/ZelvoConfigDialog.h"

#include "ui/ZelvoConfigComponent.h"

ZelvoConfigDialog::ZelvoConfigDialog (ZelvoSettings* s, Component* content)
    : DialogWindow ("Options", Colours::white, true, true), settings (s)
{
    if (content != nullptr)
    {
        setContentOwned (content, false);
        setName (content->getName());
    }
    else
    {
        configComponent = new ZelvoConfigComponent (settings);
        setContentOwned (configComponent, false);
    }

    setTitleBarHeight (16);
    enterModalState (true);
    setVisible (true);
    setAlwaysOnTop (true);
}

ZelvoConfigDialog::~ZelvoConfigDialog() = default;

void ZelvoConfigDialog::closeButtonPressed()
{
    delete this;
}

bool ZelvoConfigDialog::escapeKeyPressed()
{
    // The object is gone after this call, so nothing below may touch a member.
    closeButtonPressed();
    return true;
}
