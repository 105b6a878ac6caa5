#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

using namespace juce;

// What the framework leaves unset on Zelvo's top-level windows under X11, so that a
// window manager and a task bar show them as ours: every icon size, the UTF-8 name,
// the class a desktop file names, fixed size hints and the owner of a dialog. Each
// call works on the window's current native handle, through a connection of its own
// (the framework's is private to it).
class X11WindowProperties
{
public:
    // res_name and res_class of WM_CLASS.
    static constexpr const char* className = "zelvo";
    static constexpr const char* classClass = "Zelvo";

    // Empty when a window can be opened, else the one line that says why not.
    static String displayProblem();

    X11WindowProperties();
    ~X11WindowProperties();

    // Icons, name and class, and size hints that pin the window to its current size.
    void describeMainWindow (Component& window, const Array<Image>& icons);

    // The framework rewrites the size hints whenever it moves the window, without the
    // fixed size: call this after every move or resize.
    void pinSize (Component& window);

    // Icons, name and class, and the main window as the one the dialog belongs to.
    void describeDialog (Component& dialog, Component& mainWindow, const Array<Image>& icons);

private:
    struct Connection;
    std::unique_ptr<Connection> x;

    JUCE_DECLARE_NON_COPYABLE (X11WindowProperties)
};
