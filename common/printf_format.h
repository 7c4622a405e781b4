// The format attribute of the support library's printf-like functions. On
// MinGW-w64 plain "printf" means the Microsoft runtime's formats; the build
// uses the C99 ones there too (__USE_MINGW_ANSI_STDIO), so %zu and %llu are
// checked as what they are.
#pragma once

#if defined(__MINGW32__)
#define PRINTF_FORMAT(format_index, first_arg) \
    __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define PRINTF_FORMAT(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#endif
