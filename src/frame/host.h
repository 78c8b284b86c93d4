// The host interface: everything the library needs from the R interpreter.
//
// Only frame/ talks to R.  The rest of the library reports errors by
// throwing tavrin::Error with the system's exact message, prints through
// console(), and reaches R's math functions through the wrappers below.
// The R build implements this header in host_r.cpp; the C++ unit tests
// link a recording implementation instead (tests/cpp/test_host.cpp).
#ifndef TAVRIN_FRAME_HOST_H
#define TAVRIN_FRAME_HOST_H

#include <cstddef>
#include <exception>
#include <string>

#ifdef __FAST_MATH__
#error "Tavrin must not be built with -ffast-math: results are defined bit for bit"
#endif

namespace tavrin {

// The one exception type of the library.  what() is the message that the
// export hands to Rf_error once every C++ frame is gone.
class Error : public std::exception {
 public:
  explicit Error(const char* msg) : msg_(msg) {}
  explicit Error(std::string msg) : msg_(std::move(msg)) {}
  const char* what() const noexcept override { return msg_.c_str(); }

 private:
  std::string msg_;
};

[[noreturn]] inline void fail(const char* msg) { throw Error(msg); }

// Thrown when R itself wanted to jump (an R error or warning-as-error inside
// a protected R call, or a user interrupt).  The boundary resumes R's jump
// after the C++ frames have unwound.  `token` is R's continuation token.
struct HostUnwind {
  void* token;
};

// Console output through Rprintf.  Main thread only.
void console(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// R's gamma function.  It may raise an R warning, which options(warn = 2)
// turns into an error: main thread only; the jump becomes a HostUnwind.
double gammafn(double x);

// R's non-central chi-square density, Rf_dnchisq(x, df, ncp, give_log).
// Pure numerics: safe on any thread.
double dnchisq(double x, double df, double ncp, int give_log);

// The two densities that Rf_dnchisq composes its largest term from:
// Rf_dpois_raw(x, lambda, give_log) (the Poisson probability without the
// integer check) and Rf_dchisq(x, df, give_log).  Pure numerics: safe on
// any thread.
double dpois_raw(double x, double lambda, int give_log);
double dchisq(double x, double df, int give_log);

// An R warning with this text.  Main thread only: options(warn = 2) turns
// it into an error, which unwinds as HostUnwind.
void warning(const char* msg);

// R_finite.
bool finite(double x);

// R_alloc: memory the host reclaims when the .C call returns.  Main thread.
void* transient_alloc(std::size_t bytes);

// Looks for a user interrupt (and R's time limits) at a safe point.  Main
// thread only; an interrupt unwinds as HostUnwind.
void check_interrupt();

// Loops over loci on the main thread call check_interrupt() whenever the
// locus index is a multiple of kInterruptStride + 1 (every 1024 loci), so
// that a pass over a long genome still stops within a fraction of a second.
// In a parallel loop only chunk 0 looks: it runs on the calling thread
// (threads.h), and an interrupt thrown there is carried like any error of a
// chunk, after the workers have been joined.
constexpr int kInterruptStride = 1023;

inline void interrupt_point(std::size_t chunk, std::size_t locus) {
  if (chunk == 0 && (locus & static_cast<std::size_t>(kInterruptStride)) == 0)
    check_interrupt();
}

}  // namespace tavrin

#endif
