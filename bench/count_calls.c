/* Call counter for the benchmark, preloaded into its R processes.  It
 * stands in front of R's gamma function and non-central chi-square
 * density, counts the calls and forwards them.  Each objective evaluation
 * of the M-step takes two gamma values, so the counts give the number of
 * objective evaluations and of density calls without touching the library.
 * The density is called from worker threads too: each thread counts in a
 * slot of its own (its own cache line), so that counting does not make the
 * threads wait for each other. */
#define _GNU_SOURCE
#include <dlfcn.h>

static double (*real_gammafn)(double);
static double (*real_dnchisq)(double, double, double, int);
#define SLOTS 64
static long n_gamma;
static struct { long n; char pad[56]; } n_dnchisq[SLOTS];
static int next_slot;
static __thread int my_slot = -1;

double Rf_gammafn(double x) {
  if (!real_gammafn) real_gammafn = (double (*)(double))dlsym(RTLD_NEXT, "Rf_gammafn");
  __atomic_add_fetch(&n_gamma, 1, __ATOMIC_RELAXED);
  return real_gammafn(x);
}

double Rf_dnchisq(double x, double df, double ncp, int give_log) {
  double (*f)(double, double, double, int) = __atomic_load_n(&real_dnchisq, __ATOMIC_ACQUIRE);
  if (!f) {
    f = (double (*)(double, double, double, int))dlsym(RTLD_NEXT, "Rf_dnchisq");
    __atomic_store_n(&real_dnchisq, f, __ATOMIC_RELEASE);
  }
  if (my_slot < 0) my_slot = __atomic_fetch_add(&next_slot, 1, __ATOMIC_RELAXED) % SLOTS;
  __atomic_add_fetch(&n_dnchisq[my_slot].n, 1, __ATOMIC_RELAXED);
  return f(x, df, ncp, give_log);
}

/* .C entry: out[0] = gamma calls, out[1] = density calls so far. */
void bench_counts(double* out) {
  out[0] = (double)__atomic_load_n(&n_gamma, __ATOMIC_RELAXED);
  long d = 0;
  for (int i = 0; i < SLOTS; i++) d += __atomic_load_n(&n_dnchisq[i].n, __ATOMIC_RELAXED);
  out[1] = (double)d;
}
