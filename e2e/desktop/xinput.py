#!/usr/bin/env python3
"""Finds the program's native windows on the X display and types into them
through the XTEST extension, as a user at the keyboard would.

    xinput.py windows              one line per mapped top-level window: id, title
    xinput.py type ID KEY...       focuses window ID, then presses each KEY:
                                   a key name (Escape, Return, ctrl+l) or
                                   text:<characters> typed one by one
    xinput.py close ID             asks window ID to close, as a window
                                   manager does when the user presses its
                                   close button (WM_DELETE_WINDOW)
    xinput.py grab X Y W H         writes that rectangle of the screen to
                                   standard output, RGBA, row by row
    xinput.py frames TITLE FX,FY...
                                   paints the screen's background magenta,
                                   then, from the moment a window titled TITLE
                                   is on the screen, reads a small square at
                                   each fraction FX,FY of it about every 5 ms
                                   and prints a line whenever one changes: ms
                                   since the window appeared, then each
                                   square's mean "R,G,B"; until standard
                                   input closes

Only libX11 and libXtst are used, through ctypes (both come with GTK).
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeycodeToKeysym.restype = ctypes.c_ulong
x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
x11.XRaiseWindow.argtypes = [ctypes.c_void_p, Window]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XFlush.argtypes = [ctypes.c_void_p]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]


class XImage(ctypes.Structure):
    """The start of Xlib's XImage: as far as the pixel layout."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# A window that closes while keys are typed answers BadWindow: not fatal.
ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ERROR_HANDLER = ErrorHandler(lambda dpy, event: 0)
x11.XSetErrorHandler.argtypes = [ErrorHandler]

IS_VIEWABLE = 2
REVERT_TO_PARENT = 2
CURRENT_TIME = 0


def open_display():
    dpy = x11.XOpenDisplay(None)
    x11.XSetErrorHandler(ERROR_HANDLER)
    if not dpy:
        sys.exit("no X display")
    return dpy


def windows(dpy):
    """Mapped children of the root window (the top-level windows), with titles."""
    root = x11.XDefaultRootWindow(dpy)
    root_ret, parent_ret = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    found = []
    if not x11.XQueryTree(dpy, root, ctypes.byref(root_ret), ctypes.byref(parent_ret),
                          ctypes.byref(children), ctypes.byref(count)):
        return found
    for i in range(count.value):
        w = children[i]
        attrs = XWindowAttributes()
        if not x11.XGetWindowAttributes(dpy, w, ctypes.byref(attrs)) or attrs.map_state != IS_VIEWABLE:
            continue
        if attrs.override_redirect:
            continue
        name = ctypes.c_char_p()
        title = ""
        if x11.XFetchName(dpy, w, ctypes.byref(name)) and name.value is not None:
            title = name.value.decode("utf-8", "replace")
            x11.XFree(name)
        found.append((w, title))
    if children:
        x11.XFree(children)
    return found


ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


def grab(dpy, x, y, width, height):
    """The rectangle of the screen as RGBA bytes: what the X server shows, the
    window's own drawing included."""
    image = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), x, y, width, height, ALL_PLANES, Z_PIXMAP)
    if not image:
        sys.exit("the screen could not be read")
    img = image.contents
    if img.bits_per_pixel != 32 or img.red_mask != 0xFF0000 or img.blue_mask != 0xFF:
        sys.exit("unexpected screen format: %d bits, red mask 0x%x" % (img.bits_per_pixel, img.red_mask))
    raw = ctypes.string_at(img.data, img.bytes_per_line * height)
    rows = b"".join(raw[r * img.bytes_per_line:r * img.bytes_per_line + width * 4] for r in range(height))
    rgba = bytearray(len(rows))
    rgba[0::4] = rows[2::4]
    rgba[1::4] = rows[1::4]
    rgba[2::4] = rows[0::4]
    rgba[3::4] = b"\xff" * (width * height)
    return bytes(rgba)


PATCH = 12
MAGENTA = 0xFF00FF


def patch_mean(dpy, x, y):
    """The mean colour of the PATCH x PATCH square at x, y of the screen."""
    rgba = grab(dpy, x, y, PATCH, PATCH)
    n = PATCH * PATCH
    return tuple(round(sum(rgba[c::4]) / n) for c in range(3))


def watch_frames(dpy, title, points):
    """The window's first frames, square by square, as the screen shows them."""
    import select
    root = x11.XDefaultRootWindow(dpy)
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, Window]
    # What no window covers, and a window shows before it paints, reads as magenta.
    x11.XSetWindowBackground(dpy, root, MAGENTA)
    x11.XClearWindow(dpy, root)
    x11.XSync(dpy, 0)
    print("ready", flush=True)
    window = None
    start = 0.0
    last = None
    while True:
        readable, _, _ = select.select([sys.stdin], [], [], 0.005)
        if readable and not sys.stdin.readline():
            return
        if window is None:
            found = [w for w, t in windows(dpy) if t == title]
            if not found:
                continue
            attrs = XWindowAttributes()
            x11.XGetWindowAttributes(dpy, found[0], ctypes.byref(attrs))
            window = attrs
            start = time.monotonic()
            print("window %d %d %d %d" % (attrs.x, attrs.y, attrs.width, attrs.height), flush=True)
        means = [patch_mean(dpy, window.x + int(fx * (window.width - PATCH)), window.y + int(fy * (window.height - PATCH)))
                 for fx, fy in points]
        if means != last:
            last = means
            print("%.1f %s" % ((time.monotonic() - start) * 1000, " ".join("%d,%d,%d" % m for m in means)), flush=True)


def keycode_for(dpy, keysym):
    code = x11.XKeysymToKeycode(dpy, keysym)
    if code == 0:
        sys.exit("no key for keysym 0x%x" % keysym)
    shifted = x11.XKeycodeToKeysym(dpy, code, 0) != keysym and x11.XKeycodeToKeysym(dpy, code, 1) == keysym
    return code, shifted


def press(dpy, codes, hold=0.0):
    for code in codes:
        xtst.XTestFakeKeyEvent(dpy, code, 1, CURRENT_TIME)
    if hold:
        x11.XSync(dpy, 0)
        time.sleep(hold)
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(dpy, code, 0, CURRENT_TIME)
    x11.XSync(dpy, 0)
    time.sleep(0.03)


def keysym(name):
    sym = x11.XStringToKeysym(name.encode())
    if sym == 0:
        sys.exit("unknown key " + name)
    return sym


def type_keys(dpy, window, keys):
    shift = x11.XKeysymToKeycode(dpy, keysym("Shift_L"))
    x11.XRaiseWindow(dpy, window)
    x11.XSetInputFocus(dpy, window, REVERT_TO_PARENT, CURRENT_TIME)
    x11.XSync(dpy, 0)
    time.sleep(0.2)
    for key in keys:
        if key.startswith("click:"):
            # click:DX,DY from the window's top-left corner; negative from its other edges.
            attrs = XWindowAttributes()
            x11.XGetWindowAttributes(dpy, window, ctypes.byref(attrs))
            dx, dy = (int(v) for v in key[6:].split(","))
            x = attrs.x + (dx if dx >= 0 else attrs.width + dx)
            y = attrs.y + (dy if dy >= 0 else attrs.height + dy)
            xtst.XTestFakeMotionEvent(dpy, -1, x, y, CURRENT_TIME)
            x11.XSync(dpy, 0)
            time.sleep(0.1)
            xtst.XTestFakeButtonEvent(dpy, 1, 1, CURRENT_TIME)
            x11.XSync(dpy, 0)
            time.sleep(0.05)
            xtst.XTestFakeButtonEvent(dpy, 1, 0, CURRENT_TIME)
            x11.XSync(dpy, 0)
            time.sleep(0.05)
            continue
        if key.startswith("text:"):
            for ch in key[5:]:
                # Latin-1 characters have the code point as their keysym.
                code, shifted = keycode_for(dpy, ord(ch))
                press(dpy, [shift, code] if shifted else [code])
            continue
        hold = 0.0
        if key.startswith("hold:"):
            key, hold = key[5:], 0.4
        parts = key.split("+")
        codes = []
        for part in parts:
            name = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}.get(part.lower(), part)
            codes.append(keycode_for(dpy, keysym(name))[0])
        press(dpy, codes, hold)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
CLIENT_MESSAGE = 33


def close_window(dpy, window):
    """The message a window manager sends when the user closes a window."""
    event = XEvent()
    event.client.type = CLIENT_MESSAGE
    event.client.window = window
    event.client.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = CURRENT_TIME
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XSync(dpy, 0)


def main(argv):
    dpy = open_display()
    if len(argv) >= 2 and argv[1] == "windows":
        for w, title in windows(dpy):
            print("%d\t%s" % (w, title))
    elif len(argv) == 6 and argv[1] == "grab":
        sys.stdout.buffer.write(grab(dpy, *(int(v) for v in argv[2:6])))
    elif len(argv) >= 4 and argv[1] == "frames":
        watch_frames(dpy, argv[2], [tuple(float(v) for v in p.split(",")) for p in argv[3:]])
    elif len(argv) == 3 and argv[1] == "close":
        close_window(dpy, int(argv[2]))
    elif len(argv) >= 3 and argv[1] == "type":
        type_keys(dpy, int(argv[2]), argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
