#pragma once

// A broken expectation in a fuzz target: said on stderr, then a crash that libFuzzer keeps.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);                    \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
