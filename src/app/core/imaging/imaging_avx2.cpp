// AVX2 versions of the pixel loops. They are compiled for AVX2 function by
// function (not with -mavx2 for the file), so that nothing else in the
// program can pick up AVX2 instructions and fault on an older processor;
// avx2_kernels() hands them out only after asking the processor.
//
// The resampler's fixed-point weights have 22 fractional bits, too many for
// the 16-bit multipliers of pmaddwd. Each weight is split into a low part of
// 15 bits and a high part, k = hi * 2^15 + lo, both multiplied exactly and
// recombined before the final shift, so the sums are Pillow's to the bit.
#include "app/core/imaging/imaging_kernels.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define LUMETRA_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace lumetra::imaging::detail {

#ifdef LUMETRA_AVX2_KERNELS

#define LUMETRA_AVX2 __attribute__((target("avx2")))
#define LUMETRA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

constexpr std::int8_t Z = -128;  // pshufb: write a zero byte

// Weights of 8 consecutive outputs for one tap pair: four registers, each
// holding output i in its low lane and output i + 4 in its high lane, so
// that the packing at the end puts the 8 results in order without a
// cross-lane shuffle. Per register: low parts, then high parts.
constexpr int BLOCK = 8;
constexpr int WORDS_PER_PAIR = 4 * 2 * 16;

int horizontal_padding_avx2(int pairs) {
    return (2 * pairs + 2) * 4 + 32;
}

void build_horizontal_table_avx2(const Weights& w, HorizontalTable& table) {
    const int pairs = (w.stride + 1) / 2;
    const int blocks = (w.out_size + BLOCK - 1) / BLOCK;
    table.pairs = pairs;
    table.offsets.assign(static_cast<std::size_t>(blocks) * BLOCK, 0);
    table.packed.assign(static_cast<std::size_t>(blocks) * pairs * WORDS_PER_PAIR, 0);
    for (int o = 0; o < w.out_size; ++o) table.offsets[o] = w.first[o];
    auto tap = [&](int o, int t) -> std::int32_t {
        return t < w.count[o] ? w.fixed[static_cast<std::size_t>(o) * w.stride + t] : 0;
    };
    for (int b = 0; b < blocks; ++b) {
        for (int t = 0; t < pairs; ++t) {
            for (int i = 0; i < 4; ++i) {
                std::int16_t* lo =
                    &table.packed[(static_cast<std::size_t>(b) * pairs + t) * WORDS_PER_PAIR +
                                  i * 32];
                std::int16_t* hi = lo + 16;
                for (int lane = 0; lane < 2; ++lane) {
                    const int o = b * BLOCK + i + 4 * lane;
                    if (o >= w.out_size) continue;
                    const std::int32_t k0 = tap(o, 2 * t);
                    const std::int32_t k1 = tap(o, 2 * t + 1);
                    for (int j = 0; j < 4; ++j) {
                        lo[lane * 8 + 2 * j] = static_cast<std::int16_t>(k0 & 0x7fff);
                        lo[lane * 8 + 2 * j + 1] = static_cast<std::int16_t>(k1 & 0x7fff);
                        hi[lane * 8 + 2 * j] = static_cast<std::int16_t>(k0 >> 15);
                        hi[lane * 8 + 2 * j + 1] = static_cast<std::int16_t>(k1 >> 15);
                    }
                }
            }
        }
    }
}

LUMETRA_AVX2_INLINE __m256i load_lanes(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

LUMETRA_AVX2_INLINE void accumulate(__m256i words, const std::int16_t* weights, __m256i& lo,
                                    __m256i& hi) {
    lo = _mm256_add_epi32(
        lo,
        _mm256_madd_epi16(words, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights))));
    hi = _mm256_add_epi32(
        hi, _mm256_madd_epi16(words,
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16))));
}

LUMETRA_AVX2_INLINE __m256i finish(__m256i lo, __m256i hi) {
    const __m256i round = _mm256_set1_epi32(1 << (PRECISION_BITS - 1));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(hi, 15), lo), round);
    return _mm256_srai_epi32(sum, PRECISION_BITS);
}

// Un-premultiplying divides by alpha: 255 * c / a truncated equals
// (c * M[a]) >> 16 with M[a] = ceil(255 * 2^16 / a), for every byte c and
// every a from 1 to 254 (the error c * (M[a] - 255 * 2^16 / a) / 2^16 stays
// below 1/a, the smallest distance of 255 * c / a to the next whole number).
// M[0] and M[255] are 2^16: those pixels keep their values, as in Pillow.
constexpr std::array<std::uint32_t, 256> make_unpremultiply_magic() {
    std::array<std::uint32_t, 256> m{};
    m[0] = 1u << 16;
    for (std::uint32_t a = 1; a < 255; ++a) m[a] = (255u * 65536u + a - 1) / a;
    m[255] = 1u << 16;
    return m;
}

constexpr std::array<std::uint32_t, 256> UNPREMULTIPLY_MAGIC = make_unpremultiply_magic();

// Eight RGBa pixels back to RGBA.
LUMETRA_AVX2_INLINE __m256i unpremultiply8(__m256i v) {
    const __m256i a = _mm256_srli_epi32(v, 24);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ff = _mm256_set1_epi32(0xff);
    const __m256i keep = _mm256_or_si256(_mm256_cmpeq_epi32(a, zero), _mm256_cmpeq_epi32(a, ff));
    if (_mm256_movemask_epi8(keep) == -1) return v;
    const __m256i m =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(UNPREMULTIPLY_MAGIC.data()), a, 4);
    const __m256i r = _mm256_and_si256(v, ff);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), ff);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(v, 16), ff);
    const __m256i qr = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(r, m), 16), ff);
    const __m256i qg = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(g, m), 16), ff);
    const __m256i qb = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(b, m), 16), ff);
    return _mm256_or_si256(_mm256_or_si256(qr, _mm256_slli_epi32(qg, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(qb, 16), _mm256_slli_epi32(a, 24)));
}

template <int BPP>
LUMETRA_AVX2 void horizontal_avx2_bpp(const Weights& w, const HorizontalTable& table,
                                      bool unpremultiply, const std::uint8_t* src,
                                      std::uint8_t* dst) {
    // Each 16-byte load covers two tap pairs of one output; the shuffles
    // spread them into (tap, tap + 1) word pairs per channel.
    const __m256i first_pair =
        BPP == 4 ? _mm256_setr_epi8(0, Z, 4, Z, 1, Z, 5, Z, 2, Z, 6, Z, 3, Z, 7, Z, 0, Z, 4, Z, 1,
                                    Z, 5, Z, 2, Z, 6, Z, 3, Z, 7, Z)
                 : _mm256_setr_epi8(0, Z, 3, Z, 1, Z, 4, Z, 2, Z, 5, Z, Z, Z, Z, Z, 0, Z, 3, Z, 1,
                                    Z, 4, Z, 2, Z, 5, Z, Z, Z, Z, Z);
    const __m256i second_pair =
        BPP == 4 ? _mm256_setr_epi8(8, Z, 12, Z, 9, Z, 13, Z, 10, Z, 14, Z, 11, Z, 15, Z, 8, Z, 12,
                                    Z, 9, Z, 13, Z, 10, Z, 14, Z, 11, Z, 15, Z)
                 : _mm256_setr_epi8(6, Z, 9, Z, 7, Z, 10, Z, 8, Z, 11, Z, Z, Z, Z, Z, 6, Z, 9, Z, 7,
                                    Z, 10, Z, 8, Z, 11, Z, Z, Z, Z, Z);
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z, 0,
                                             1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z);
    const int pairs = table.pairs;
    const int out = w.out_size;
    const std::int32_t* offsets = table.offsets.data();

    for (int b = 0; b * BLOCK < out; ++b) {
        const std::int16_t* weights =
            table.packed.data() + static_cast<std::size_t>(b) * pairs * WORDS_PER_PAIR;
        const std::uint8_t* p[8];
        for (int i = 0; i < 8; ++i) p[i] = src + offsets[b * BLOCK + i] * BPP;
        __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0;
        __m256i lo2 = lo0, hi2 = lo0, lo3 = lo0, hi3 = lo0;
        for (int t = 0; t < pairs; t += 2) {
            const int skip = 2 * t * BPP;
            const std::int16_t* wt = weights + t * WORDS_PER_PAIR;
            const __m256i s0 = load_lanes(p[0] + skip, p[4] + skip);
            const __m256i s1 = load_lanes(p[1] + skip, p[5] + skip);
            const __m256i s2 = load_lanes(p[2] + skip, p[6] + skip);
            const __m256i s3 = load_lanes(p[3] + skip, p[7] + skip);
            accumulate(_mm256_shuffle_epi8(s0, first_pair), wt + 0, lo0, hi0);
            accumulate(_mm256_shuffle_epi8(s1, first_pair), wt + 32, lo1, hi1);
            accumulate(_mm256_shuffle_epi8(s2, first_pair), wt + 64, lo2, hi2);
            accumulate(_mm256_shuffle_epi8(s3, first_pair), wt + 96, lo3, hi3);
            if (t + 1 < pairs) {
                wt += WORDS_PER_PAIR;
                accumulate(_mm256_shuffle_epi8(s0, second_pair), wt + 0, lo0, hi0);
                accumulate(_mm256_shuffle_epi8(s1, second_pair), wt + 32, lo1, hi1);
                accumulate(_mm256_shuffle_epi8(s2, second_pair), wt + 64, lo2, hi2);
                accumulate(_mm256_shuffle_epi8(s3, second_pair), wt + 96, lo3, hi3);
            }
        }
        __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(finish(lo0, hi0), finish(lo1, hi1)),
                                            _mm256_packs_epi32(finish(lo2, hi2), finish(lo3, hi3)));
        if (BPP == 4 && unpremultiply) bytes = unpremultiply8(bytes);
        const int x = b * BLOCK;
        const int left = out - x;
        if (BPP == 4) {
            if (left >= BLOCK) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x * 4), bytes);
            } else {
                alignas(32) std::uint8_t tail[32];
                _mm256_store_si256(reinterpret_cast<__m256i*>(tail), bytes);
                std::memcpy(dst + x * 4, tail, static_cast<std::size_t>(left) * 4);
            }
        } else {
            const __m256i rgb = _mm256_shuffle_epi8(bytes, compact);
            // The high lane's 16-byte store runs 4 bytes past the block; that
            // is only allowed while the next block will overwrite them.
            if (left >= BLOCK + 2) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 3),
                                 _mm256_castsi256_si128(rgb));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 3 + 12),
                                 _mm256_extracti128_si256(rgb, 1));
            } else {
                alignas(32) std::uint8_t tail[32];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(tail), _mm256_castsi256_si128(rgb));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(tail + 12),
                                 _mm256_extracti128_si256(rgb, 1));
                std::memcpy(dst + x * 3, tail,
                            static_cast<std::size_t>(left < BLOCK ? left : BLOCK) * 3);
            }
        }
    }
}

LUMETRA_AVX2 void horizontal_avx2(const Weights& w, const HorizontalTable& table, int bpp,
                                  bool unpremultiply, const std::uint8_t* src, std::uint8_t* dst) {
    if (bpp == 4) {
        horizontal_avx2_bpp<4>(w, table, unpremultiply, src, dst);
    } else {
        horizontal_avx2_bpp<3>(w, table, false, src, dst);
    }
}

// Rows of taps beyond this go to the scalar loop; only downscales by more
// than about twenty times reach it.
constexpr int MAX_VERTICAL_PAIRS = 64;

LUMETRA_AVX2 void vertical_avx2(const std::uint8_t* const* rows, const std::int32_t* weights,
                                int count, int bytes, bool unpremultiply, std::uint8_t* dst) {
    if (count > 2 * MAX_VERTICAL_PAIRS) {
        vertical_scalar(rows, weights, count, 0, bytes, dst);
        if (unpremultiply) unpremultiply_scalar(dst, bytes / 4);
        return;
    }
    const int pairs = (count + 1) / 2;
    std::int32_t lo_weights[MAX_VERTICAL_PAIRS];
    std::int32_t hi_weights[MAX_VERTICAL_PAIRS];
    const std::uint8_t* first_rows[MAX_VERTICAL_PAIRS];
    const std::uint8_t* second_rows[MAX_VERTICAL_PAIRS];
    for (int p = 0; p < pairs; ++p) {
        const bool has_second = 2 * p + 1 < count;
        const std::int32_t k0 = weights[2 * p];
        const std::int32_t k1 = has_second ? weights[2 * p + 1] : 0;
        lo_weights[p] = static_cast<std::int32_t>(static_cast<std::uint32_t>(k0 & 0x7fff) |
                                                  (static_cast<std::uint32_t>(k1 & 0x7fff) << 16));
        hi_weights[p] = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint16_t>(k0 >> 15)) |
            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(k1 >> 15)) << 16));
        first_rows[p] = rows[2 * p];
        second_rows[p] = has_second ? rows[2 * p + 1] : rows[2 * p];
    }

    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= bytes; x += 32) {
        __m256i lo0 = zero, hi0 = zero, lo1 = zero, hi1 = zero;
        __m256i lo2 = zero, hi2 = zero, lo3 = zero, hi3 = zero;
        for (int p = 0; p < pairs; ++p) {
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first_rows[p] + x));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second_rows[p] + x));
            const __m256i klo = _mm256_set1_epi32(lo_weights[p]);
            const __m256i khi = _mm256_set1_epi32(hi_weights[p]);
            const __m256i ab_lo = _mm256_unpacklo_epi8(a, b);
            const __m256i ab_hi = _mm256_unpackhi_epi8(a, b);
            const __m256i w0 = _mm256_unpacklo_epi8(ab_lo, zero);
            const __m256i w1 = _mm256_unpackhi_epi8(ab_lo, zero);
            const __m256i w2 = _mm256_unpacklo_epi8(ab_hi, zero);
            const __m256i w3 = _mm256_unpackhi_epi8(ab_hi, zero);
            lo0 = _mm256_add_epi32(lo0, _mm256_madd_epi16(w0, klo));
            hi0 = _mm256_add_epi32(hi0, _mm256_madd_epi16(w0, khi));
            lo1 = _mm256_add_epi32(lo1, _mm256_madd_epi16(w1, klo));
            hi1 = _mm256_add_epi32(hi1, _mm256_madd_epi16(w1, khi));
            lo2 = _mm256_add_epi32(lo2, _mm256_madd_epi16(w2, klo));
            hi2 = _mm256_add_epi32(hi2, _mm256_madd_epi16(w2, khi));
            lo3 = _mm256_add_epi32(lo3, _mm256_madd_epi16(w3, klo));
            hi3 = _mm256_add_epi32(hi3, _mm256_madd_epi16(w3, khi));
        }
        __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(finish(lo0, hi0), finish(lo1, hi1)),
                                          _mm256_packs_epi32(finish(lo2, hi2), finish(lo3, hi3)));
        // 32 bytes are 8 whole RGBA pixels, since x starts at a row start.
        if (unpremultiply) out = unpremultiply8(out);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), out);
    }
    vertical_scalar(rows, weights, count, x, bytes, dst);
    if (unpremultiply) unpremultiply_scalar(dst + x, (bytes - x) / 4);
}

// x * a / 255 rounded as Pillow does: t = x * a + 128, (t + (t >> 8)) >> 8,
// on 16 words (four pixels). The alpha word is multiplied by 255, which this
// formula leaves as it was.
LUMETRA_AVX2_INLINE __m256i premultiply_words(__m256i words) {
    const __m256i spread_alpha =
        _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7,
                         6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i a =
        _mm256_blend_epi16(_mm256_shuffle_epi8(words, spread_alpha), _mm256_set1_epi16(255), 0x88);
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(words, a), _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

LUMETRA_AVX2 void premultiply_avx2(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        const __m256i lo = premultiply_words(_mm256_unpacklo_epi8(v, zero));
        const __m256i hi = premultiply_words(_mm256_unpackhi_epi8(v, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_packus_epi16(lo, hi));
    }
    premultiply_scalar(src + 4 * i, dst + 4 * i, pixels - i);
}

LUMETRA_AVX2 void unpremultiply_avx2(std::uint8_t* pixels, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i* p = reinterpret_cast<__m256i*>(pixels + 4 * i);
        _mm256_storeu_si256(p, unpremultiply8(_mm256_loadu_si256(p)));
    }
    unpremultiply_scalar(pixels + 4 * i, count - i);
}

LUMETRA_AVX2_INLINE void transpose4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    const __m256i t0 = _mm256_unpacklo_epi32(a, b);
    const __m256i t1 = _mm256_unpackhi_epi32(a, b);
    const __m256i t2 = _mm256_unpacklo_epi32(c, d);
    const __m256i t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t2);
    b = _mm256_unpackhi_epi64(t0, t2);
    c = _mm256_unpacklo_epi64(t1, t3);
    d = _mm256_unpackhi_epi64(t1, t3);
}

// One 8 x 8 tile of a quarter turn. rows[k] + offset points at the tile's
// pixels in the source row that becomes destination column k of the tile
// (the caller passes the rows bottom-up for a clockwise turn); the
// destination row that receives source column j of the tile starts at
// out + j * step, at the tile's first column.
template <int BPP>
LUMETRA_AVX2_INLINE void quarter_tile(const std::uint8_t* const* rows, std::ptrdiff_t offset,
                                      std::uint8_t* out, std::ptrdiff_t step, bool exact_tail) {
    __m256i v0, v1, v2, v3, u0, u1, u2, u3;
    if (BPP == 4) {
        v0 = load_lanes(rows[0] + offset, rows[4] + offset);
        v1 = load_lanes(rows[1] + offset, rows[5] + offset);
        v2 = load_lanes(rows[2] + offset, rows[6] + offset);
        v3 = load_lanes(rows[3] + offset, rows[7] + offset);
        u0 = load_lanes(rows[0] + offset + 16, rows[4] + offset + 16);
        u1 = load_lanes(rows[1] + offset + 16, rows[5] + offset + 16);
        u2 = load_lanes(rows[2] + offset + 16, rows[6] + offset + 16);
        u3 = load_lanes(rows[3] + offset + 16, rows[7] + offset + 16);
    } else {
        // Pixels 0-3 from the tile start, pixels 4-7 from 8 bytes in, so no
        // load reaches past the tile's last pixel.
        const __m256i first = _mm256_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z, 0,
                                               1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z);
        const __m256i second =
            _mm256_setr_epi8(4, 5, 6, Z, 7, 8, 9, Z, 10, 11, 12, Z, 13, 14, 15, Z, 4, 5, 6, Z, 7, 8,
                             9, Z, 10, 11, 12, Z, 13, 14, 15, Z);
        v0 = _mm256_shuffle_epi8(load_lanes(rows[0] + offset, rows[4] + offset), first);
        v1 = _mm256_shuffle_epi8(load_lanes(rows[1] + offset, rows[5] + offset), first);
        v2 = _mm256_shuffle_epi8(load_lanes(rows[2] + offset, rows[6] + offset), first);
        v3 = _mm256_shuffle_epi8(load_lanes(rows[3] + offset, rows[7] + offset), first);
        u0 = _mm256_shuffle_epi8(load_lanes(rows[0] + offset + 8, rows[4] + offset + 8), second);
        u1 = _mm256_shuffle_epi8(load_lanes(rows[1] + offset + 8, rows[5] + offset + 8), second);
        u2 = _mm256_shuffle_epi8(load_lanes(rows[2] + offset + 8, rows[6] + offset + 8), second);
        u3 = _mm256_shuffle_epi8(load_lanes(rows[3] + offset + 8, rows[7] + offset + 8), second);
    }
    transpose4(v0, v1, v2, v3);
    transpose4(u0, u1, u2, u3);
    const __m256i columns[8] = {v0, v1, v2, v3, u0, u1, u2, u3};
    if (BPP == 4) {
        for (int j = 0; j < 8; ++j, out += step) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), columns[j]);
        }
    } else {
        const __m256i compact =
            _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z, 0, 1, 2, 4, 5, 6,
                             8, 9, 10, 12, 13, 14, Z, Z, Z, Z);
        for (int j = 0; j < 8; ++j, out += step) {
            const __m256i rgb = _mm256_shuffle_epi8(columns[j], compact);
            const __m128i high = _mm256_extracti128_si256(rgb, 1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rgb));
            if (exact_tail) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
                const int last = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
                std::memcpy(out + 20, &last, 4);
            } else {
                // Runs 4 bytes into the next tile of this row, written later.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), high);
            }
        }
    }
}

// Quarter turns go through the source in groups of bands of 8 rows, each
// read from left to right, so the source streams in. The destination is
// written 8 * GROUP pixels at a time down a column (the bands' tiles side
// by side: whole cache lines of RGBA); its lines are requested for writing
// one group ahead, since waiting for them is what makes a naive turn slow.
// Wider groups complete more of each destination line per visit, which pays
// while the image stays in the cache; a large image streams better in
// narrower ones. Bands are visited so that every destination row is written
// from left to right, which the 3-byte kernel's overlong stores rely on.
template <int BPP, int GROUP>
LUMETRA_AVX2 void quarter_turn(const std::uint8_t* src, int ss, int width, int height,
                               bool clockwise, std::uint8_t* dst, int ds) {
    const int full_w = width & ~7;
    const int full_h = height & ~7;
    const int bands = full_h / 8;
    // Destination row of source column x: width - 1 - x, or x when clockwise.
    const std::ptrdiff_t step = clockwise ? ds : -static_cast<std::ptrdiff_t>(ds);
    std::uint8_t* const first_row =
        dst + (clockwise ? 0 : static_cast<std::ptrdiff_t>(width - 1) * ds);
    struct Band {
        const std::uint8_t* rows[8];
        std::uint8_t* out;
        bool exact;
    };
    for (int n = 0; n < bands; n += GROUP) {
        const int count = bands - n < GROUP ? bands - n : GROUP;
        Band group[GROUP];
        int first_col = 0;
        for (int i = 0; i < count; ++i) {
            Band& b = group[i];
            const int y0 = clockwise ? full_h - 8 - 8 * (n + i) : 8 * (n + i);
            // Band n + 1 lands just right of band n, either way round.
            const int dcol = clockwise ? height - 8 - y0 : y0;
            if (i == 0) first_col = dcol;
            b.exact = clockwise ? y0 == 0 : y0 + 10 > height;
            for (int k = 0; k < 8; ++k) {
                b.rows[k] = src + static_cast<std::ptrdiff_t>(clockwise ? y0 + 7 - k : y0 + k) * ss;
            }
            b.out = first_row + dcol * BPP;
        }
        const int span = 8 * count * BPP;  // bytes of each destination row per group
        const bool prefetch = first_col + 8 * count + 8 <= height;
        for (int x0 = 0; x0 < full_w; x0 += 8) {
            if (prefetch) {
                std::uint8_t* ahead = group[0].out + span;
                for (int j = 0; j < 8; ++j, ahead += step) {
                    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_ET0);
                    _mm_prefetch(reinterpret_cast<const char*>(ahead + span - 1), _MM_HINT_ET0);
                }
            }
            for (int i = 0; i < count; ++i) {
                quarter_tile<BPP>(group[i].rows, x0 * BPP, group[i].out, step, group[i].exact);
                group[i].out += 8 * step;
            }
        }
    }
    const int degrees = clockwise ? 270 : 90;
    rotate_scalar(src, ss, 0, full_h, width, height, width, height, BPP, degrees, dst, ds);
    rotate_scalar(src, ss, full_w, 0, width, full_h, width, height, BPP, degrees, dst, ds);
}

LUMETRA_AVX2 void half_turn_rgba(const std::uint8_t* src, int ss, int width, int height,
                                 std::uint8_t* dst, int ds, bool large) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const int full_w = width & ~7;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * ss;
        std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(height - 1 - y) * ds;
        // The aligned rows of a large result go straight to memory: it is
        // not read back here, and fetching its old lines first would add
        // half again to the memory traffic. Each line's two halves are stored one after
        // the other (a row's end and the next row's start included), so
        // the processor still writes whole lines.
        const bool stream =
            large && (reinterpret_cast<std::uintptr_t>(d + 4 * (width - full_w)) & 31) == 0;
        for (int x = 0; x < full_w; x += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
            const __m256i turned = _mm256_permutevar8x32_epi32(v, reverse);
            auto* out = reinterpret_cast<__m256i*>(d + 4 * (width - 8 - x));
            if (stream) {
                _mm256_stream_si256(out, turned);
            } else {
                _mm256_storeu_si256(out, turned);
            }
        }
    }
    _mm_sfence();
    rotate_scalar(src, ss, full_w, 0, width, height, width, height, 4, 180, dst, ds);
}

LUMETRA_AVX2 void half_turn_rgb(const std::uint8_t* src, int ss, int width, int height,
                                std::uint8_t* dst, int ds) {
    // Five pixels per 16-byte register. Chunks start at width - 6 so that
    // the load's sixteenth byte is still inside the row, and go leftwards
    // so that each store's stray last byte is overwritten by the next one;
    // the leftmost pixels and the last one are done by the scalar loop after.
    const __m128i reverse = _mm_setr_epi8(12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, 15);
    int lowest = width;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * ss;
        std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(height - 1 - y) * ds;
        int x = width - 6;
        for (; x >= 1; x -= 5) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * (width - 5 - x)),
                             _mm_shuffle_epi8(v, reverse));
        }
        lowest = x + 5;
    }
    if (lowest > width - 1) lowest = width - 1;
    if (lowest < 0) lowest = 0;
    rotate_scalar(src, ss, 0, 0, lowest, height, width, height, 3, 180, dst, ds);
    rotate_scalar(src, ss, width - 1, 0, width, height, width, height, 3, 180, dst, ds);
}

LUMETRA_AVX2 void rotate_avx2(const std::uint8_t* src, int src_stride, int width, int height,
                              int bpp, int degrees, std::uint8_t* dst, int dst_stride, bool large) {
    if (degrees == 180) {
        if (bpp == 4) {
            half_turn_rgba(src, src_stride, width, height, dst, dst_stride, large);
        } else {
            half_turn_rgb(src, src_stride, width, height, dst, dst_stride);
        }
        return;
    }
    const bool clockwise = degrees == 270;
    if (bpp == 4) {
        (large ? quarter_turn<4, 2> : quarter_turn<4, 4>)(src, src_stride, width, height, clockwise,
                                                          dst, dst_stride);
    } else {
        (large ? quarter_turn<3, 2> : quarter_turn<3, 4>)(src, src_stride, width, height, clockwise,
                                                          dst, dst_stride);
    }
}

// Eight bytes of the blend, with the scalar loop's single-precision steps
// (multiply, then add, never fused).
LUMETRA_AVX2_INLINE __m256i blend_eight(const std::uint8_t* pa, const std::uint8_t* pb, __m256 w) {
    const __m256i ai = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa)));
    const __m256i bi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb)));
    const __m256 d = _mm256_cvtepi32_ps(_mm256_sub_epi32(bi, ai));
    __m256 v = _mm256_add_ps(_mm256_cvtepi32_ps(ai), _mm256_mul_ps(w, d));
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(v);
}

LUMETRA_AVX2 void blend_avx2(const std::uint8_t* a, const std::uint8_t* b, float weight, int bytes,
                             std::uint8_t* dst) {
    const __m256 w = _mm256_set1_ps(weight);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i r0 = blend_eight(a + i, b + i, w);
        const __m256i r1 = blend_eight(a + i + 8, b + i + 8, w);
        const __m256i r2 = blend_eight(a + i + 16, b + i + 16, w);
        const __m256i r3 = blend_eight(a + i + 24, b + i + 24, w);
        const __m256i packed =
            _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_permutevar8x32_epi32(packed, order));
    }
    blend_scalar(a + i, b + i, weight, bytes - i, dst + i);
}

// Sixteen bytes at a time as words: x * factor + 128 stays below 2^16 for
// every factor up to 256, so one 16-bit multiply and shift give the scalar
// loop's bytes. The alpha words of RGBA get the factor 256, which keeps them.
LUMETRA_AVX2 void dim_avx2(const std::uint8_t* src, std::uint8_t* dst, int bytes, int bpp,
                           int factor) {
    const auto f = static_cast<std::int16_t>(factor);
    const __m256i factors =
        bpp == 4 ? _mm256_setr_epi16(f, f, f, 256, f, f, f, 256, f, f, f, 256, f, f, f, 256)
                 : _mm256_set1_epi16(f);
    const __m256i round = _mm256_set1_epi16(128);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), factors), round), 8);
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), factors), round), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
    }
    dim_scalar(src + i, dst + i, bytes - i, bpp, factor);
}

// Eight pixels at a time: each lane's four pixels packed to its low twelve
// bytes, then the two lanes' twelve bytes joined. A store writes eight
// bytes past the pixels it packs, so the loop stops while the rest of the
// row still covers them, and the scalar loop does the last pixels.
LUMETRA_AVX2 void pack_rgbx_avx2(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z, 0, 1,
                                           2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int x = 0;
    for (; x + 11 <= pixels; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, lanes), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * x), packed);
    }
    pack_rgbx_scalar(src + 4 * x, dst + 3 * x, pixels - x);
}

// Eight pixels at a time: each lane loads four pixels (twelve of its
// sixteen bytes) and spreads them to four bytes each, with 255 in the
// fourth. The second lane's load reads four bytes past its pixels, so the
// loop stops while the row still covers them, and the scalar loop does the
// last pixels. Stores write exactly the eight pixels.
LUMETRA_AVX2 void unpack_rgbx_avx2(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z, 0, 1,
                                            2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 10 <= pixels; x += 8) {
        const std::uint8_t* in = src + 3 * x;
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, spread), opaque));
    }
    unpack_rgbx_scalar(src + 3 * x, dst + 4 * x, pixels - x);
}

const Kernels AVX2{
    horizontal_padding_avx2,
    build_horizontal_table_avx2,
    horizontal_avx2,
    vertical_avx2,
    premultiply_avx2,
    unpremultiply_avx2,
    rotate_avx2,
    blend_avx2,
    dim_avx2,
    pack_rgbx_avx2,
    unpack_rgbx_avx2,
};

}  // namespace

const Kernels* avx2_kernels() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &AVX2 : nullptr;
}

#else

const Kernels* avx2_kernels() {
    return nullptr;
}

#endif

}  // namespace lumetra::imaging::detail
