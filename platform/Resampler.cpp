// The separable one-channel resampler: filter kernels, contributor lists and the row pipeline.
#include "platform/Resampler.h"

#include "app/log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Filter kernels -----------------------------------------------------------------------
// Each kernel takes the distance from the sampling position in source samples at scale 1.

const double PI = 3.14159265358979323846;

double sinc(double x)
{
    if (x == 0.0) {
        return 1.0;
    }
    x *= PI;
    return std::sin(x) / x;
}

// Mitchell–Netravali two-parameter cubic, support 2.
double cubic_bc(double x, double b, double c)
{
    x = std::fabs(x);
    if (x < 1.0) {
        return ((12.0 - 9.0 * b - 6.0 * c) * x * x * x + (-18.0 + 12.0 * b + 6.0 * c) * x * x + (6.0 - 2.0 * b)) / 6.0;
    }
    if (x < 2.0) {
        return ((-b - 6.0 * c) * x * x * x + (6.0 * b + 30.0 * c) * x * x + (-12.0 * b - 48.0 * c) * x +
                (8.0 * b + 24.0 * c)) /
               6.0;
    }
    return 0.0;
}

// Dodgson's quadratic family, support 1.5: r = 1 interpolates, r = 0.5 is the quadratic
// B-spline (approximating), values between mix the two.
double quadratic(double x, double r)
{
    x = std::fabs(x);
    if (x < 0.5) {
        return -2.0 * r * x * x + 0.5 * (r + 1.0);
    }
    if (x < 1.5) {
        return r * x * x + (-2.0 * r - 0.5) * x + 0.75 * (r + 1.0);
    }
    return 0.0;
}

double lanczos(double x, double lobes)
{
    return std::fabs(x) < lobes ? sinc(x) * sinc(x / lobes) : 0.0;
}

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    double quarter_square = x * x / 4.0;
    for (int k = 1; k < 50 && term > sum * 1e-16; k++) {
        term *= quarter_square / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

double box_kernel(double x)
{
    // Half-open, so that a sample exactly between two pixels belongs to one of them.
    return (x >= -0.5 && x < 0.5) ? 1.0 : 0.0;
}

double tent_kernel(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

double bell_kernel(double x)
{
    x = std::fabs(x);
    if (x < 0.5) {
        return 0.75 - x * x;
    }
    if (x < 1.5) {
        return 0.5 * (x - 1.5) * (x - 1.5);
    }
    return 0.0;
}

double b_spline_kernel(double x)
{
    return cubic_bc(x, 1.0, 0.0);
}

double mitchell_kernel(double x)
{
    return cubic_bc(x, 1.0 / 3.0, 1.0 / 3.0);
}

double catmull_rom_kernel(double x)
{
    return cubic_bc(x, 0.0, 0.5);
}

double lanczos3_kernel(double x)
{
    return lanczos(x, 3.0);
}

double lanczos4_kernel(double x)
{
    return lanczos(x, 4.0);
}

double lanczos6_kernel(double x)
{
    return lanczos(x, 6.0);
}

double lanczos12_kernel(double x)
{
    return lanczos(x, 12.0);
}

double blackman_kernel(double x)
{
    const double support = 3.0;
    if (std::fabs(x) >= support) {
        return 0.0;
    }
    double window = 0.42 + 0.5 * std::cos(PI * x / support) + 0.08 * std::cos(2.0 * PI * x / support);
    return sinc(x) * window;
}

double kaiser_kernel(double x)
{
    const double support = 3.0;
    const double alpha = 4.0; // trades main-lobe width against ringing
    double ratio = x / support;
    if (std::fabs(ratio) >= 1.0) {
        return 0.0;
    }
    return sinc(x) * bessel_i0(alpha * std::sqrt(1.0 - ratio * ratio)) / bessel_i0(alpha);
}

double gaussian_kernel(double x)
{
    return std::fabs(x) < 1.25 ? std::exp(-2.0 * x * x) : 0.0;
}

double quadratic_interp_kernel(double x)
{
    return quadratic(x, 1.0);
}

double quadratic_approx_kernel(double x)
{
    return quadratic(x, 0.5);
}

double quadratic_mix_kernel(double x)
{
    return quadratic(x, 0.8);
}

struct filter_t {
    const char* name;
    double (*kernel)(double);
    double support;
};

const filter_t FILTERS[] = {
    {"box", box_kernel, 0.5},
    {"tent", tent_kernel, 1.0},
    {"bell", bell_kernel, 1.5},
    {"b-spline", b_spline_kernel, 2.0},
    {"mitchell", mitchell_kernel, 2.0},
    {"lanczos3", lanczos3_kernel, 3.0},
    {"blackman", blackman_kernel, 3.0},
    {"lanczos4", lanczos4_kernel, 4.0},
    {"lanczos6", lanczos6_kernel, 6.0},
    {"lanczos12", lanczos12_kernel, 12.0},
    {"kaiser", kaiser_kernel, 3.0},
    {"gaussian", gaussian_kernel, 1.25},
    {"catmullrom", catmull_rom_kernel, 2.0},
    {"quadratic_interp", quadratic_interp_kernel, 1.5},
    {"quadratic_approx", quadratic_approx_kernel, 1.5},
    {"quadratic_mix", quadratic_mix_kernel, 1.5},
};

const int FILTER_COUNT = sizeof(FILTERS) / sizeof(FILTERS[0]);

const filter_t* find_filter(const char* name)
{
    if (!name) {
        return nullptr;
    }
    for (const filter_t& filter : FILTERS) {
        if (strcmp(filter.name, name) == 0) {
            return &filter;
        }
    }
    return nullptr;
}

// ---- Vector helpers -------------------------------------------------------------------------
// Four floats handled as one value, so that the inner loops become SIMD instructions on any
// x86-64. Loads and stores go through memcpy: the rows need no particular alignment.

typedef float float4 __attribute__((vector_size(16)));

const int LANES = 4;

inline float4 load4(const float* p)
{
    float4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, float4 v)
{
    memcpy(p, &v, sizeof v);
}

inline int round_up_to_lanes(int n)
{
    return (n + LANES - 1) / LANES * LANES;
}

// The source sample that index `i` (possibly outside 0..size-1) stands for.
int map_boundary(int i, int size, Resampler::Boundary_Op boundary)
{
    if (i >= 0 && i < size) {
        return i;
    }
    switch (boundary) {
    case Resampler::BOUNDARY_WRAP: {
        int m = i % size;
        return m < 0 ? m + size : m;
    }
    case Resampler::BOUNDARY_REFLECT: {
        int period = 2 * size;
        int m = i % period;
        if (m < 0) {
            m += period;
        }
        return m < size ? m : period - 1 - m;
    }
    case Resampler::BOUNDARY_CLAMP:
        break;
    }
    return i < 0 ? 0 : size - 1;
}

} // namespace

// ---- Contributor lists ----------------------------------------------------------------------

// Destination sample x is the sum over k < taps of weights[x * taps + k] times sample
// first[x] + k of the extended line: the source with margin_before samples in front and enough
// behind that every window of `taps` samples lies inside it. Only the first length[x] weights
// of a window can be non-zero. source_index maps the extended line back to the source.
struct Resampler::Contrib_List {
    int source_size;
    int count;
    int taps;
    int margin_before;
    int extended_size;
    float* weights;
    int* first;
    int* length;
    int* source_index;
};

namespace {

struct axis_t {
    int src_size;
    int dst_size;
    const filter_t* filter;
    double filter_scale;
    double src_offset;
    Resampler::Boundary_Op boundary;
};

void free_clist(Resampler::Contrib_List* list)
{
    if (list) {
        free(list->weights);
        free(list->first);
        free(list->length);
        free(list->source_index);
        free(list);
    }
}

// Kernel width in source samples per unit of kernel argument: wider when shrinking, so the
// kernel covers every source sample that falls into a destination sample.
double axis_stretch(const axis_t& axis)
{
    double scale = static_cast<double>(axis.dst_size) / axis.src_size;
    return (scale < 1.0 ? 1.0 / scale : 1.0) * axis.filter_scale;
}

double axis_center(const axis_t& axis, int x)
{
    double scale = static_cast<double>(axis.dst_size) / axis.src_size;
    return (x + 0.5) / scale - 0.5 + axis.src_offset;
}

// The source samples within reach of destination sample x; never empty.
void axis_window(const axis_t& axis, int x, int* lo, int* hi)
{
    double center = axis_center(axis, x);
    double half_width = axis.filter->support * axis_stretch(axis);
    int nearest = static_cast<int>(std::floor(center + 0.5));
    *lo = static_cast<int>(std::ceil(center - half_width));
    *hi = static_cast<int>(std::floor(center + half_width));
    if (*lo > nearest) {
        *lo = nearest;
    }
    if (*hi < nearest) {
        *hi = nearest;
    }
}

// Weighs the window of destination sample x into `out` (taps floats, zero beyond the used
// ones), normalised to sum 1, with zero weights trimmed from both ends. Returns the source
// index of out[0] and sets *length.
int weigh_sample(const axis_t& axis, int x, int taps, double* scratch, float* out, int* length)
{
    int lo, hi;
    axis_window(axis, x, &lo, &hi);
    double center = axis_center(axis, x);
    double stretch = axis_stretch(axis);
    int n = hi - lo + 1;
    double total = 0.0;
    for (int k = 0; k < n; k++) {
        scratch[k] = axis.filter->kernel((lo + k - center) / stretch);
        total += scratch[k];
    }
    int a = 0;
    int b = n - 1;
    while (a <= b && scratch[a] == 0.0) {
        a++;
    }
    while (b >= a && scratch[b] == 0.0) {
        b--;
    }
    memset(out, 0, sizeof(float) * taps);
    if (a > b || std::fabs(total) < 1e-12) {
        // Nothing in reach weighs anything: take the nearest sample.
        *length = 1;
        out[0] = 1.0f;
        return static_cast<int>(std::floor(center + 0.5));
    }
    for (int k = a; k <= b; k++) {
        out[k - a] = static_cast<float>(scratch[k] / total);
    }
    *length = b - a + 1;
    return lo + a;
}

// Builds the list for one axis; null when memory runs out.
Resampler::Contrib_List* make_clist(const axis_t& axis)
{
    int widest = 1;
    for (int x = 0; x < axis.dst_size; x++) {
        int lo, hi;
        axis_window(axis, x, &lo, &hi);
        if (hi - lo + 1 > widest) {
            widest = hi - lo + 1;
        }
    }
    Resampler::Contrib_List* list = static_cast<Resampler::Contrib_List*>(calloc(1, sizeof(Resampler::Contrib_List)));
    double* scratch = static_cast<double*>(malloc(sizeof(double) * widest));
    if (!list || !scratch) {
        free(list);
        free(scratch);
        return nullptr;
    }
    list->source_size = axis.src_size;
    list->count = axis.dst_size;
    list->taps = round_up_to_lanes(widest);
    list->weights = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(list->count) * list->taps));
    list->first = static_cast<int*>(malloc(sizeof(int) * list->count));
    list->length = static_cast<int*>(malloc(sizeof(int) * list->count));
    if (!list->weights || !list->first || !list->length) {
        free(scratch);
        free_clist(list);
        return nullptr;
    }
    int lowest = 0;
    int highest = axis.src_size - 1;
    for (int x = 0; x < list->count; x++) {
        float* out = list->weights + static_cast<size_t>(x) * list->taps;
        list->first[x] = weigh_sample(axis, x, list->taps, scratch, out, &list->length[x]);
        if (list->first[x] < lowest) {
            lowest = list->first[x];
        }
        if (list->first[x] + list->taps - 1 > highest) {
            highest = list->first[x] + list->taps - 1;
        }
    }
    free(scratch);
    list->margin_before = -lowest;
    list->extended_size = highest - lowest + 1;
    list->source_index = static_cast<int*>(malloc(sizeof(int) * list->extended_size));
    if (!list->source_index) {
        free_clist(list);
        return nullptr;
    }
    for (int e = 0; e < list->extended_size; e++) {
        list->source_index[e] = map_boundary(e - list->margin_before, axis.src_size, axis.boundary);
    }
    for (int x = 0; x < list->count; x++) {
        list->first[x] += list->margin_before;
    }
    return list;
}

bool clist_fits(const Resampler::Contrib_List* list, int src_size, int dst_size)
{
    return list->source_size == src_size && list->count == dst_size;
}

} // namespace

// ---- Resampler --------------------------------------------------------------------------------

Resampler::Resampler(int src_width, int src_height, int dst_width, int dst_height, Boundary_Op boundary,
                     float sample_low, float sample_high, const char* filter_name, Contrib_List* clist_x,
                     Contrib_List* clist_y, float filter_x_scale, float filter_y_scale, float src_x_offset,
                     float src_y_offset)
    : m_src_width(src_width), m_src_height(src_height), m_dst_width(dst_width), m_dst_height(dst_height),
      m_sample_low(sample_low), m_sample_high(sample_high), m_status(STATUS_OKAY), m_clist_x(nullptr),
      m_clist_y(nullptr), m_owns_clists(false), m_rows_received(0), m_next_dst_y(0), m_last_use(nullptr),
      m_ready_after(nullptr), m_slot_of_row(nullptr), m_slots(nullptr), m_free_slots(nullptr), m_slot_count(0),
      m_free_count(0), m_extended_row(nullptr), m_dst_row(nullptr)
{
    const filter_t* filter = find_filter(filter_name);
    if (!filter) {
        log(LOG_ERROR, "Resampler: unknown filter \"%s\"", filter_name ? filter_name : "(null)");
        m_status = STATUS_BAD_FILTER_NAME;
        return;
    }
    bool sizes_ok = src_width >= 1 && src_height >= 1 && dst_width >= 1 && dst_height >= 1 &&
                    src_width <= MAX_DIMENSION && src_height <= MAX_DIMENSION && dst_width <= MAX_DIMENSION &&
                    dst_height <= MAX_DIMENSION && filter_x_scale > 0.0f && filter_y_scale > 0.0f &&
                    filter_x_scale <= 64.0f && filter_y_scale <= 64.0f && (clist_x == nullptr) == (clist_y == nullptr);
    if (sizes_ok && clist_x) {
        sizes_ok = clist_fits(clist_x, src_width, dst_width) && clist_fits(clist_y, src_height, dst_height);
    }
    if (!sizes_ok) {
        log(LOG_ERROR, "Resampler: cannot resample %dx%d to %dx%d with these settings", src_width, src_height,
            dst_width, dst_height);
        m_status = STATUS_BAD_SIZE;
        return;
    }
    if (clist_x) {
        m_clist_x = clist_x;
        m_clist_y = clist_y;
    } else {
        m_owns_clists = true;
        m_clist_x = make_clist({src_width, dst_width, filter, filter_x_scale, src_x_offset, boundary});
        m_clist_y = make_clist({src_height, dst_height, filter, filter_y_scale, src_y_offset, boundary});
    }
    if (!m_clist_x || !m_clist_y || !allocate_rows()) {
        log(LOG_ERROR, "Resampler: out of memory for %dx%d to %dx%d", src_width, src_height, dst_width, dst_height);
        m_status = STATUS_OUT_OF_MEMORY;
    }
}

Resampler::~Resampler()
{
    for (int i = 0; i < m_slot_count; i++) {
        free(m_slots[i]);
    }
    free(m_slots);
    free(m_free_slots);
    free(m_last_use);
    free(m_ready_after);
    free(m_slot_of_row);
    free(m_extended_row);
    free(m_dst_row);
    if (m_owns_clists) {
        free_clist(m_clist_x);
        free_clist(m_clist_y);
    }
}

// The bookkeeping of which source rows each destination row needs, and the fixed buffers.
bool Resampler::allocate_rows()
{
    m_last_use = static_cast<int*>(malloc(sizeof(int) * m_src_height));
    m_slot_of_row = static_cast<int*>(malloc(sizeof(int) * m_src_height));
    m_ready_after = static_cast<int*>(malloc(sizeof(int) * m_dst_height));
    m_extended_row = static_cast<float*>(malloc(sizeof(float) * m_clist_x->extended_size));
    m_dst_row = static_cast<float*>(calloc(round_up_to_lanes(m_dst_width), sizeof(float)));
    if (!m_last_use || !m_slot_of_row || !m_ready_after || !m_extended_row || !m_dst_row) {
        return false;
    }
    for (int r = 0; r < m_src_height; r++) {
        m_last_use[r] = -1;
        m_slot_of_row[r] = -1;
    }
    const Contrib_List* list = m_clist_y;
    for (int y = 0; y < m_dst_height; y++) {
        const int* rows = list->source_index + list->first[y];
        int needed = 0;
        for (int k = 0; k < list->length[y]; k++) {
            m_last_use[rows[k]] = y; // y grows, so the last write is the last use
            if (rows[k] + 1 > needed) {
                needed = rows[k] + 1;
            }
        }
        m_ready_after[y] = needed;
    }
    return true;
}

bool Resampler::put_line(const float* row)
{
    if (m_status != STATUS_OKAY || m_rows_received >= m_src_height) {
        return false;
    }
    int src_y = m_rows_received;
    if (m_last_use[src_y] >= m_next_dst_y) {
        float* slot = take_row_slot(src_y);
        if (!slot) {
            return false;
        }
        filter_row_horizontally(row, slot);
    }
    m_rows_received++;
    return true;
}

// A slot for source row src_y, growing the pool when none is free; null when memory runs out
// (the pool is then as it was).
float* Resampler::take_row_slot(int src_y)
{
    if (m_free_count == 0) {
        int grown = m_slot_count < 4 ? 8 : m_slot_count * 2;
        float** slots = static_cast<float**>(realloc(m_slots, sizeof(float*) * grown));
        if (!slots) {
            return nullptr;
        }
        m_slots = slots;
        int* free_slots = static_cast<int*>(realloc(m_free_slots, sizeof(int) * grown));
        if (!free_slots) {
            return nullptr;
        }
        m_free_slots = free_slots;
        // Padded to whole vectors and zeroed, so that the vertical pass may read whole vectors.
        size_t row_floats = round_up_to_lanes(m_dst_width);
        while (m_slot_count < grown) {
            float* row = static_cast<float*>(calloc(row_floats, sizeof(float)));
            if (!row) {
                break;
            }
            m_slots[m_slot_count] = row;
            m_free_slots[m_free_count++] = m_slot_count++;
        }
        if (m_free_count == 0) {
            return nullptr;
        }
    }
    int slot = m_free_slots[--m_free_count];
    m_slot_of_row[src_y] = slot;
    return m_slots[slot];
}

void Resampler::filter_row_horizontally(const float* row, float* out)
{
    const Contrib_List* list = m_clist_x;
    float* extended = m_extended_row;
    int before = list->margin_before;
    for (int e = 0; e < before; e++) {
        extended[e] = row[list->source_index[e]];
    }
    memcpy(extended + before, row, sizeof(float) * m_src_width);
    for (int e = before + m_src_width; e < list->extended_size; e++) {
        extended[e] = row[list->source_index[e]];
    }
    int taps = list->taps;
    const float* weights = list->weights;
    for (int x = 0; x < m_dst_width; x++, weights += taps) {
        const float* samples = extended + list->first[x];
        float4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < taps; k += LANES) {
            sum += load4(samples + k) * load4(weights + k);
        }
        out[x] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
}

const float* Resampler::get_line()
{
    if (m_status != STATUS_OKAY || m_next_dst_y >= m_dst_height) {
        return nullptr;
    }
    int dst_y = m_next_dst_y;
    if (m_rows_received < m_ready_after[dst_y]) {
        return nullptr;
    }
    const Contrib_List* list = m_clist_y;
    const int* rows = list->source_index + list->first[dst_y];
    const float* weights = list->weights + static_cast<size_t>(dst_y) * list->taps;
    int length = list->length[dst_y];
    int width = round_up_to_lanes(m_dst_width);
    float* out = m_dst_row;
    // Rows are taken four at a time, so the destination row is read and written once per four
    // source rows; a missing fourth row counts the first one again with weight 0.
    for (int k = 0; k < length; k += 4) {
        const float* r[4];
        float4 w[4];
        for (int i = 0; i < 4; i++) {
            bool present = k + i < length;
            r[i] = m_slots[m_slot_of_row[rows[present ? k + i : k]]];
            float weight = present ? weights[k + i] : 0.0f;
            w[i] = float4{weight, weight, weight, weight};
        }
        for (int x = 0; x < width; x += LANES) {
            float4 sum = load4(r[0] + x) * w[0] + load4(r[1] + x) * w[1] + load4(r[2] + x) * w[2] +
                         load4(r[3] + x) * w[3];
            store4(out + x, k == 0 ? sum : load4(out + x) + sum);
        }
    }
    if (m_sample_high > m_sample_low) {
        for (int x = 0; x < m_dst_width; x++) {
            float v = out[x];
            out[x] = v < m_sample_low ? m_sample_low : (v > m_sample_high ? m_sample_high : v);
        }
    }
    release_rows_of(dst_y);
    m_next_dst_y++;
    return out;
}

// Returns the slots of the source rows that no destination row after dst_y needs.
void Resampler::release_rows_of(int dst_y)
{
    const Contrib_List* list = m_clist_y;
    const int* rows = list->source_index + list->first[dst_y];
    for (int k = 0; k < list->length[dst_y]; k++) {
        int src_y = rows[k];
        if (m_last_use[src_y] <= dst_y && m_slot_of_row[src_y] >= 0) {
            m_free_slots[m_free_count++] = m_slot_of_row[src_y];
            m_slot_of_row[src_y] = -1;
        }
    }
}

void Resampler::get_clists(Contrib_List** clist_x, Contrib_List** clist_y) const
{
    if (clist_x) {
        *clist_x = m_status == STATUS_OKAY ? m_clist_x : nullptr;
    }
    if (clist_y) {
        *clist_y = m_status == STATUS_OKAY ? m_clist_y : nullptr;
    }
}

int Resampler::filter_count()
{
    return FILTER_COUNT;
}

const char* Resampler::filter_name(int index)
{
    return index >= 0 && index < FILTER_COUNT ? FILTERS[index].name : nullptr;
}

bool Resampler::is_filter_name(const char* name)
{
    return find_filter(name) != nullptr;
}

double Resampler::filter_support(const char* name)
{
    const filter_t* filter = find_filter(name);
    return filter ? filter->support : 0.0;
}
