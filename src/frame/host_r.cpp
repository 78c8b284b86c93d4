// The host interface implemented on R's programming interface, and the
// boundary that turns C++ unwinding into R errors.
//
// R calls that can longjmp (gammafn's warnings under options(warn = 2),
// R_alloc's out-of-memory error, user interrupts and time limits) run
// inside R_UnwindProtect: when R jumps, control comes back here, the jump
// is carried up as a C++ exception (HostUnwind) so that every destructor
// runs, and run_export_impl resumes R's jump with R_ContinueUnwind once no
// C++ frame is left.  The interrupt therefore stays an interrupt and a time
// limit keeps its own message.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Print.h>
#include <R_ext/Utils.h>

// R's nmath entry points, declared here rather than through Rmath.h so that
// its unprefixed macro names stay out of the library.
extern "C" double Rf_gammafn(double);
extern "C" double Rf_dnchisq(double, double, double, int);
extern "C" double Rf_dpois_raw(double, double, int);
extern "C" double Rf_dchisq(double, double, int);

#include "frame/boundary.h"
#include "frame/host.h"
#include "frame/threads.h"

namespace tavrin {

namespace {

struct JumpTarget {
  std::jmp_buf buf;
};

void resume_here(void* target, Rboolean jump) {
  if (jump) std::longjmp(static_cast<JumpTarget*>(target)->buf, 1);
}

// Runs fn(data) under R_UnwindProtect; an R jump out of it becomes a
// HostUnwind carrying the continuation token.  No C++ object with a
// destructor may live in this frame between setjmp and the return.
void protected_call(SEXP (*fn)(void*), void* data) {
  SEXP token = R_MakeUnwindCont();
  R_PreserveObject(token);
  JumpTarget target;
  if (setjmp(target.buf)) {
    throw HostUnwind{static_cast<void*>(token)};
  }
  R_UnwindProtect(fn, data, resume_here, &target, token);
  R_ReleaseObject(token);
}

struct GammaCall {
  double x;
  double value;
};

SEXP gamma_body(void* data) {
  GammaCall* g = static_cast<GammaCall*>(data);
  g->value = Rf_gammafn(g->x);
  return R_NilValue;
}

struct AllocCall {
  std::size_t bytes;
  void* p;
};

SEXP alloc_body(void* data) {
  AllocCall* a = static_cast<AllocCall*>(data);
  a->p = R_alloc(a->bytes, 1);
  return R_NilValue;
}

SEXP warning_body(void* data) {
  Rf_warning("%s", static_cast<const char*>(data));
  return R_NilValue;
}

SEXP interrupt_body(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

}  // namespace

void console(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Rvprintf(fmt, ap);
  va_end(ap);
}

double gammafn(double x) {
  GammaCall g{x, 0.0};
  protected_call(gamma_body, &g);
  return g.value;
}

double dnchisq(double x, double df, double ncp, int give_log) {
  return Rf_dnchisq(x, df, ncp, give_log);
}

double dpois_raw(double x, double lambda, int give_log) {
  return Rf_dpois_raw(x, lambda, give_log);
}

double dchisq(double x, double df, int give_log) { return Rf_dchisq(x, df, give_log); }

bool finite(double x) { return R_finite(x) != 0; }

void warning(const char* msg) {
  protected_call(warning_body, const_cast<char*>(msg));
}

void* transient_alloc(std::size_t bytes) {
  AllocCall a{bytes == 0 ? 1 : bytes, nullptr};
  protected_call(alloc_body, &a);
  if (a.p == nullptr) fail("Memory");
  return a.p;
}

void check_interrupt() { protected_call(interrupt_body, nullptr); }

void run_export_impl(export_body body, void* context) {
  // Plain storage only: nothing here has a destructor that R's longjmp
  // could skip.
  char message[1024];
  int outcome = 0;  // 0 done, 1 error message, 2 resume R's jump
  void* token = nullptr;
  message[0] = '\0';
  try {
    // The call's workers: joined when the body returns or unwinds, before
    // any R error is raised.
    CallPool pool;
    body(context);
  } catch (const Error& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
    outcome = 1;
  } catch (const std::bad_alloc&) {
    std::snprintf(message, sizeof message, "%s", "Memory");
    outcome = 1;
  } catch (const HostUnwind& u) {
    token = u.token;
    outcome = 2;
  } catch (const std::exception& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
    outcome = 1;
  } catch (...) {
    std::snprintf(message, sizeof message, "%s", "unexpected C++ exception");
    outcome = 1;
  }
  if (outcome == 1) Rf_error("%s", message);
  if (outcome == 2) {
    SEXP cont = static_cast<SEXP>(token);
    PROTECT(cont);
    R_ReleaseObject(cont);
    R_ContinueUnwind(cont);
  }
}

}  // namespace tavrin
