// map_keys: gives keysyms a key of their own in the X server's keyboard map, so that xdotool
// types them with that key. Without it xdotool remaps a spare key for each such character and
// maps it back at once, and a program that reads its events a little late finds the key
// mapped back and types nothing.
//
//   map_keys <keysym name>...       (for example: map_keys eacute ediaeresis)
#include <X11/Xlib.h>

#include <cstdio>

namespace {

// The first key with no keysym at all, from the top of the range down; 0 when all are taken.
KeyCode free_keycode(Display* display)
{
    int min_keycode = 0, max_keycode = 0, per_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), max_keycode - min_keycode + 1, &per_keycode);
    if (!map) {
        return 0;
    }
    KeyCode found = 0;
    for (int keycode = max_keycode; keycode >= min_keycode && found == 0; --keycode) {
        bool empty = true;
        for (int i = 0; i < per_keycode; ++i) {
            empty = empty && map[(keycode - min_keycode) * per_keycode + i] == NoSymbol;
        }
        if (empty) {
            found = static_cast<KeyCode>(keycode);
        }
    }
    XFree(map);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: map_keys <keysym name>...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "map_keys: cannot open the display\n");
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc && status == 0; ++i) {
        KeySym keysym = XStringToKeysym(argv[i]);
        KeyCode keycode = free_keycode(display);
        if (keysym == NoSymbol || keycode == 0) {
            fprintf(stderr, "map_keys: cannot map %s\n", argv[i]);
            status = 1;
        } else {
            KeySym symbols[2] = {keysym, keysym}; // the same with and without Shift
            XChangeKeyboardMapping(display, keycode, 2, symbols, 1);
            XSync(display, False);
        }
    }
    XCloseDisplay(display);
    return status;
}
