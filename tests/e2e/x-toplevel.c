#define _GNU_SOURCE
#include "x-toplevel.h"

#include <stdlib.h>
#include <string.h>

Display *dpy;
Window root;

/* The window's name as raw bytes, whether stored as STRING or UTF8_STRING. */
static char *windowName (Window w)
{
    static const char *props[] = { "_NET_WM_NAME", "WM_NAME" };
    for (int i = 0; i < 2; ++i)
    {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = NULL;
        if (XGetWindowProperty (dpy, w, XInternAtom (dpy, props[i], False), 0, 1024, False, AnyPropertyType, &type,
                                &format, &n, &after, &data) == Success
            && data != NULL && format == 8)
        {
            char *s = strndup ((const char *) data, n);
            XFree (data);
            return s;
        }
        if (data)
            XFree (data);
    }
    return strdup ("");
}

static int rootGeometry (Window w, int *x, int *y, int *width, int *height, int *override)
{
    XWindowAttributes a;
    Window child;
    if (! XGetWindowAttributes (dpy, w, &a) || a.map_state != IsViewable
        || ! XTranslateCoordinates (dpy, w, root, 0, 0, x, y, &child))
        return 0;
    *width = a.width;
    *height = a.height;
    *override = a.override_redirect;
    return 1;
}

/* A window can close between the query for the list and the questions about it (a list or a
 * dialog closing as the test looks). Xlib's default handler ends the program on that error,
 * and the caller then read an empty list: the main window seemed gone. Such a window is skipped. */
static int (*otherErrors) (Display *, XErrorEvent *);

static int skipVanishedWindows (Display *d, XErrorEvent *e)
{
    if (e->error_code == BadWindow || e->error_code == BadDrawable)
        return 0;
    return otherErrors (d, e);
}

int forEachTopLevel (int (*fn) (Window, const char *, int, int, int, int, int, void *), void *ctx)
{
    Window r, parent, *kids = NULL;
    unsigned int n;
    int stopped = 0;
    if (otherErrors == NULL)
        otherErrors = XSetErrorHandler (skipVanishedWindows);
    if (! XQueryTree (dpy, root, &r, &parent, &kids, &n))
        return 0;
    for (unsigned int i = n; i-- > 0 && ! stopped;)
    {
        int x, y, w, h, o;
        if (! rootGeometry (kids[i], &x, &y, &w, &h, &o))
            continue;
        char *name = windowName (kids[i]);
        stopped = fn (kids[i], name, x, y, w, h, o, ctx);
        free (name);
    }
    if (kids)
        XFree (kids);
    return stopped;
}
