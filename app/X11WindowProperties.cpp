// Xlib first: its C names (Font, Time, Drawable) clash with the framework's once
// the framework's namespace is in use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/X11WindowProperties.h"

#include <vector>

// Properties belong to the window, so a connection of our own sets them just as well.
struct X11WindowProperties::Connection
{
    Connection() : display (XOpenDisplay (nullptr)) {}
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* const display;

    JUCE_DECLARE_NON_COPYABLE (Connection)
};

namespace
{
::Window nativeWindow (Component& c)
{
    auto* peer = c.getPeer();
    return peer == nullptr ? 0 : (::Window) (pointer_sized_uint) peer->getNativeHandle();
}

// _NET_WM_ICON: width, height and that many ARGB pixels, for each size in turn; format 32
// properties travel as longs on the client side.
void setIcons (Display* display, ::Window window, const Array<Image>& icons)
{
    std::vector<unsigned long> data;

    for (auto& icon : icons)
    {
        data.push_back ((unsigned long) icon.getWidth());
        data.push_back ((unsigned long) icon.getHeight());

        for (int y = 0; y < icon.getHeight(); ++y)
            for (int x = 0; x < icon.getWidth(); ++x)
                data.push_back ((unsigned long) icon.getPixelAt (x, y).getARGB());
    }

    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                     PropModeReplace, reinterpret_cast<const unsigned char*> (data.data()), (int) data.size());
}

void setNameAndClass (Display* display, ::Window window, const String& name)
{
    const auto utf8 = name.toRawUTF8();
    XChangeProperty (display, window, XInternAtom (display, "_NET_WM_NAME", False),
                     XInternAtom (display, "UTF8_STRING", False), 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (utf8), (int) name.getNumBytesAsUTF8());

    XClassHint hint;
    hint.res_name = const_cast<char*> (X11WindowProperties::className);
    hint.res_class = const_cast<char*> (X11WindowProperties::classClass);
    XSetClassHint (display, window, &hint);
}
} // namespace

String X11WindowProperties::displayProblem()
{
    const auto name = SystemStats::getEnvironmentVariable ("DISPLAY", {});

    if (name.isEmpty())
        return "Zelvo needs a graphical display (DISPLAY is not set)";

    if (Connection().display == nullptr)
        return "Zelvo can't open the display \"" + name + "\"";

    return {};
}

X11WindowProperties::X11WindowProperties() : x (std::make_unique<Connection>()) {}
X11WindowProperties::~X11WindowProperties() = default;

void X11WindowProperties::describeMainWindow (Component& window, const Array<Image>& icons)
{
    const auto handle = nativeWindow (window);

    if (handle == 0 || x->display == nullptr)
        return;

    setIcons (x->display, handle, icons);
    setNameAndClass (x->display, handle, window.getName());
    pinSize (window);
}

void X11WindowProperties::pinSize (Component& window)
{
    const auto handle = nativeWindow (window);

    if (handle == 0 || x->display == nullptr)
        return;

    // The content is drawn for one size only; a larger window would show an empty frame.
    XSizeHints hints {};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = window.getWidth();
    hints.min_height = hints.max_height = window.getHeight();
    XSetWMNormalHints (x->display, handle, &hints);
    XFlush (x->display);
}

void X11WindowProperties::describeDialog (Component& dialog, Component& mainWindow, const Array<Image>& icons)
{
    const auto handle = nativeWindow (dialog);
    const auto owner = nativeWindow (mainWindow);

    if (handle == 0 || x->display == nullptr)
        return;

    setIcons (x->display, handle, icons);
    setNameAndClass (x->display, handle, dialog.getName());

    if (owner != 0)
        XSetTransientForHint (x->display, handle, owner);

    XFlush (x->display);
}
