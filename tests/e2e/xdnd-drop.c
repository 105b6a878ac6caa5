/* A drag source that behaves like a file manager: it drags files onto a window through XDND,
 * so the program under test receives them exactly as it would from a person's desktop.
 *
 *   xdnd-drop [--name NAME] [--at X,Y] [--hover] [--busy-server MS] [--timeout SECONDS] FILE...
 *
 * X,Y is relative to the named window's top-left corner (default: its centre). The drop goes to
 * whatever XDND-aware window lies under that point, as a real drag would. --hover enters, moves
 * and leaves without dropping: it reports only the target's XdndStatus. --busy-server holds the
 * X server for MS milliseconds, as a busy desktop does now and then, and sends the drag's first
 * messages meanwhile: they reach the target while it waits on the server for a reply.
 *
 * Prints "accepted" or "refused" (from XdndStatus) and, for a drop, "finished" once the target
 * has sent XdndFinished. Exit 0 when the whole exchange completed and the target accepted,
 * 1 when nothing was dropped (no answer, or a refusal), 3 when the drop was made but never
 * finished, 2 on bad usage. Once dropped, the files stay on offer three times as long as the
 * answer was awaited: a busy target may still take them, so a drop is never worth repeating.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include "x-toplevel.h"

static Atom aAware, aEnter, aPosition, aStatus, aLeave, aDrop, aFinished, aSelection, aTypeList,
    aActionCopy, aUriList, aTextPlain, aTargets;

static double now (void)
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

/* Waits for the next event until the deadline; returns 0 on timeout. */
static int nextEvent (XEvent *ev, double deadline)
{
    for (;;)
    {
        if (XPending (dpy))
        {
            XNextEvent (dpy, ev);
            return 1;
        }
        double left = deadline - now();
        if (left <= 0)
            return 0;
        int fd = ConnectionNumber (dpy);
        fd_set fds;
        FD_ZERO (&fds);
        FD_SET (fd, &fds);
        struct timeval tv = { (time_t) left, (suseconds_t) ((left - (time_t) left) * 1e6) };
        if (select (fd + 1, &fds, NULL, NULL, &tv) < 0 && errno != EINTR)
            return 0;
    }
}

struct Named
{
    const char *name;
    Window found;
};

static int isNamed (Window w, const char *name, int x, int y, int width, int height, int override, void *ctx)
{
    (void) x, (void) y, (void) width, (void) height, (void) override;
    struct Named *wanted = ctx;
    if (strcmp (name, wanted->name) != 0)
        return 0;
    wanted->found = w;
    return 1;
}

static Window findByName (const char *name)
{
    struct Named wanted = { name, None };
    forEachTopLevel (isNamed, &wanted);
    return wanted.found;
}

static long xdndVersion (Window w)
{
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    long v = -1;
    if (XGetWindowProperty (dpy, w, aAware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success
        && data != NULL && type == XA_ATOM && format == 32 && n == 1)
        v = (long) ((unsigned long *) data)[0];
    if (data)
        XFree (data);
    return v;
}

/* The window a drag at this root position talks to: the outermost XdndAware window on the path
 * from the root down to the deepest window under the point. */
static Window awareWindowAt (int x, int y)
{
    Window w = root;
    for (;;)
    {
        Window child = None;
        int cx, cy;
        if (! XTranslateCoordinates (dpy, root, w, x, y, &cx, &cy, &child) || child == None)
            return None;
        if (xdndVersion (child) >= 0)
            return child;
        w = child;
    }
}

/* file:///abs/path with everything but unreserved characters and '/' percent-encoded, each
 * followed by CRLF as text/uri-list requires. */
static char *uriList (int count, char **paths)
{
    size_t cap = 64, len = 0;
    char *out = malloc (cap);
    for (int i = 0; i < count; ++i)
    {
        char abs[PATH_MAX];
        const char *p = realpath (paths[i], abs) ? abs : paths[i];
        size_t need = len + 8 + 3 * strlen (p) + 3;
        if (need > cap)
        {
            cap = need * 2;
            out = realloc (out, cap);
        }
        len += (size_t) sprintf (out + len, "file://");
        for (const unsigned char *c = (const unsigned char *) p; *c; ++c)
        {
            if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || strchr ("-._~/", *c))
                out[len++] = (char) *c;
            else
                len += (size_t) sprintf (out + len, "%%%02X", *c);
        }
        out[len++] = '\r';
        out[len++] = '\n';
    }
    out[len] = 0;
    return out;
}

static void sendClient (Window target, Atom type, long l1, long l2, long l3, long l4, Window source)
{
    XEvent ev;
    memset (&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.display = dpy;
    ev.xclient.window = target;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long) source;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent (dpy, target, False, NoEventMask, &ev);
    XFlush (dpy);
}

static int selectionRequests;

static void answerSelection (const XSelectionRequestEvent *rq, const char *uris)
{
    XEvent reply;
    memset (&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = rq->requestor;
    reply.xselection.selection = rq->selection;
    reply.xselection.target = rq->target;
    reply.xselection.time = rq->time;
    reply.xselection.property = None;
    Atom prop = rq->property != None ? rq->property : rq->target;

    if (rq->selection == aSelection && (rq->target == aUriList || rq->target == aTextPlain))
    {
        XChangeProperty (dpy, rq->requestor, prop, rq->target, 8, PropModeReplace, (const unsigned char *) uris,
                         (int) strlen (uris));
        reply.xselection.property = prop;
        ++selectionRequests;
    }
    else if (rq->selection == aSelection && rq->target == aTargets)
    {
        Atom types[] = { aTargets, aUriList, aTextPlain };
        XChangeProperty (dpy, rq->requestor, prop, XA_ATOM, 32, PropModeReplace, (const unsigned char *) types, 3);
        reply.xselection.property = prop;
    }
    XSendEvent (dpy, rq->requestor, False, NoEventMask, &reply);
    XFlush (dpy);
}

/* A real server timestamp, needed to own the selection properly: a zero-length append to our own
 * window's property produces a PropertyNotify carrying the time. */
static Time serverTime (Window w)
{
    Atom a = XInternAtom (dpy, "XDND_DROP_TIMESTAMP", False);
    XChangeProperty (dpy, w, a, XA_STRING, 8, PropModeAppend, (const unsigned char *) "", 0);
    XEvent ev;
    double deadline = now() + 5;
    while (nextEvent (&ev, deadline))
        if (ev.type == PropertyNotify && ev.xproperty.window == w && ev.xproperty.atom == a)
            return ev.xproperty.time;
    return CurrentTime;
}

static void sleepMs (int ms)
{
    struct timespec ts = { ms / 1000, (long) (ms % 1000) * 1000000L };
    while (nanosleep (&ts, &ts) != 0 && errno == EINTR)
        ;
}

/* Other clients' requests wait while the server is held; the target, asking the server
 * something meanwhile (a pointer query, say), waits for its reply and reads what we send. */
static void holdServer (int ms)
{
    XGrabServer (dpy);
    XSync (dpy, False);
    sleepMs (ms);
}

static void releaseServer (int afterMs)
{
    XFlush (dpy);
    sleepMs (afterMs);
    XUngrabServer (dpy);
    XFlush (dpy);
}

static void usage (void)
{
    fprintf (stderr, "usage: xdnd-drop [--name NAME] [--at X,Y] [--hover] [--busy-server MS] [--timeout SECONDS] FILE...\n");
    exit (2);
}

int main (int argc, char **argv)
{
    const char *name = "Zelvo v2";
    int atX = -1, atY = -1, hover = 0, busyMs = 0;
    double timeout = 20;
    int i = 1;
    for (; i < argc && strncmp (argv[i], "--", 2) == 0; ++i)
    {
        if (! strcmp (argv[i], "--name") && i + 1 < argc)
            name = argv[++i];
        else if (! strcmp (argv[i], "--at") && i + 1 < argc)
        {
            if (sscanf (argv[++i], "%d,%d", &atX, &atY) != 2)
                usage();
        }
        else if (! strcmp (argv[i], "--hover"))
            hover = 1;
        else if (! strcmp (argv[i], "--busy-server") && i + 1 < argc)
            busyMs = atoi (argv[++i]);
        else if (! strcmp (argv[i], "--timeout") && i + 1 < argc)
            timeout = atof (argv[++i]);
        else if (! strcmp (argv[i], "--"))
        {
            ++i;
            break;
        }
        else
            usage();
    }
    int nfiles = argc - i;
    char **files = argv + i;
    if (nfiles < 1)
        usage();

    dpy = XOpenDisplay (NULL);
    if (! dpy)
    {
        fprintf (stderr, "xdnd-drop: cannot open display\n");
        return 1;
    }
    root = DefaultRootWindow (dpy);
    aAware = XInternAtom (dpy, "XdndAware", False);
    aEnter = XInternAtom (dpy, "XdndEnter", False);
    aPosition = XInternAtom (dpy, "XdndPosition", False);
    aStatus = XInternAtom (dpy, "XdndStatus", False);
    aLeave = XInternAtom (dpy, "XdndLeave", False);
    aDrop = XInternAtom (dpy, "XdndDrop", False);
    aFinished = XInternAtom (dpy, "XdndFinished", False);
    aSelection = XInternAtom (dpy, "XdndSelection", False);
    aTypeList = XInternAtom (dpy, "XdndTypeList", False);
    aActionCopy = XInternAtom (dpy, "XdndActionCopy", False);
    aUriList = XInternAtom (dpy, "text/uri-list", False);
    aTextPlain = XInternAtom (dpy, "text/plain", False);
    aTargets = XInternAtom (dpy, "TARGETS", False);

    Window named = findByName (name);
    XWindowAttributes wa;
    if (named == None || ! XGetWindowAttributes (dpy, named, &wa))
    {
        fprintf (stderr, "xdnd-drop: no window \"%s\"\n", name);
        return 1;
    }
    if (atX < 0)
    {
        atX = wa.width / 2;
        atY = wa.height / 2;
    }
    int rx, ry;
    Window dummy;
    XTranslateCoordinates (dpy, named, root, atX, atY, &rx, &ry, &dummy);

    Window target = awareWindowAt (rx, ry);
    if (target == None)
    {
        printf ("no XdndAware window at %d,%d\n", rx, ry);
        return 1;
    }
    long theirVersion = xdndVersion (target);
    if (theirVersion < 3)
    {
        printf ("target 0x%lx speaks XDND version %ld, need 3\n", target, theirVersion);
        return 1;
    }

    /* The source window only owns the selection and receives the target's messages. */
    XSetWindowAttributes swa;
    swa.event_mask = PropertyChangeMask;
    Window source = XCreateWindow (dpy, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &swa);
    Time t = serverTime (source);
    XSetSelectionOwner (dpy, aSelection, source, t);
    if (XGetSelectionOwner (dpy, aSelection) != source)
    {
        fprintf (stderr, "xdnd-drop: could not own XdndSelection\n");
        return 1;
    }
    Atom types[] = { aUriList, aTextPlain };
    XChangeProperty (dpy, source, aTypeList, XA_ATOM, 32, PropModeReplace, (const unsigned char *) types, 2);
    char *uris = uriList (nfiles, files);

    /* A person's pointer is where the drag is. */
    XWarpPointer (dpy, None, root, 0, 0, 0, 0, rx, ry);

    if (busyMs > 0)
        holdServer (busyMs / 2);
    sendClient (target, aEnter, 3L << 24, (long) aUriList, (long) aTextPlain, None, source);
    sendClient (target, aPosition, 0, ((long) rx << 16) | (ry & 0xffff), (long) t, (long) aActionCopy, source);
    if (busyMs > 0)
        releaseServer (busyMs - busyMs / 2);

    double deadline = now() + timeout;
    int gotStatus = 0, accepted = 0, finished = 0, dropped = 0;
    XEvent ev;
    while (! finished && nextEvent (&ev, deadline))
    {
        if (ev.type == SelectionRequest)
            answerSelection (&ev.xselectionrequest, uris);
        else if (ev.type == ClientMessage && ev.xclient.message_type == aStatus
                 && (Window) ev.xclient.data.l[0] == target)
        {
            gotStatus = 1;
            accepted = (ev.xclient.data.l[1] & 1) != 0;
            if (hover)
                break;
            if (! dropped)
            {
                if (! accepted)
                    break;
                sendClient (target, aDrop, 0, (long) t, 0, 0, source);
                dropped = 1;
                deadline = now() + 3 * timeout;
            }
        }
        else if (ev.type == ClientMessage && ev.xclient.message_type == aFinished
                 && (Window) ev.xclient.data.l[0] == target)
            finished = 1;
    }

    if (! gotStatus)
    {
        printf ("no XdndStatus from 0x%lx within %.0f s\n", target, timeout);
        sendClient (target, aLeave, 0, 0, 0, 0, source);
        return 1;
    }
    printf ("%s by 0x%lx (the named window is 0x%lx)\n", accepted ? "accepted" : "refused", target, named);
    if (hover || ! accepted)
    {
        sendClient (target, aLeave, 0, 0, 0, 0, source);
        XSync (dpy, False);
        return accepted ? 0 : 1;
    }
    if (! finished)
    {
        printf ("no XdndFinished within %.0f s of the drop (%d selection requests answered)\n", 3 * timeout,
                selectionRequests);
        return 3;
    }
    printf ("finished (%d selection requests answered)\n", selectionRequests);
    XSync (dpy, False);
    XCloseDisplay (dpy);
    free (uris);
    return 0;
}
