/* The C side of the text layout comparison in bench/bench_text.cpp: the same paragraph laid out
 * and drawn through Pango directly, as a program written in C against pangocairo would.
 *
 *   pango_peer <markup file>
 *
 * Reads commands from standard input, one a line, and answers each on standard output:
 *   changed          sets the markup again and draws: prints the thread's CPU seconds
 *   unchanged        draws the layout again as it is: prints the thread's CPU seconds
 *   pixels <file>    writes the surface's bytes after the last drawing to the file: prints "ok"
 * Each drawing first paints the surface white, outside the time. Built by bench/CMakeLists.txt
 * with pkg-config's pangocairo flags. */
#include <pango/pangocairo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The same numbers as bench_text.cpp. */
enum { WIDTH = 640, HEIGHT = 640, MARGIN = 20, WRAP_WIDTH = 600 };
static const char FONT[] = "DejaVu Sans 16px";

static double thread_seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static char* read_file(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        return NULL;
    }
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    rewind(file);
    char* text = malloc((size_t)size + 1);
    if (text && fread(text, 1, (size_t)size, file) != (size_t)size) {
        free(text);
        text = NULL;
    }
    if (text) {
        text[size] = '\0';
    }
    fclose(file);
    return text;
}

static void clear(cairo_t* cr)
{
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
}

/* One drawing; with `markup`, the layout's markup is set again first. */
static double draw(cairo_t* cr, cairo_surface_t* surface, PangoLayout* layout, const char* markup)
{
    clear(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.2);
    double start = thread_seconds();
    if (markup) {
        pango_layout_set_markup(layout, markup, -1);
    }
    /* The layout was made for this context (pango_cairo_create_layout), which keeps its
     * transformation and font options: no update is needed. */
    cairo_move_to(cr, MARGIN, MARGIN);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    return thread_seconds() - start;
}

static int write_pixels(cairo_surface_t* surface, const char* path)
{
    FILE* file = fopen(path, "wb");
    if (!file) {
        return 0;
    }
    size_t size = (size_t)cairo_image_surface_get_stride(surface) * HEIGHT;
    int ok = fwrite(cairo_image_surface_get_data(surface), 1, size, file) == size;
    return fclose(file) == 0 && ok;
}

int main(int argc, char** argv)
{
    char* markup = argc > 1 ? read_file(argv[1]) : NULL;
    if (!markup) {
        fprintf(stderr, "usage: pango_peer <markup file>\n");
        return 2;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(FONT);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, WRAP_WIDTH * PANGO_SCALE);

    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (strcmp(line, "changed") == 0) {
            printf("%.9f\n", draw(cr, surface, layout, markup));
        } else if (strcmp(line, "unchanged") == 0) {
            printf("%.9f\n", draw(cr, surface, layout, NULL));
        } else if (strncmp(line, "pixels ", 7) == 0) {
            printf("%s\n", write_pixels(surface, line + 7) ? "ok" : "failed");
        } else {
            printf("unknown command\n");
        }
        fflush(stdout);
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    free(markup);
    return 0;
}
