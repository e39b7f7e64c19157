#pragma once

#include <cstdio>
#include <exception>
#include <utility>

namespace desktop::detail {

inline void report_failure(const char* where, const char* what) {
    std::fprintf(stderr, "desktop layer: %s failed: %s\n", where, what);
}

/// Runs the body of a callback from C code, through which an exception must never unwind: what
/// it throws is reported on standard error and `fallback` takes the body's place.
template <typename T, typename Body>
T guarded(const char* where, T fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        report_failure(where, e.what());
    } catch (...) {
        report_failure(where, "unknown exception");
    }
    return fallback;
}

template <typename Body>
void guarded(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        report_failure(where, e.what());
    } catch (...) {
        report_failure(where, "unknown exception");
    }
}

}  // namespace desktop::detail
