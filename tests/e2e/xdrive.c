/* The person's other hands on a bare X server: pointer and keys through the XTest extension (so
 * the program sees real input, grabs and all), window look-ups, a close request and a screenshot.
 *
 *   xdrive intern ATOM...             intern atoms, as a window manager would
 *   xdrive list                       one line per viewable top-level: "ID X Y W H override NAME"
 *   xdrive move X Y                   pointer to root position X,Y
 *   xdrive click X Y [BUTTON]         press and release there (default button 1)
 *   xdrive drag X1 Y1 X2 Y2 [BUTTON]  press at 1, move in steps, release at 2
 *   xdrive key KEYSYM...              press and release each key (e.g. Escape, n, Return)
 *   xdrive close ID                   WM_DELETE_WINDOW request, as a window manager sends it
 *   xdrive resize ID W H              ask for another size (a window manager decides)
 *   xdrive shot FILE                  the whole screen as a binary PPM (P6)
 *   xdrive cursor                     "W H XHOT YHOT CHECKSUM" of the cursor shown now (needs XFixes)
 *   xdrive focus                      the top-level that holds the keyboard focus, or "none"
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#ifdef XDRIVE_HAVE_XFIXES
#include <X11/extensions/Xfixes.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "x-toplevel.h"


static int usage (void)
{
    fprintf (stderr, "usage: xdrive intern|list|focus|move|click|drag|key|close|resize|shot|cursor ... (see source)\n");
    return 2;
}

static int printOne (Window w, const char *name, int x, int y, int width, int height, int o, void *ctx)
{
    (void) ctx;
    printf ("0x%lx %d %d %d %d %d %s\n", w, x, y, width, height, o, name);
    return 0;
}

static void pointerTo (int x, int y)
{
    XTestFakeMotionEvent (dpy, DefaultScreen (dpy), x, y, CurrentTime);
    XSync (dpy, False);
}

static void button (int b, int down)
{
    XTestFakeButtonEvent (dpy, (unsigned) b, down ? True : False, CurrentTime);
    XSync (dpy, False);
}

/* A hand does not teleport: pacing the steps lets the program handle each one (and move its
 * window) before the next, as it would under a real mouse. */
static void glide (int x1, int y1, int x2, int y2)
{
    const int steps = 12;
    for (int i = 1; i <= steps; ++i)
    {
        pointerTo (x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
        usleep (30000);
    }
}

static int screenshot (const char *path)
{
    XWindowAttributes a;
    XGetWindowAttributes (dpy, root, &a);
    XImage *img = XGetImage (dpy, root, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);
    if (! img)
        return 1;
    FILE *f = fopen (path, "wb");
    if (! f)
        return 1;
    fprintf (f, "P6\n%d %d\n255\n", a.width, a.height);
    unsigned long rm = img->red_mask, gm = img->green_mask, bm = img->blue_mask;
    int rs = __builtin_ctzl (rm), gs = __builtin_ctzl (gm), bs = __builtin_ctzl (bm);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
        {
            unsigned long p = XGetPixel (img, x, y);
            unsigned char rgb[3] = { (unsigned char) ((p & rm) >> rs), (unsigned char) ((p & gm) >> gs),
                                     (unsigned char) ((p & bm) >> bs) };
            fwrite (rgb, 1, 3, f);
        }
    XDestroyImage (img);
    return fclose (f) != 0;
}

/* The cursor's shape, reduced to a line: which cursor a window shows is invisible in a
 * screenshot, and two shapes differ in size, hot spot or pixels. */
static int cursorShape (void)
{
#ifdef XDRIVE_HAVE_XFIXES
    int ev, err;
    if (! XFixesQueryExtension (dpy, &ev, &err))
        return 1;
    XFixesCursorImage *c = XFixesGetCursorImage (dpy);
    if (! c)
        return 1;
    unsigned long sum = 0;
    for (unsigned long i = 0; i < (unsigned long) c->width * c->height; ++i)
        sum = sum * 31 + (c->pixels[i] & 0xffffffffUL);
    printf ("%u %u %u %u %lx\n", c->width, c->height, c->xhot, c->yhot, sum & 0xffffffffUL);
    XFree (c);
    return 0;
#else
    fprintf (stderr, "xdrive: built without XFixes\n");
    return 1;
#endif
}

/* Keys go to the focused window; a program told of a focus change late (a busy machine) may
 * still think itself in the background and close its popups. */
static int printFocus (void)
{
    Window focus = None, parent = None, r, *kids = NULL;
    int revert;
    unsigned n;
    XGetInputFocus (dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot)
    {
        printf ("none\n");
        return 0;
    }
    while (XQueryTree (dpy, focus, &r, &parent, &kids, &n) && parent != root && parent != None)
    {
        if (kids)
            XFree (kids);
        kids = NULL;
        focus = parent;
    }
    if (kids)
        XFree (kids);
    printf ("0x%lx\n", focus);
    return 0;
}

int main (int argc, char **argv)
{
    if (argc < 2)
        return usage();
    dpy = XOpenDisplay (NULL);
    if (! dpy)
    {
        fprintf (stderr, "xdrive: cannot open display\n");
        return 1;
    }
    root = DefaultRootWindow (dpy);
    const char *cmd = argv[1];
    int n = argc - 2;
    char **a = argv + 2;

    if (! strcmp (cmd, "intern"))
    {
        for (int i = 0; i < n; ++i)
            XInternAtom (dpy, a[i], False);
        XSync (dpy, False);
        return 0;
    }
    if (! strcmp (cmd, "list") && n == 0)
    {
        forEachTopLevel (printOne, NULL);
        return 0;
    }
    if (! strcmp (cmd, "focus") && n == 0)
        return printFocus();

    int ev, err, major, minor;
    if (! XTestQueryExtension (dpy, &ev, &err, &major, &minor) && strcmp (cmd, "close") && strcmp (cmd, "resize")
        && strcmp (cmd, "shot") && strcmp (cmd, "cursor"))
    {
        fprintf (stderr, "xdrive: the X server has no XTest extension\n");
        return 1;
    }
    if (! strcmp (cmd, "move") && n == 2)
    {
        pointerTo (atoi (a[0]), atoi (a[1]));
        return 0;
    }
    if (! strcmp (cmd, "click") && (n == 2 || n == 3))
    {
        int b = n == 3 ? atoi (a[2]) : 1;
        pointerTo (atoi (a[0]), atoi (a[1]));
        button (b, 1);
        button (b, 0);
        return 0;
    }
    if (! strcmp (cmd, "drag") && (n == 4 || n == 5))
    {
        int b = n == 5 ? atoi (a[4]) : 1;
        int x1 = atoi (a[0]), y1 = atoi (a[1]), x2 = atoi (a[2]), y2 = atoi (a[3]);
        pointerTo (x1, y1);
        button (b, 1);
        usleep (50000);
        glide (x1, y1, x2, y2);
        button (b, 0);
        return 0;
    }
    if (! strcmp (cmd, "key") && n >= 1)
    {
        for (int i = 0; i < n; ++i)
        {
            KeySym sym = XStringToKeysym (a[i]);
            KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode (dpy, sym);
            if (code == 0)
            {
                fprintf (stderr, "xdrive: no key for \"%s\"\n", a[i]);
                return 1;
            }
            XTestFakeKeyEvent (dpy, code, True, CurrentTime);
            XTestFakeKeyEvent (dpy, code, False, CurrentTime);
            XSync (dpy, False);
        }
        return 0;
    }
    if (! strcmp (cmd, "close") && n == 1)
    {
        Window w = (Window) strtoul (a[0], NULL, 0);
        XEvent e;
        memset (&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom (dpy, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) XInternAtom (dpy, "WM_DELETE_WINDOW", False);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent (dpy, w, False, NoEventMask, &e);
        XSync (dpy, False);
        return 0;
    }
    if (! strcmp (cmd, "resize") && n == 3)
    {
        /* Under a window manager this becomes a request that the manager grants or trims. */
        XResizeWindow (dpy, (Window) strtoul (a[0], NULL, 0), (unsigned) atoi (a[1]), (unsigned) atoi (a[2]));
        XSync (dpy, False);
        return 0;
    }
    if (! strcmp (cmd, "shot") && n == 1)
        return screenshot (a[0]);
    if (! strcmp (cmd, "cursor") && n == 0)
        return cursorShape();
    return usage();
}
