#include "vector_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

bool plain_from_environment() {
  const char* value = std::getenv("KAVREL_PLAIN_DSP");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::atomic<bool>& forced_plain() {
  static std::atomic<bool> forced{plain_from_environment()};
  return forced;
}

}  // namespace

bool wide_path_available() {
#ifdef KAVREL_HAVE_WIDE_PATH
  // Every processor with AVX2 also has fused multiply-adds; the suppressor's wide loops use both.
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
#else
  return false;
#endif
}

bool use_wide_path() { return wide_path_available() && !forced_plain().load(std::memory_order_relaxed); }

void force_plain_path(bool plain) { forced_plain() = plain; }

namespace {

std::atomic<bool>& forced_wide256() {
  static std::atomic<bool> forced{false};
  return forced;
}

}  // namespace

bool wide512_path_available() {
#ifdef KAVREL_HAVE_WIDE_PATH
  // The processor's support as the run-time library reads it, which also asks
  // whether the system saves the 512-bit registers.
  static const bool available = wide_path_available() && __builtin_cpu_supports("avx512f");
  return available;
#else
  return false;
#endif
}

bool use_wide512_path() {
  return use_wide_path() && wide512_path_available() &&
         !forced_wide256().load(std::memory_order_relaxed);
}

void force_wide256_path(bool narrow) { forced_wide256() = narrow; }
