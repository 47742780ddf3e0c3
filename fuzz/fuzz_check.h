#pragma once
// The fuzz targets' one way to fail: a broken invariant prints what broke and aborts, so that
// libFuzzer keeps the input that shows it.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                        \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);             \
            std::abort();                                                                            \
        }                                                                                            \
    } while (0)
