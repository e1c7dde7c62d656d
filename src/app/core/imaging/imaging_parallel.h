#pragma once

// Internal to the imaging module: large pixel jobs shared with one helper
// thread. A frame-sized turn or copy is limited by how fast one core moves
// memory, and a second core moves about as much again; the helper lets the
// stream worker use it for the few hundred microseconds that takes.
//
// A job is a number of independent pieces, claimed one at a time by the
// calling thread (from the front) and the helper (from the back), so the job
// never waits for a helper that wakes late: the caller simply claims every
// piece itself. When the
// helper is busy with another caller's job, or the machine has one core, the
// caller does the whole job alone.

#include <cstddef>

namespace lumetra::imaging::detail {

// A pointer to a callable that runs piece `i`; the callable outlives the call.
struct PieceWork {
    void (*run)(const void* context, int piece) = nullptr;
    const void* context = nullptr;
};

// Runs work(0) .. work(pieces - 1), each exactly once, and returns when all
// have finished. Pieces must not depend on each other's order, and must not
// throw: one may run on the helper, where nothing could catch it.
void run_pieces(int pieces, PieceWork work);

template <class F>
void run_pieces(int pieces, const F& work) {
    run_pieces(pieces, PieceWork{[](const void* context, int piece) {
                                     (*static_cast<const F*>(context))(piece);
                                 },
                                 &work});
}

// Like run_pieces, but only when the helper takes part; returns false, with
// nothing run, when it is busy or the machine has one core. For jobs whose
// pieces cost more in all than the job done in one go.
bool try_run_pieces(int pieces, PieceWork work);

template <class F>
bool try_run_pieces(int pieces, const F& work) {
    return try_run_pieces(pieces, PieceWork{[](const void* context, int piece) {
                                                (*static_cast<const F*>(context))(piece);
                                            },
                                            &work});
}

// Runs rows(piece, begin, end) over rows 0 .. count - 1: in SHARE_PIECES
// pieces shared with the helper when the job is worth it (`bytes` at least
// `threshold`), else as rows(0, 0, count) here. `piece` indexes per-piece
// scratch.
template <class F>
void run_row_pieces(int count, std::size_t bytes, std::size_t threshold, const F& rows);

// Copies and blends smaller than this are done by the calling thread alone:
// they fit the core's cache, where handing them over costs more than it
// saves. It also marks the frames that the turn kernels treat as past the
// cache.
inline constexpr std::size_t SHARE_BYTES = std::size_t{1} << 20;

// The same for work that computes more than it moves, such as resampling
// and turns of frames that fit the core's cache.
inline constexpr std::size_t SHARE_COMPUTE_BYTES = std::size_t{1} << 17;

// Pieces a shared job is cut into: enough that a helper waking late still
// takes a fair share, few enough that each piece streams through memory.
inline constexpr int SHARE_PIECES = 8;

template <class F>
void run_row_pieces(int count, std::size_t bytes, std::size_t threshold, const F& rows) {
    if (bytes < threshold || count < 2 * SHARE_PIECES) {
        rows(0, 0, count);
        return;
    }
    const int per_piece = (count + SHARE_PIECES - 1) / SHARE_PIECES;
    run_pieces(SHARE_PIECES, [&](int piece) {
        const int begin = piece * per_piece;
        const int end = begin + per_piece < count ? begin + per_piece : count;
        if (begin < end) rows(piece, begin, end);
    });
}

}  // namespace lumetra::imaging::detail
