// close_window: asks an X11 window to close the way a window manager's close button does, by
// sending it WM_DELETE_WINDOW. The end-to-end tests run without a window manager, and xdotool
// can only destroy a window, which a program never gets to answer.
//
//   close_window <window id>      (the id as xdotool prints it, decimal or 0x hexadecimal)
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool parse_window_id(const char* text, Window* window)
{
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value == 0) {
        return false;
    }
    *window = static_cast<Window>(value);
    return true;
}

void send_delete_request(Display* display, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

} // namespace

int main(int argc, char** argv)
{
    Window window = 0;
    if (argc != 2 || !parse_window_id(argv[1], &window)) {
        fprintf(stderr, "usage: close_window <window id>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "close_window: cannot open the display\n");
        return 1;
    }
    send_delete_request(display, window);
    XCloseDisplay(display);
    return 0;
}
