#include "app/core/slideshow/jpeg_reader.h"

#include "app/core/imaging/imaging_parallel.h"
#include "app/core/slideshow/slideshow.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>

namespace lumetra::detail {

namespace {

struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Libjpeg's errors end in a jump back to the function that started the
// decoder, which holds no objects that need destroying.
[[noreturn]] void trap_error(j_common_ptr info) {
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    (*info->err->format_message)(info, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings (stray bytes, an odd marker) are not failures: a file that is
// missing data has already been refused by its caller.
void ignore_message(j_common_ptr, int) {}

enum class Outcome { Decoded, Cmyk, Failed };

// Runs work(info) on a decoder that has read the header of `data`, and
// gives its outcome, or Failed when libjpeg reports an error. `work` must
// hold nothing that needs destroying: an error jumps straight out of it.
template <class Work>
Outcome with_decoder(const unsigned char* data, std::size_t size, ErrorTrap& trap,
                     const Work& work) {
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = trap_error;
    trap.manager.emit_message = ignore_message;
    trap.message[0] = '\0';
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return Outcome::Failed;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    const Outcome outcome = work(info);
    jpeg_destroy_decompress(&info);
    return outcome;
}

struct Layout {
    int whole_width = 0;
    int left = 0;   // first column decoded
    int width = 0;  // columns decoded
    int height = 0;
    bool progressive = false;
    int rows_per_band = 1;  // output rows that one row of MCUs becomes
};

void configure(jpeg_decompress_struct& info, int eighths) {
    info.out_color_space = JCS_RGB;
    info.scale_num = static_cast<unsigned>(eighths);
    info.scale_denom = 8;
}

// The output size at this scale, from the header alone, and the band of
// columns that libjpeg decodes for the wanted ones. Only a sequential file
// is cropped: a progressive one would have to be read whole to start.
Outcome read_layout(const unsigned char* data, std::size_t size, int eighths, int want_first,
                    int want_count, Layout& layout, ErrorTrap& trap) {
    return with_decoder(data, size, trap, [&](jpeg_decompress_struct& info) {
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
            return Outcome::Cmyk;
        }
        configure(info, eighths);
        jpeg_calc_output_dimensions(&info);
        if (info.out_color_components != 3) return Outcome::Failed;
        layout.whole_width = static_cast<int>(info.output_width);
        layout.left = 0;
        layout.width = layout.whole_width;
        layout.height = static_cast<int>(info.output_height);
        layout.progressive = info.progressive_mode != 0;
        layout.rows_per_band = std::max(1, info.max_v_samp_factor * info.min_DCT_scaled_size);
        if (!layout.progressive && want_count > 0 && want_first >= 0 &&
            want_first + want_count <= layout.whole_width && want_count < layout.whole_width) {
            jpeg_start_decompress(&info);
            auto left = static_cast<JDIMENSION>(want_first);
            auto width = static_cast<JDIMENSION>(want_count);
            jpeg_crop_scanline(&info, &left, &width);
            layout.left = static_cast<int>(left);
            layout.width = static_cast<int>(width);
        }
        return Outcome::Decoded;
    });
}

// Where decoded rows go: an image's pixels, found once by the calling thread
// (touching the QImage itself from two threads would race).
struct Target {
    unsigned char* pixels;
    qsizetype stride;
};

// Decodes output rows first .. last - 1 of the layout's columns into
// `image`, skipping the rows above: libjpeg skips whole rows of MCUs by
// entropy decoding alone. Then, when `rest` is given and this decoder is the
// first to claim it, it goes on to the last row: the rows below were left
// to a decoder that never started.
Outcome decode_rows(const unsigned char* data, std::size_t size, int eighths, const Layout& layout,
                    const Target& image, int first, int last, std::atomic<bool>* rest,
                    ErrorTrap& trap) {
    return with_decoder(data, size, trap, [&](jpeg_decompress_struct& info) {
        configure(info, eighths);
        jpeg_start_decompress(&info);
        if (layout.width != layout.whole_width) {
            auto left = static_cast<JDIMENSION>(layout.left);
            auto width = static_cast<JDIMENSION>(layout.width);
            jpeg_crop_scanline(&info, &left, &width);
            if (static_cast<int>(left) != layout.left) return Outcome::Failed;
        }
        if (static_cast<int>(info.output_width) != layout.width ||
            static_cast<int>(info.output_height) != layout.height) {
            return Outcome::Failed;
        }
        if (first > 0) jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(first));
        JSAMPROW rows[16];
        for (int end = last;; end = layout.height) {
            while (static_cast<int>(info.output_scanline) < end) {
                const int row = static_cast<int>(info.output_scanline);
                const int count = std::min(16, end - row);
                for (int i = 0; i < count; ++i) rows[i] = image.pixels + (row + i) * image.stride;
                jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count));
            }
            if (end == layout.height || !rest || rest->exchange(true)) break;
        }
        return Outcome::Decoded;
    });
}

// Of the time to decode a whole row, the part spent entropy decoding, which
// skipping the row still costs (measured on 12-megapixel photos at half
// scale, with two decoders at once).
constexpr double ENTROPY_SHARE = 0.61;

// The share of the rows that the upper decoder takes so that both finish
// together, when `columns` of the picture's width is decoded: the upper
// decodes its rows in full, the lower skips them and decodes the rest.
double upper_share(double columns) {
    const double rest = (1 - ENTROPY_SHARE) * columns;
    return (ENTROPY_SHARE + rest) / (ENTROPY_SHARE + 2 * rest);
}

}  // namespace

JpegPicture read_jpeg_rgb(const unsigned char* data, std::size_t size, int eighths,
                          const std::string& name, int want_first, int want_count,
                          PieceRunner runner) {
    if (eighths < 1 || eighths > 8) throw std::invalid_argument("JPEG scale out of range");
    ErrorTrap traps[2];
    Layout layout;
    Outcome outcomes[2] = {
        read_layout(data, size, eighths, want_first, want_count, layout, traps[0]),
        Outcome::Decoded};
    if (outcomes[0] == Outcome::Cmyk) return {};
    JpegPicture picture;
    if (outcomes[0] == Outcome::Decoded) {
        picture.left = layout.left;
        picture.whole_width = layout.whole_width;
        QImage& image = picture.image;
        image = QImage(layout.width, layout.height, QImage::Format_RGB888);
        if (image.isNull()) throw std::bad_alloc();
        const Target target{image.bits(), image.bytesPerLine()};
        // A large sequential JPEG is decoded by two decoders at once: this
        // thread the upper rows, the helper the lower ones after skipping
        // the upper. A progressive one has read all its data before the
        // first row, so a second decoder would only repeat that.
        const double upper = upper_share(double(layout.width) / layout.whole_width);
        const int split =
            static_cast<int>(layout.height * upper) / layout.rows_per_band * layout.rows_per_band;
        const bool share =
            !layout.progressive && split > 0 &&
            image.sizeInBytes() >= static_cast<qsizetype>(imaging::detail::SHARE_BYTES);
        // Whoever comes to the lower rows first decodes them: normally the
        // helper, from the start; but should it start late (a busy
        // machine), the upper decoder simply carries on, rather than this
        // thread paying for a second decoder's skip as well.
        std::atomic<bool> lower_claimed{false};
        const auto piece = [&](int i) {
            if (i == 0) {
                outcomes[0] = decode_rows(data, size, eighths, layout, target, 0, split,
                                          &lower_claimed, traps[0]);
            } else if (!lower_claimed.exchange(true)) {
                outcomes[1] = decode_rows(data, size, eighths, layout, target, split, layout.height,
                                          nullptr, traps[1]);
            }
        };
        const imaging::detail::PieceWork work{
            [](const void* context, int i) { (*static_cast<decltype(&piece)>(context))(i); },
            &piece};
        const PieceRunner run = runner ? runner : PieceRunner{&imaging::detail::try_run_pieces};
        if (!share || !run(2, work)) {
            outcomes[0] = decode_rows(data, size, eighths, layout, target, 0, layout.height,
                                      nullptr, traps[0]);
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (outcomes[i] != Outcome::Decoded) {
            throw PhotoError(name + ": " +
                             (traps[i].message[0] ? traps[i].message : "unreadable JPEG data"));
        }
    }
    return picture;
}

}  // namespace lumetra::detail
