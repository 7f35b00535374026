// A separable resampler of one channel of float samples: rows go in one by one from the top,
// finished rows of the new size come out as soon as the source rows they need have arrived.
//
// Each destination sample is a weighted sum of the source samples under a named filter
// kernel centred on it; when shrinking, the kernel is widened by the shrink factor so that it
// averages every source sample it covers. The weights of each destination sample sum to 1,
// so a uniform area stays uniform. Rows are filtered horizontally as they arrive and kept
// only while a destination row still needs them.
//
// Several channels of one picture use one resampler each; the first one computes the filter
// weights (the contributor lists) and the others share them:
//
//     Resampler red(sw, sh, dw, dh, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "lanczos4");
//     Resampler::Contrib_List *clist_x, *clist_y;
//     red.get_clists(&clist_x, &clist_y);
//     Resampler green(sw, sh, dw, dh, Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, "lanczos4", clist_x, clist_y);
//
// The shared lists belong to the first resampler, which must outlive the others.
#pragma once

class Resampler {
public:
    // What lies beyond the edges of the source.
    enum Boundary_Op {
        BOUNDARY_WRAP = 0,    // the picture repeats
        BOUNDARY_REFLECT = 1, // the picture is mirrored at its edges
        BOUNDARY_CLAMP = 2,   // the nearest edge sample
    };

    enum Status {
        STATUS_OKAY = 0,
        STATUS_OUT_OF_MEMORY,
        STATUS_BAD_FILTER_NAME,
        STATUS_BAD_SIZE,
    };

    // The weights of every destination sample along one axis.
    struct Contrib_List;

    // Source and destination sizes run from 1 to MAX_DIMENSION.
    static const int MAX_DIMENSION = 32768;

    // Produced samples are clamped to sample_low..sample_high; a range with sample_high not
    // above sample_low leaves them unclamped. The filter scales widen (above 1) or narrow the
    // kernels; the source offsets shift the sampling positions, in source samples. A failed
    // construction is told by status() and logged; such a resampler takes and gives no rows.
    Resampler(int src_width, int src_height, int dst_width, int dst_height, Boundary_Op boundary = BOUNDARY_CLAMP,
              float sample_low = 0.0f, float sample_high = 0.0f, const char* filter_name = "lanczos4",
              Contrib_List* clist_x = nullptr, Contrib_List* clist_y = nullptr, float filter_x_scale = 1.0f,
              float filter_y_scale = 1.0f, float src_x_offset = 0.0f, float src_y_offset = 0.0f);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    Status status() const { return m_status; }

    // Takes the next source row of src_width samples. False when the row cannot be kept (out
    // of memory, every row already given, or a failed construction).
    bool put_line(const float* row);
    // The next destination row of dst_width samples, valid until the next call on this
    // resampler; null while more source rows are needed, and after the last row.
    const float* get_line();

    // The horizontal and vertical contributor lists this resampler uses (null after a failed
    // construction), to be shared with the resamplers of the picture's other channels.
    void get_clists(Contrib_List** clist_x, Contrib_List** clist_y) const;

    // The filters by name, in a fixed order.
    static int filter_count();
    static const char* filter_name(int index);
    static bool is_filter_name(const char* name);
    // The kernel's reach on each side in source samples at scale 1; 0 for an unknown name.
    static double filter_support(const char* name);

private:
    bool allocate_rows();
    float* take_row_slot(int src_y);
    void release_rows_of(int dst_y);
    void filter_row_horizontally(const float* row, float* out);

    int m_src_width;
    int m_src_height;
    int m_dst_width;
    int m_dst_height;
    float m_sample_low;
    float m_sample_high;
    Status m_status;

    Contrib_List* m_clist_x;
    Contrib_List* m_clist_y;
    bool m_owns_clists;

    int m_rows_received;
    int m_next_dst_y;
    int* m_last_use;       // per source row: the last destination row that needs it; -1 for none
    int* m_ready_after;    // per destination row: how many source rows must have arrived
    int* m_slot_of_row;    // per source row: its slot while it is kept, else -1
    float** m_slots;       // horizontally filtered rows, m_slot_count of them
    int* m_free_slots;     // stack of unused slot numbers
    int m_slot_count;
    int m_free_count;
    float* m_extended_row; // the incoming row with the boundary samples on both sides
    float* m_dst_row;
};
