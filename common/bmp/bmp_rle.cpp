#include "common/bmp/bmp_rle.h"

namespace {

class rle_stream {
public:
    rle_stream(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    bool at_end() const { return position_ >= length_; }
    // The next byte; bytes past the end of the data count as 0.
    uint8_t next() {
        uint8_t value = position_ < length_ ? data_[position_] : 0;
        ++position_;
        return value;
    }
    void skip_to_even_offset() {
        if (position_ & 1) ++position_;
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t position_ = 0;
};

class index_canvas {
public:
    index_canvas(uint8_t* target, uint32_t stride, uint32_t width, uint32_t height, bool top_down)
        : target_(target), stride_(stride), width_(width), height_(height), top_down_(top_down) {}

    // True when count pixels fit at the cursor without leaving the row or
    // the picture.
    bool fits(uint64_t count) const { return y_ < height_ && x_ + count <= width_; }
    void put(uint8_t index) {
        uint64_t row = top_down_ ? height_ - 1 - y_ : y_;
        target_[row * stride_ + x_] = index;
        ++x_;
    }
    void end_of_line() {
        x_ = 0;
        ++y_;
    }
    // Moves the cursor; false when it would leave the picture (a cursor at
    // the end of a row, or just below the last row, is still inside).
    bool move(uint32_t dx, uint32_t dy) {
        if (x_ + dx > width_ || y_ + dy > height_) return false;
        x_ += dx;
        y_ += dy;
        return true;
    }

private:
    uint8_t* target_;
    uint64_t stride_;
    uint64_t width_;
    uint64_t height_;
    bool top_down_;
    uint64_t x_ = 0;
    uint64_t y_ = 0;
};

bool refuse_write(const index_canvas& canvas, uint32_t count, std::string& reason) {
    if (canvas.fits(count)) return false;
    reason = canvas.fits(0) ? "RLE run past the end of a row" : "RLE data below the last row";
    return true;
}

}  // namespace

bool decode_bmp_rle(const uint8_t* data, size_t length, bool four_bit, uint8_t* target,
                    uint32_t target_stride, uint32_t width, uint32_t height, bool top_down,
                    std::string& reason) {
    rle_stream stream(data, length);
    index_canvas canvas(target, target_stride, width, height, top_down);
    while (!stream.at_end()) {
        uint8_t count = stream.next();
        uint8_t value = stream.next();
        if (count > 0) {
            // Encoded run: RLE8 repeats one index, RLE4 alternates the two
            // nibbles of the byte, high nibble first.
            if (refuse_write(canvas, count, reason)) return false;
            for (uint32_t i = 0; i < count; ++i) {
                canvas.put(four_bit ? uint8_t((i & 1) ? value & 0x0F : value >> 4) : value);
            }
            continue;
        }
        switch (value) {
        case 0:
            canvas.end_of_line();
            break;
        case 1:
            return true;
        case 2: {
            uint8_t dx = stream.next();
            uint8_t dy = stream.next();
            if (!canvas.move(dx, dy)) {
                reason = "RLE delta past the image";
                return false;
            }
            break;
        }
        default: {
            // Literal run of value pixels, padded to a 16-bit boundary.
            if (refuse_write(canvas, value, reason)) return false;
            uint8_t packed = 0;
            for (uint32_t i = 0; i < value; ++i) {
                if (!four_bit) {
                    canvas.put(stream.next());
                } else {
                    if ((i & 1) == 0) packed = stream.next();
                    canvas.put(uint8_t((i & 1) ? packed & 0x0F : packed >> 4));
                }
            }
            stream.skip_to_even_offset();
            break;
        }
        }
    }
    return true;
}
