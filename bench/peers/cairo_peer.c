/* The C side of the drawing comparisons: the same jobs as bench/peers/tavrel/cairo.lua, calling
 * cairo directly.
 *
 *   cairo_peer rectangles|coloured_rectangles|text <rounds> [<pixels>]
 *
 * Prints the processor time of each round's calls; with <pixels>, writes the surface's bytes
 * after the last round there. Built by bench/compare with cc and pkg-config's cairo flags. */
#include <cairo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The canvas is 800 by 600 and all shapes stay inside it: x reaches at most 779 + 19 = 798 and y
   at most 579 + 19 = 598. */
enum { WIDTH = 800, HEIGHT = 600, RECTANGLES = 10000, TEXTS = 1000 };

static const char* const LINES[] = {
    "Round 1: 12 points", "Circle", "Submit", "Time left 4:59", "Well done!",
    "Zürich", "Answer 42", "Task 3 of 7", "Hover me", "Results saved",
};

struct rectangle {
    double r, g, b, x, y, w, h;
};

static struct rectangle rectangles[RECTANGLES];
static double text_x[TEXTS], text_y[TEXTS];

/* This counts CPU time for the whole process, so a busy machine's other work does not inflate a
   round the way wall time would. */
static double cpu_seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* The values the Lua side computes, from the same integer formulas. */
static void fill_tables(void)
{
    /* Example for i = 1: colour (1, 7, 13)/255, x = 7919 % 780 = 119, y = 104729 % 580 = 329, w =
       5, h = 7. The largest product, 9999 × 104729, still fits in a 32-bit long. */
    for (long i = 0; i < RECTANGLES; i++) {
        struct rectangle* q = &rectangles[i];
        q->r = (double)(i % 256) / 255;
        q->g = (double)(i * 7 % 256) / 255;
        q->b = (double)(i * 13 % 256) / 255;
        q->x = (double)(i * 7919 % 780);
        q->y = (double)(i * 104729 % 580);
        q->w = (double)(4 + i % 16);
        q->h = (double)(4 + i * 3 % 16);
    }
    for (long i = 0; i < TEXTS; i++) {
        text_x[i] = (double)(i * 7919 % 700);
        text_y[i] = (double)(12 + i * 104729 % 580);
    }
}

/* Every rectangle is filled with the single source that main sets before timing, so this job
   measures only path building and filling. */
static void draw_rectangles(cairo_t* cr)
{
    for (int i = 0; i < RECTANGLES; i++) {
        const struct rectangle* q = &rectangles[i];
        cairo_rectangle(cr, q->x, q->y, q->w, q->h);
        cairo_fill(cr);
    }
}

static void draw_coloured_rectangles(cairo_t* cr)
{
    for (int i = 0; i < RECTANGLES; i++) {
        const struct rectangle* q = &rectangles[i];
        cairo_set_source_rgb(cr, q->r, q->g, q->b);
        cairo_rectangle(cr, q->x, q->y, q->w, q->h);
        cairo_fill(cr);
    }
}

/* The font face and size come from main, which sets them before each timed call, so font selection
   is not counted here. */
static void draw_texts(cairo_t* cr)
{
    size_t line_count = sizeof LINES / sizeof LINES[0];
    for (int i = 0; i < TEXTS; i++) {
        cairo_move_to(cr, text_x[i], text_y[i]);
        cairo_show_text(cr, LINES[i % line_count]);
    }
}

static int write_pixels(cairo_surface_t* surface, const char* path)
{
    /* Flushing makes cairo finish any pending drawing into the image memory before its bytes are
       read. */
    cairo_surface_flush(surface);
    /* Multiplying the stride, not the width, by the height counts any row padding that cairo keeps
       in memory. */
    size_t size = (size_t)cairo_image_surface_get_stride(surface) * HEIGHT;
    FILE* file = fopen(path, "wb");
    int ok = file && fwrite(cairo_image_surface_get_data(surface), 1, size, file) == size;
    /* A failed close can lose buffered bytes, so it also counts as failure. */
    if (file && fclose(file) != 0) {
        ok = 0;
    }
    return ok;
}

int main(int argc, char** argv)
{
    void (*draw)(cairo_t*) = NULL;
    if (argc >= 3 && strcmp(argv[1], "rectangles") == 0) {
        draw = draw_rectangles;
    } else if (argc >= 3 && strcmp(argv[1], "coloured_rectangles") == 0) {
        draw = draw_coloured_rectangles;
    } else if (argc >= 3 && strcmp(argv[1], "text") == 0) {
        draw = draw_texts;
    } else {
        fprintf(stderr, "usage: cairo_peer rectangles|coloured_rectangles|text <rounds> [<pixels>]\n");
        return 1;
    }
    /* A non-numeric count becomes 0 rounds, which prints the label with no times. */
    int rounds = atoi(argv[2]);
    fill_tables();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
    cairo_t* cr = cairo_create(surface);
    printf("compare: %s=", argv[1]);
    for (int round = 0; round < rounds; round++) {
        /* Painting white and resetting the font and colour happen before the start time is read,
           so each round times only draw(). */
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        double start = cpu_seconds();
        draw(cr);
        /* The times are comma-separated on one line, for example "compare: text=0.012,0.011". */
        printf("%s%g", round ? "," : "", cpu_seconds() - start);
    }
    printf("\n");
    /* Without a path argument, ok stays true; otherwise it reflects whether the last round's
       pixels were written. */
    int ok = argc < 4 || write_pixels(surface, argv[3]);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok ? 0 : 1;
}
