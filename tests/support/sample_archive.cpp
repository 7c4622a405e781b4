#include "support/sample_archive.h"

#include <algorithm>

#include "support/archive_builder.h"
#include "support/qlz_encoder.h"

namespace {

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes readme_text() {
    std::string t;
    for (int i = 1; i <= 40; ++i)
        t += "Line " + std::to_string(i) + ": packsplit writes every entry of the archive as a file.\n";
    return text_bytes(t);
}

const std::string credits_text = "Sample archive made by the test support of this project.\n";

bytes unity_data() {
    bytes b = text_bytes("UnityRaw");
    for (int i = 0; i < 56; ++i) b.push_back(uint8_t(i * 7));
    return b;
}

// 8 x 4 pixels, red, green, blue, alpha; red grows to the right, green
// downwards, so the orientation of the written BMP is easy to see.
constexpr uint32_t picture_width = 8, picture_height = 4;

bytes picture_rgba() {
    bytes p;
    for (uint32_t y = 0; y < picture_height; ++y)
        for (uint32_t x = 0; x < picture_width; ++x)
            p.insert(p.end(), {uint8_t(x * 32), uint8_t(y * 64), 0x80, 0xFF});
    return p;
}

// The BMP that the writer makes of the picture: blue first, rows in stored
// order (the first stored row is the bottom one).
bytes picture_bmp() {
    bytes pixels = picture_rgba();
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    bytes b = {'B', 'M'};
    append_u32le(b, uint32_t(54 + pixels.size()));
    append_u32le(b, 0);
    append_u32le(b, 54);
    append_u32le(b, 40);
    append_u32le(b, picture_width);
    append_u32le(b, picture_height);
    b.insert(b.end(), {1, 0, 32, 0});
    b.insert(b.end(), 24, 0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// "背景メモ.txt" as the archive stores it (UTF-8), which is also its name on
// disk, and its UTF-8 text.
const std::string japanese_name = "\xE8\x83\x8C\xE6\x99\xAF\xE3\x83\xA1\xE3\x83\xA2.txt";
const std::string japanese_file = japanese_name;
const std::string japanese_text = "\xE5\xA4\x9C\xE3\x81\xAE\xE6\xB5\xB7\xE8\xBE\xBA\n";

}  // namespace

bytes build_sample_archive() {
    bytes readme = readme_text();
    bytes credits = text_bytes(credits_text);
    bytes picture;
    append_u32le(picture, picture_width);
    append_u32le(picture, picture_height);
    picture.insert(picture.end(), 8, 0);
    bytes rgba = picture_rgba();
    picture.insert(picture.end(), rgba.begin(), rgba.end());
    bytes japanese = text_bytes(japanese_text);

    archive_builder a;
    a.toc_prefix(text_bytes("sample TOC header, not interpreted"))
        .entry("readme.txt", qlz_compress_level3(readme.data(), readme.size(), true))
        .entry("credits.txt", qlz_store(credits.data(), credits.size(), false))
        .entry("level0.unity3d", unity_data())
        .entry("portrait.tex", qlz_compress_level3(picture.data(), picture.size(), true))
        .entry(japanese_name, qlz_store(japanese.data(), japanese.size(), true));
    return a.build();
}

std::vector<sample_output> sample_archive_outputs() {
    std::vector<sample_output> outputs = {
        {"readme.txt", readme_text()},
        {"credits.txt", text_bytes(credits_text)},
        {"level0.unity3d", unity_data()},
        {"portrait.tex.bmp", picture_bmp()},
        {japanese_file, text_bytes(japanese_text)},
    };
    std::sort(outputs.begin(), outputs.end(),
              [](const sample_output& a, const sample_output& b) { return a.file < b.file; });
    return outputs;
}
