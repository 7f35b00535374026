// The mark of a cairo surface finished for good.
#include "platform/FinishedSurface.h"

#include "app/log.h"

namespace {

// Only the address matters: it tags the mark among the surface's user data.
cairo_user_data_key_t finished_key;

} // namespace

// The mark goes on before the pixels can go. A surface in an error state refuses user data,
// and has no pixels to read.
void finish_surface(cairo_surface_t* surface)
{
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_set_user_data(surface, &finished_key, &finished_key, nullptr) !=
            CAIRO_STATUS_SUCCESS) {
        log(LOG_ERROR, "Could not mark a surface as finished: out of memory");
    }
    cairo_surface_finish(surface);
}

bool surface_is_finished(cairo_surface_t* surface)
{
    return cairo_surface_get_user_data(surface, &finished_key) != nullptr;
}
