#include "test_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "frame/boundary.h"
#include "frame/host.h"

extern "C" double Rf_gammafn(double);
extern "C" double Rf_dnchisq(double, double, double, int);
extern "C" double Rf_dpois_raw(double, double, int);
extern "C" double Rf_dchisq(double, double, int);

namespace {
std::string console_buffer;
std::string warning_buffer;
std::vector<void*> transient;
}  // namespace

namespace test_host {

int interrupt_calls = 0;
int interrupt_after = -1;

std::string take_console() {
  std::string out;
  out.swap(console_buffer);
  return out;
}

std::string take_warnings() {
  std::string out;
  out.swap(warning_buffer);
  return out;
}

void release_transient() {
  for (void* p : transient) std::free(p);
  transient.clear();
}

}  // namespace test_host

namespace tavrin {

void console(const char* fmt, ...) {
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    console_buffer.append(small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  console_buffer.append(big.data(), static_cast<size_t>(n));
}

double gammafn(double x) { return Rf_gammafn(x); }

double dnchisq(double x, double df, double ncp, int give_log) {
  return Rf_dnchisq(x, df, ncp, give_log);
}

double dpois_raw(double x, double lambda, int give_log) {
  return Rf_dpois_raw(x, lambda, give_log);
}

double dchisq(double x, double df, int give_log) { return Rf_dchisq(x, df, give_log); }

bool finite(double x) { return std::isfinite(x); }

void warning(const char* msg) {
  warning_buffer += msg;
  warning_buffer += '\n';
}

void* transient_alloc(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) fail("Memory");
  transient.push_back(p);
  return p;
}

void check_interrupt() {
  int call = test_host::interrupt_calls++;
  if (test_host::interrupt_after >= 0 && call == test_host::interrupt_after)
    throw Error("interrupted");
}

// In the unit tests an export's error stays a C++ exception.
void run_export_impl(export_body body, void* context) { body(context); }

}  // namespace tavrin
