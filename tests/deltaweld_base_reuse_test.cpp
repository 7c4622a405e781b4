// deltaweld decodes a base once for consecutive lines that lay deltas over
// the same unchanged file, and again whenever the file is another or changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bmp/bmp_writer.h"
#include "common/codec_registry.h"
#include "deltaweld/deltaweld_run.h"
#include "support/bmp_test_files.h"
#include "support/png_test_files.h"
#include "support/decode_counter.h"
#include "support/test_helpers.h"

namespace {

void write_base(const std::string& path, uint8_t value) {
    std::vector<uint8_t> pixels(size_t(4) * 4 * 3, value);  // 4 x 4, rows of 12 bytes
    write_bmp(sys_path::as_given(path), pixels.data(), uint32_t(pixels.size()), 4, 4, 3, 0, nullptr, 0);
}

// One opaque white pixel.
void write_delta(const std::string& path) { write_test_png_rgba(path, 1, 1, {255, 255, 255, 255}); }

// The blue byte of the pixel at column x of the top row of a 4 x 4 24-bit BMP.
uint8_t top_row_blue(const std::string& path, uint32_t x) {
    const bmp_file_view b = view_bmp_file(path);
    return b.valid && b.width == 4 && b.height == 4 ? b.pixel(x, 0)[0] : 0;
}

TEST(DeltaweldBaseReuse, ConsecutiveLinesOverOneBaseDecodeItOnce) {
    scoped_temp_dir dir;
    write_base("base.bmp", 10);
    std::string list;
    for (int i = 0; i < 4; ++i) {
        write_delta("d" + std::to_string(i) + ".png");
        list += "base.bmp,d" + std::to_string(i) + ".png," + std::to_string(i) + ",0\n";
    }
    write_file_text("visual.txt", list);
    decode_counter decodes("bitmap");
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1, decodes.count());
    // Each result holds its own delta only: the kept base stayed clean.
    for (int i = 0; i < 4; ++i)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(int(x) == i ? 255 : 10, top_row_blue("d" + std::to_string(i) + ".bmp", x))
                << "line " << i << ", column " << x;
}

TEST(DeltaweldBaseReuse, AnOutputWrittenOverTheBaseIsDecodedAgain) {
    scoped_temp_dir dir;
    write_base("b.bmp", 10);
    write_delta("b.png");
    write_delta("e.png");
    // Line 1 writes b.bmp, the base of line 2, with a white pixel at column 0;
    // line 3 names another base, line 4 the first again.
    write_base("other.bmp", 20);
    write_file_text("visual.txt",
                    "b.bmp,b.png,0,0\nb.bmp,e.png,1,0\nother.bmp,f.png,0,0\nb,e.png,2,0\n");
    write_delta("f.png");
    decode_counter decodes("bitmap");
    run_result r = run_in_process(run_deltaweld, {"deltaweld", "visual.txt"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(4, decodes.count());
    EXPECT_EQ(255, top_row_blue("e.bmp", 0));  // line 1's output, then line 4's
    EXPECT_EQ(10, top_row_blue("e.bmp", 1));   // line 4 wrote e.bmp over line 2's
    EXPECT_EQ(255, top_row_blue("e.bmp", 2));
}

}  // namespace
