#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property every input must keep. A broken one prints what broke and aborts, which the fuzzer
// driver reports as a crash and the corpus replay as a failed test.
#define FUZZ_CHECK(condition, what)                                       \
  do {                                                                    \
    if (!(condition)) ::fuzz::fail(__FILE__, __LINE__, #condition, what); \
  } while (false)

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition,
                              std::string_view what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %.*s\n", file, line, condition,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace fuzz
