// Pango, loaded on first use: the library handle and the table of the functions called.
#include "platform/PangoLibrary.h"

#include "app/log.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

// libpangocairo brings Pango, its FreeType and fontconfig backend, GLib, GObject, HarfBuzz and
// FriBidi; a symbol looked up through its handle is found in any of them.
const char* const PANGO_CAIRO_LIBRARY = "libpangocairo-1.0.so.0";

pango_library_t g_library;
bool g_tried = false;
bool g_loaded = false;
bool g_failure_logged = false;
// Why loading failed, logged by the main thread. Plain bytes: a loading thread may still write
// it while the process ends.
char g_failure[512];

// Where each function of the table is stored, by name.
struct entry_t {
    const char* name;
    void* slot; // a field of g_library
};

#define TAVREL_PANGO_ENTRY(name) {#name, &g_library.name},
const entry_t ENTRIES[] = {TAVREL_PANGO_FUNCTIONS(TAVREL_PANGO_ENTRY)};
#undef TAVREL_PANGO_ENTRY

// Fills the table from `handle`; false, with the reason in g_failure, at the first missing
// function.
bool load_functions(void* handle)
{
    for (const entry_t& entry : ENTRIES) {
        void* symbol = dlsym(handle, entry.name);
        if (!symbol) {
            snprintf(g_failure, sizeof g_failure, "%s has no %s", PANGO_CAIRO_LIBRARY, entry.name);
            return false;
        }
        // dlsym returns functions as data pointers; POSIX guarantees the two have one form.
        memcpy(entry.slot, &symbol, sizeof symbol);
    }
    return true;
}

} // namespace

bool pango_library_load()
{
    if (!g_tried) {
        g_tried = true;
        // Never closed: fonts, layouts and GLib's type system live until the process ends.
        void* handle = dlopen(PANGO_CAIRO_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            const char* reason = dlerror();
            snprintf(g_failure, sizeof g_failure, "%s", reason ? reason : PANGO_CAIRO_LIBRARY);
        } else {
            g_loaded = load_functions(handle);
        }
    }
    return g_loaded;
}

const pango_library_t* pango_library()
{
    if (!pango_library_load() && !g_failure_logged) {
        g_failure_logged = true;
        log(LOG_ERROR, "Text layouts are not available: %s", g_failure);
    }
    return g_loaded ? &g_library : nullptr;
}

// The handles only ever hold objects made through the loaded library.
void GObjectUnref::operator()(void* object) const
{
    g_library.g_object_unref(object);
}

void FontDescriptionFree::operator()(PangoFontDescription* description) const
{
    g_library.pango_font_description_free(description);
}

void AttrListUnref::operator()(PangoAttrList* list) const
{
    g_library.pango_attr_list_unref(list);
}

void GFree::operator()(void* memory) const
{
    g_library.g_free(memory);
}
