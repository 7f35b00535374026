// Development mode: tracebacks, the error banner and the kept window geometry.
#include "platform/DevMode.h"

#include "app/log.h"
#include "platform/Application.h"
#include "platform/Filesystem.h"
#include "platform/Window.h"
#include "platform/WindowResource.h"

#include <cairo.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct geometry_t {
    int x, y, width, height;
};

struct dev_state_t {
    bool env_read = false;
    bool enabled = false;
    std::string geometry_path;
    std::string banner;
    bool have_banner = false;
    // The traceback of the last script error, without its first line.
    std::string last_traceback;
    bool banner_changed = false;
    bool first_window_seen = false;
    bool have_geometry = false;
    geometry_t geometry = {0, 0, 0, 0};
};

// Main thread only, like everything that calls into scripts or paints.
dev_state_t g_dev;

// The key of the registry slot that holds the traceback of the last error.
char g_traceback_key;

void read_environment()
{
    if (g_dev.env_read) {
        return;
    }
    g_dev.env_read = true;
    const char* dev = getenv("TAVREL_DEV");
    g_dev.enabled = dev && dev[0] != '\0' && strcmp(dev, "0") != 0;
    const char* geometry = getenv("TAVREL_DEV_GEOMETRY");
    if (geometry && geometry[0] != '\0') {
        g_dev.geometry_path = geometry;
    }
}

// The message handler: keeps the traceback aside and passes the error value on unchanged, so
// the error's own log line reads as it does outside development mode.
int keep_traceback(lua_State* L)
{
    luaL_traceback(L, L, nullptr, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &g_traceback_key);
    lua_settop(L, 1);
    return 1;
}

int forget_traceback_body(lua_State* L)
{
    lua_pushboolean(L, 0);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &g_traceback_key);
    return 0;
}

// Clears the kept traceback. Protected: the first time adds the registry's key, which takes
// memory, and this runs outside any script call.
void forget_traceback(lua_State* L)
{
    lua_pushcfunction(L, forget_traceback_body);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        lua_pop(L, 1);
    }
}

void log_traceback_lines(const char* traceback)
{
    const char* line = traceback;
    while (*line) {
        const char* end = strchr(line, '\n');
        int length = end ? int(end - line) : int(strlen(line));
        // Lua indents the frames with a tab; the log shows them indented by spaces.
        const char* text = line;
        int text_length = length;
        while (text_length > 0 && *text == '\t') {
            text++;
            text_length--;
        }
        log_detail(LOG_ERROR, "%s%.*s", text == line ? "" : "    ", text_length, text);
        if (!end) {
            break;
        }
        line = end + 1;
    }
}

// ---- Banner text -------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0 when it is invalid.
size_t utf8_sequence_length(const unsigned char* p, size_t left)
{
    size_t length = p[0] < 0x80 ? 1 : (p[0] >> 5) == 0x6 ? 2 : (p[0] >> 4) == 0xE ? 3 : (p[0] >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > left) {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Cairo refuses text that is not UTF-8, and error messages quote whatever a script had:
// invalid bytes and control characters become '?', tabs blanks.
std::string displayable(const char* text)
{
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t left = strlen(text);
    while (left > 0) {
        size_t length = utf8_sequence_length(p, left);
        if (length == 0 || (length == 1 && (p[0] < 0x20 || p[0] == 0x7F) && p[0] != '\n')) {
            out += p[0] == '\t' ? ' ' : '?';
            length = 1;
        } else {
            out.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
        left -= length;
    }
    return out;
}

const double BANNER_FONT_SIZE = 14.0;
const double BANNER_PADDING = 8.0;
const size_t BANNER_MAX_LINES = 6;

bool fits(cairo_t* cr, const std::string& text, double width)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance <= width;
}

// The longest prefix of `text` that fits `width`, broken after a blank when there is one, and
// never inside a UTF-8 sequence; at least one character.
size_t line_break(cairo_t* cr, const std::string& text, double width)
{
    size_t end = 0;
    size_t last_blank = 0;
    while (end < text.size()) {
        size_t next = end + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
            next++;
        }
        if (end > 0 && !fits(cr, text.substr(0, next), width)) {
            return last_blank > 0 ? last_blank : end;
        }
        if (text[end] == ' ') {
            last_blank = next;
        }
        end = next;
    }
    return end;
}

std::vector<std::string> wrap_lines(cairo_t* cr, const std::string& text, double width,
                                    size_t max_lines = BANNER_MAX_LINES)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size() && lines.size() <= max_lines) {
        size_t newline = text.find('\n', start);
        std::string paragraph = text.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
        start = newline == std::string::npos ? text.size() : newline + 1;
        do {
            size_t length = line_break(cr, paragraph, width);
            lines.push_back(paragraph.substr(0, length));
            paragraph.erase(0, length);
        } while (!paragraph.empty() && lines.size() <= max_lines);
    }
    if (lines.size() > max_lines) {
        lines.resize(max_lines);
        lines.back() += " ...";
    }
    return lines;
}

void clip_to_rects(cairo_t* cr, const SDL_Rect* rects, unsigned long count)
{
    for (unsigned long i = 0; i < count; i++) {
        cairo_rectangle(cr, rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    }
    cairo_clip(cr);
}

// ---- Geometry ----------------------------------------------------------------------------

bool read_geometry(geometry_t* geometry)
{
    FILE* file = fopen_utf8(g_dev.geometry_path.c_str(), "r");
    if (!file) {
        return false;
    }
    int fields = fscanf(file, "%d %d %d %d", &geometry->x, &geometry->y, &geometry->width, &geometry->height);
    fclose(file);
    const int MAX_SIDE = 16384;
    if (fields != 4 || geometry->width <= 0 || geometry->height <= 0 || geometry->width > MAX_SIDE ||
        geometry->height > MAX_SIDE) {
        log(LOG_WARNING, "Development mode: ignoring the window geometry in %s", g_dev.geometry_path.c_str());
        return false;
    }
    return true;
}

struct usable_geometry_t {
    bool position;
    bool size;
};

// A screen may have gone since the geometry was kept, or the kept size may come from a larger
// one: the window must stay reachable, so a position whose window would lie outside every
// display, and a size that no display holds, are left to the task.
usable_geometry_t usable_parts(const geometry_t& geometry)
{
    usable_geometry_t usable = {false, false};
    SDL_Rect window = {geometry.x, geometry.y, geometry.width, geometry.height};
    int displays = SDL_GetNumVideoDisplays();
    for (int i = 0; i < displays; i++) {
        SDL_Rect bounds;
        SDL_Rect overlap;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) {
            continue;
        }
        usable.position = usable.position || SDL_IntersectRect(&window, &bounds, &overlap);
        usable.size = usable.size || (geometry.width <= bounds.w && geometry.height <= bounds.h);
    }
    return usable;
}

SDL_Window* sdl_window_of(Window* window)
{
    if (!window || !window->resource() || window->is_fullscreen()) {
        return nullptr;
    }
    return window->resource()->window();
}

} // namespace

bool dev_mode_enabled()
{
    read_environment();
    return g_dev.enabled;
}

// ---- Script errors -----------------------------------------------------------------------

int dev_mode_pcall(lua_State* L, int nargs, int nresults)
{
    if (!dev_mode_enabled()) {
        return lua_pcall(L, nargs, nresults, 0);
    }
    int handler = lua_gettop(L) - nargs;
    lua_pushcfunction(L, keep_traceback);
    lua_insert(L, handler);
    forget_traceback(L);
    int status = lua_pcall(L, nargs, nresults, handler);
    lua_remove(L, handler);
    return status;
}

void dev_mode_script_failed(lua_State* L, const char* name, const char* message)
{
    if (!dev_mode_enabled()) {
        return;
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &g_traceback_key);
    // A string only: the traceback is kept as one, and a number would be converted in place.
    const char* traceback = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    if (traceback) {
        log_traceback_lines(traceback);
    }
    g_dev.last_traceback = traceback ? traceback : "";
    lua_pop(L, 1);
    forget_traceback(L);

    std::string text = std::string(name) + " error: " + (message ? message : "");
    dev_mode_set_banner(text.c_str());
}

// ---- Error banner ------------------------------------------------------------------------

const char* dev_mode_banner_text()
{
    return g_dev.have_banner ? g_dev.banner.c_str() : nullptr;
}

void dev_mode_set_banner(const char* text)
{
    // An error repeated in every repaint must not make every pass repaint again.
    bool same = text ? g_dev.have_banner && g_dev.banner == text : !g_dev.have_banner;
    if (same) {
        return;
    }
    g_dev.have_banner = text != nullptr;
    g_dev.banner = text ? text : "";
    g_dev.banner_changed = true;
}

bool dev_mode_take_banner_change()
{
    bool changed = g_dev.banner_changed;
    g_dev.banner_changed = false;
    return changed;
}

void dev_mode_paint_banner(cairo_surface_t* target, double dpi_scale, const SDL_Rect* dirty_rects,
                           unsigned long num_dirty_rects, int width, int height)
{
    if (!g_dev.have_banner || width <= 0 || height <= 0) {
        return;
    }
    // A context of its own: the draw function may have left any state, clip or group behind.
    cairo_t* cr = cairo_create(target);
    if (dpi_scale != 0.0) {
        cairo_scale(cr, dpi_scale, dpi_scale);
    }
    clip_to_rects(cr, dirty_rects, num_dirty_rects);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, BANNER_FONT_SIZE);

    std::vector<std::string> lines = wrap_lines(cr, displayable(g_dev.banner.c_str()), width - 2 * BANNER_PADDING);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    double banner_height = double(lines.size()) * font.height + 2 * BANNER_PADDING;
    double top = height - banner_height;

    cairo_rectangle(cr, 0, top, width, banner_height);
    cairo_set_source_rgba(cr, 0.55, 0.0, 0.0, 0.92);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    for (size_t i = 0; i < lines.size(); i++) {
        cairo_move_to(cr, BANNER_PADDING, top + BANNER_PADDING + font.ascent + double(i) * font.height);
        cairo_show_text(cr, lines[i].c_str());
    }
    cairo_destroy(cr);
}

// ---- Error screen ------------------------------------------------------------------------

namespace {

const char* const ERROR_SCREEN_TITLE = "The task could not start";
const char* const ERROR_SCREEN_HINT = "Save a file of the task to run it again; close this window to end.";
const int ERROR_SCREEN_WIDTH = 800;
const int ERROR_SCREEN_HEIGHT = 500;
const double ERROR_SCREEN_MARGIN = 16.0;
const size_t ERROR_SCREEN_MAX_LINES = 60;

struct error_screen_t {
    Window* window;
    std::string error;     // "<name> error: <message>"
    std::string traceback; // empty when there is none
};

// Shows `lines` from `y` down in the current font; returns the y below them.
double show_lines(cairo_t* cr, const std::vector<std::string>& lines, double y)
{
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    for (const std::string& line : lines) {
        cairo_move_to(cr, ERROR_SCREEN_MARGIN, y + font.ascent);
        cairo_show_text(cr, line.c_str());
        y += font.height;
    }
    return y;
}

void paint_error_screen(void* user_data, cairo_t* cr)
{
    const error_screen_t* screen = static_cast<const error_screen_t*>(user_data);
    double width = screen->window->width() - 2 * ERROR_SCREEN_MARGIN;
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0.35, 0.0, 0.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 20.0);
    double y = show_lines(cr, {ERROR_SCREEN_TITLE}, ERROR_SCREEN_MARGIN) + ERROR_SCREEN_MARGIN;
    cairo_set_font_size(cr, BANNER_FONT_SIZE);
    y = show_lines(cr, wrap_lines(cr, displayable(screen->error.c_str()), width, ERROR_SCREEN_MAX_LINES), y);
    cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13.0);
    // Lua indents the frames with a tab, which the font would show as a box.
    std::string traceback = screen->traceback;
    for (size_t tab = traceback.find('\t'); tab != std::string::npos; tab = traceback.find('\t', tab)) {
        traceback.replace(tab, 1, "    ");
    }
    y = show_lines(cr, wrap_lines(cr, displayable(traceback.c_str()), width, ERROR_SCREEN_MAX_LINES),
                   y + ERROR_SCREEN_MARGIN / 2);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_NORMAL);
    show_lines(cr, {ERROR_SCREEN_HINT}, y + ERROR_SCREEN_MARGIN);
    cairo_restore(cr);
}

} // namespace

bool dev_mode_run_error_screen(Application* app)
{
    if (!dev_mode_enabled() || !app || !g_dev.have_banner) {
        return false;
    }
    error_screen_t screen = {nullptr, g_dev.banner, g_dev.last_traceback};
    // The screen says it all: no banner over it.
    dev_mode_set_banner(nullptr);
    // A window of the program's own: the task's window, if it made one, may draw with the
    // code that failed.
    if (!app->create_window_size_border_resizable(ERROR_SCREEN_WIDTH, ERROR_SCREEN_HEIGHT)) {
        return false;
    }
    screen.window = app->window();
    screen.window->set_draw_callback(paint_error_screen, &screen);
    screen.window->invalidate();
    log(LOG_INFO, "Development mode: the error is shown in the window until the task is restarted");
    app->main_loop();
    if (app->window()) {
        app->window()->set_draw_callback(nullptr, nullptr);
    }
    return true;
}

// ---- Window geometry ---------------------------------------------------------------------

void dev_mode_window_created(Window* window)
{
    if (!dev_mode_enabled() || g_dev.first_window_seen) {
        return;
    }
    g_dev.first_window_seen = true;
    SDL_Window* sdl_window = sdl_window_of(window);
    geometry_t kept;
    if (!sdl_window || g_dev.geometry_path.empty() || !read_geometry(&kept)) {
        return;
    }
    usable_geometry_t usable = usable_parts(kept);
    bool resizable = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_RESIZABLE) != 0;
    if (resizable && usable.size) {
        SDL_SetWindowSize(sdl_window, kept.width, kept.height);
    } else if (resizable) {
        log(LOG_INFO, "Development mode: the kept window size %dx%d is larger than every display; not applied",
            kept.width, kept.height);
    }
    if (!usable.position) {
        log(LOG_INFO, "Development mode: the kept window position %d,%d lies outside every display; not applied",
            kept.x, kept.y);
    } else {
        SDL_SetWindowPosition(sdl_window, kept.x, kept.y);
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl_window, &x, &y);
    log(LOG_INFO, "Development mode: window placed at %d,%d, size %dx%d", x, y, window->width(), window->height());
}

void dev_mode_track_window(Window* window)
{
    if (!dev_mode_enabled()) {
        return;
    }
    SDL_Window* sdl_window = sdl_window_of(window);
    if (!sdl_window) {
        return;
    }
    geometry_t now;
    SDL_GetWindowPosition(sdl_window, &now.x, &now.y);
    SDL_GetWindowSize(sdl_window, &now.width, &now.height);
    g_dev.geometry = now;
    g_dev.have_geometry = true;
}

void dev_mode_save_window_geometry()
{
    if (!dev_mode_enabled() || !g_dev.have_geometry || g_dev.geometry_path.empty()) {
        return;
    }
    // Written beside and renamed into place: the next run never reads half a line.
    std::string temp = g_dev.geometry_path + ".new";
    FILE* file = fopen_utf8(temp.c_str(), "w");
    bool written = file && fprintf(file, "%d %d %d %d\n", g_dev.geometry.x, g_dev.geometry.y,
                                   g_dev.geometry.width, g_dev.geometry.height) > 0;
    if (file && fclose(file) != 0) {
        written = false;
    }
    if (!written || rename(temp.c_str(), g_dev.geometry_path.c_str()) != 0) {
        remove(temp.c_str());
        log(LOG_WARNING, "Development mode: could not write the window geometry to %s", g_dev.geometry_path.c_str());
    }
}

void dev_mode_reset_for_tests()
{
    g_dev = dev_state_t();
}
