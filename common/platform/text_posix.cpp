// POSIX implementation of the platform layer: character-set conversion.
#include "common/platform/platform.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// One converter per thread and direction; iconv keeps state in its handle.
class converter {
public:
    converter(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
    ~converter() {
        if (handle_ != iconv_t(-1)) ::iconv_close(handle_);
    }
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;

    // The whole text converted, or false at the first byte sequence that is
    // invalid in the source or has no code in the target.
    bool convert(const std::string& in, std::string& out) {
        if (handle_ == iconv_t(-1)) return false;
        ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        out.assign(in.size() * 4 + 8, '\0');  // UTF-8 takes at most 3 bytes per CP932 byte
        char* in_ptr = const_cast<char*>(in.data());
        size_t in_left = in.size();
        char* out_ptr = &out[0];
        size_t out_left = out.size();
        size_t r = ::iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left);
        if (r == size_t(-1) || in_left != 0 || r != 0) {
            // r > 0 counts irreversible conversions: substitutions, not codes.
            out.clear();
            return false;
        }
        out.resize(out.size() - out_left);
        return true;
    }

private:
    iconv_t handle_;
};

bool is_ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

bool cp932_to_utf8(const std::string& cp932, std::string& utf8) {
    if (is_ascii(cp932)) {
        utf8 = cp932;
        return true;
    }
    thread_local converter to_utf8("UTF-8", "CP932");
    return to_utf8.convert(cp932, utf8);
}

bool utf8_to_cp932(const std::string& utf8, std::string& cp932) {
    if (is_ascii(utf8)) {
        cp932 = utf8;
        return true;
    }
    thread_local converter to_cp932("CP932", "UTF-8");
    return to_cp932.convert(utf8, cp932);
}


bool code_point_to_cp932(uint32_t code_point, std::string& out) {
    // One handle for the process, used by one thread at a time.
    static std::mutex converter_lock;
    std::lock_guard<std::mutex> held(converter_lock);
    static iconv_t converter = ::iconv_open("CP932", "UTF-32LE");
    if (converter == iconv_t(-1)) return false;
    if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return false;
    char in_bytes[4] = {char(code_point & 0xFF), char((code_point >> 8) & 0xFF),
                        char((code_point >> 16) & 0xFF), char(code_point >> 24)};
    char out_bytes[8];
    char* in_ptr = in_bytes;
    char* out_ptr = out_bytes;
    size_t in_left = 4, out_left = sizeof out_bytes;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    size_t r = ::iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    if (r == size_t(-1) || in_left != 0) {
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        return false;
    }
    out.assign(out_bytes, size_t(out_ptr - out_bytes));
    return true;
}

}  // namespace platform
