/* A small X test window for the end-to-end tests: it covers the screen, takes the keyboard
 * focus and writes one line per input event on stdout, so a test can see exactly what the
 * agent injected:
 *   ready
 *   K <keysym hex> <keysym name> <modifier state>    (key press)
 *   B <button> <x> <y>                               (button press)
 * Built by the tests with: cc -o xrecorder xrecorder.c -lX11
 * Keyboard mapping changes (MappingNotify) are picked up at once, because a Unicode typing
 * back-end rebinds a spare keycode for characters the layout lacks. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

int main(void) {
  Display *d = XOpenDisplay(NULL);
  if (!d) { fprintf(stderr, "cannot open display\n"); return 1; }
  int s = DefaultScreen(d);
  int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = BlackPixel(d, s);
  a.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
  Window win = XCreateWindow(d, RootWindow(d, s), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapRaised(d, win);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify) break;
  }
  XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
    } else if (ev.type == KeyPress) {
      char buf[32];
      KeySym ks = NoSymbol;
      XLookupString(&ev.xkey, buf, sizeof buf, &ks, NULL);
      const char *name = XKeysymToString(ks);
      printf("K 0x%lx %s %u\n", (unsigned long)ks, name ? name : "?", ev.xkey.state);
      fflush(stdout);
    } else if (ev.type == ButtonPress) {
      printf("B %u %d %d\n", ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root);
      fflush(stdout);
    }
  }
}
