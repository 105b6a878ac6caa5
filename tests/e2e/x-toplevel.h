/* The viewable top-level windows of a bare X server (no window manager reparents them), as both
 * drivers see them, so that a window found by name is the same window for each. */
#pragma once

#include <X11/Xlib.h>

extern Display *dpy;
extern Window root;

/* Calls fn for each viewable top-level, topmost first, until it returns non-zero; returns that. */
int forEachTopLevel (int (*fn) (Window, const char *name, int x, int y, int w, int h, int override, void *ctx), void *ctx);
