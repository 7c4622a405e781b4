// Cutting records: image::crop_region and image::trim.
#include <algorithm>
#include <cstring>

#include "common/image.h"

namespace {

// Memory rows whose pixels lie wholly inside the buffer. For every record
// the readers and constructors make this is its height; a record whose
// stride or size does not match it is cut only where its bytes exist.
uint64_t readable_rows(const image& img) {
    if (img.pixels == nullptr || img.height == 0) return 0;
    uint64_t row_length = uint64_t(img.width) * img.bytes_per_pixel;
    if (row_length > img.size) return 0;
    if (img.stride == 0) return img.height;
    return std::min<uint64_t>(img.height, (img.size - row_length) / img.stride + 1);
}

}  // namespace

// Each output row starts on its own memory row, advanced by x pixels. The
// cursor runs through the pixels of the record as if its rows were laid end
// to end without padding: past a row's last pixel it continues at column 0
// of the next memory row, for the advance by x as for the copy. Output rows
// whose memory row lies outside the record, and pixels that the cursor would
// take from past the last memory row, stay transparent (zero).
image image::crop_region(uint32_t x_, uint32_t y_, uint32_t w, uint32_t h,
                         uint32_t flags) const {
    image result(w, h, bytes_per_pixel);
    uint64_t rows = readable_rows(*this);
    if (rows == 0 || width == 0 || w == 0) return result;

    // With CROP_FROM_TOP, y counts from the top and r0 is the memory row of
    // the region's bottom row; it is negative when the region reaches above
    // the picture.
    int64_t r0 = (flags & CROP_FROM_TOP) ? int64_t(height) - y_ - h : int64_t(y_);
    size_t bpp = bytes_per_pixel;
    uint64_t end_index = rows * width;
    for (uint32_t i = 0; i < h; ++i) {
        int64_t row = r0 + i;
        if (row < 0 || uint64_t(row) >= rows) continue;
        uint8_t* out = result.pixels + size_t(i) * result.stride;
        if (uint64_t(x_) + w <= width) {
            std::memcpy(out, pixels + size_t(row) * stride + size_t(x_) * bpp, size_t(w) * bpp);
            continue;
        }
        uint64_t index = uint64_t(row) * width + x_;
        uint64_t remaining = w;
        while (remaining > 0 && index < end_index) {
            uint64_t column = index % width;
            uint64_t count = std::min<uint64_t>(remaining, width - column);
            std::memcpy(out, pixels + size_t(index / width) * stride + size_t(column) * bpp,
                        size_t(count) * bpp);
            out += count * bpp;
            index += count;
            remaining -= count;
        }
    }
    return result;
}

// Visible means alpha not 0 in a 4-byte record; at other depths every pixel
// is visible. A record without visible pixels is left exactly as it was.
bool trim_box(const image& img, pixel_box& box) {
    uint64_t rows = readable_rows(img);
    if (img.width == 0 || rows == 0) return false;

    uint32_t min_column = 0, max_column = img.width - 1;
    uint32_t min_row = 0, max_row = img.height - 1;
    if (img.bytes_per_pixel == 4) {
        bool found = false;
        for (uint32_t row = 0; row < rows; ++row) {
            const uint8_t* alpha = img.pixels + size_t(row) * img.stride + 3;
            uint32_t first = 0;
            while (first < img.width && alpha[size_t(first) * 4] == 0) ++first;
            if (first == img.width) continue;
            uint32_t last = img.width - 1;
            while (alpha[size_t(last) * 4] == 0) --last;
            if (!found) {
                min_column = first;
                max_column = last;
                min_row = row;
                found = true;
            } else {
                min_column = std::min(min_column, first);
                max_column = std::max(max_column, last);
            }
            max_row = row;
        }
        if (!found) return false;
    }
    box.column = min_column;
    box.row = min_row;
    box.width = max_column - min_column + 1;
    box.height = max_row - min_row + 1;
    return true;
}

void image::trim() {
    pixel_box box;
    if (!trim_box(*this, box)) return;
    // A box that is the whole record keeps its pixels where they are; the
    // record still ends without name, position or palette, as a cut one does.
    bool whole = box.column == 0 && box.width == width && box.row == 0 && box.height == height &&
                 stride == stride_for(width, bytes_per_pixel) &&
                 uint64_t(stride) * height == size;
    if (whole) {
        name = sys_path();
        x = 0;
        y = 0;
        std::memset(palette, 0, sizeof palette);
        palette_count = 0;
        return;
    }
    // Moved, not copied: the frame and its cut are the only two buffers.
    *this = crop_region(box.column, box.row, box.width, box.height, 0);
}
