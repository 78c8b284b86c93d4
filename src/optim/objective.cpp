// The M-step objective: the negated expected emission log-likelihood under
// the posterior state weights, as a function of the six parameters in
// optimiser coordinates, and its central-difference gradient.
//
//   S = sum_i sum_k w(i,k) * ( K - ln(((y_i - mean_k)^2/sigma2 + nu)/2) * (1+nu)/2
//                              - flag_i * (lambda - ln dnchisq(rho*o_i; 1, ncp_k)) )
//   K = -ln(2 pi sigma2)/2 + ln Gamma((1+nu)/2) - ln Gamma(nu/2) + ln(nu/2)*(nu/2)
//
// which is ln t(y) + flag * ln q(o) with the Student-t and scaled
// non-central chi-square densities of the emission model, evaluated in log
// form straight from the trial parameters.  The result is -S.
//
// Every (locus, state) term is evaluated whatever its weight: a zero weight
// still calls the densities, so a non-finite density shows in the sum.
// The terms of a block of loci are computed into a buffer and then added
// to S one by one in (locus, state) order; the terms are independent of
// each other, so a parallel pass can fill the buffer and keep the sum.
#include "optim/objective.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "frame/host.h"
#include "frame/threads.h"
#include "model/emission_table.h"
#include "model/levels.h"
#include "model/mystr.h"

namespace tavrin {

namespace {

const double kGradStep = 0.001;
const double kGradSpan = 0.002;

// The trial quantities of x (trial_consts, model/emission.h, which raises
// the bounds error first), expected levels into mean_work and
// non-centralities into ncp_work.  gammafn: this thread only.  The df map
// multiplies by the width before it divides, where the EM's back-mapping
// (myoptim.cpp) divides first: both orders belong to their routines'
// contracts and are compared bit for bit, so each keeps its own.
TrialConsts trial_point(const double* x, const ObjectiveData& d) {
  const TrialConsts t = trial_consts(x, d.log_logOR_var_min, d.df_min, d.df_max);
  get_logR_mean(d.nstates, d.nclonal, x[0], x[1], x[2], d.tcn, d.tcn_parent,
                d.mean_work);
  get_logOR_mean(d.nstates, d.nclonal, x[1], x[2], d.cnA, d.cnB,
                 d.cnA_parent, d.cnB_parent, d.ncp_work);
  for (int k = 0; k < d.nstates; k++)
    d.ncp_work[k] = d.ncp_work[k] * d.ncp_work[k] * t.rho;
  return t;
}

// The smallest and largest positive finite logOR of the flagged loci,
// once per data set of the store.
void logOR_range(const ObjectiveData& d, ObjectiveStore& st) {
  if (st.y_of == d.logOR) return;
  double lo = 0.0, hi = 0.0;
  for (int i = 0; i < d.nloci; i++) {
    const double y = d.logOR[i];
    if (d.flags[i] == 0 || !(y > 0.0 && y <= DBL_MAX)) continue;
    if (lo == 0.0 || y < lo) lo = y;
    if (y > hi) hi = y;
  }
  st.y_lo = lo;
  st.y_hi = hi;
  st.y_of = d.logOR;
}

// The classes of each observation and the caches' storage, once per data
// set of the store: rows per class where the classes are active, per locus
// otherwise.
void prepare_rows(const ObjectiveData& d, ObjectiveStore& st) {
  const std::size_t uS = static_cast<std::size_t>(d.nstates);
  const int cap = d.nstates < ObjectiveStore::kChiSlots ? d.nstates : ObjectiveStore::kChiSlots;
  if (st.r_classes.of != d.logR) {
    st.r_valid = false;
    st.r_classes.build(d.logR, static_cast<const unsigned char*>(nullptr), d.nloci, st.class_mode);
    if (st.r_classes.active) {
      const std::size_t cells = st.r_classes.value.size() * uS;
      st.r_rows_a = OwnedDVec::sized(cells, 0);
      st.r_rows_b = OwnedDVec::sized(cells, 0);
      st.r_cache = st.r_rows_a.get();
      st.r_fresh = st.r_rows_b.get();
      st.own_r.reset();
    } else {
      st.r_rows_a.reset();
      st.r_rows_b.reset();
      st.r_fresh = nullptr;
      if (st.r_lent == nullptr && st.own_r.get() == nullptr)
        st.own_r = OwnedDVec::sized(static_cast<std::size_t>(d.nloci) * uS, 0);
      st.r_cache = st.r_lent != nullptr ? st.r_lent : st.own_r.get();
    }
  }
  if (st.o_classes.of != d.logOR || st.o_flags_of != d.flags) {
    st.o_flags_of = d.flags;
    st.o_valid = false;
    st.o_classes.build(d.logOR, d.flags, d.nloci, st.class_mode);
    const std::size_t rows =
        st.o_classes.active ? st.o_classes.value.size() : static_cast<std::size_t>(d.nloci);
    st.o_cache.reset();
    st.o_fresh.reset();
    st.o_cache = OwnedDVec::sized(rows * uS, 0);
    if (st.o_classes.active) st.o_fresh = OwnedDVec::sized(rows * uS, 0);
    st.chi = ChiCache();
    st.chi = ChiCache(rows, cap);
  }
}

// The logR pieces of one observation y (a locus's or a class's) into r:
// level l from the cached row rc where r_src[l] says so, else
// ln(((y - mean)^2/sigma2 + nu)*0.5).
inline void logR_pieces(double y, const double* rc, const LevelTable& R, const int* r_src,
                        const TrialConsts& t, double* r) {
  for (int l = 0; l < R.count; l++) {
    if (r_src[l] >= 0) {
      r[l] = rc[r_src[l]];
    } else {
      const double dev = y - R.value[l];
      r[l] = std::log((dev * dev / t.sigma2 + t.nu) * 0.5);
    }
  }
}

// The logOR pieces at x = rho*o into out: from the cached row oc where
// o_src[l] says so, else the kernel's ln dnchisq(x; 1, ncp_l) (the levels
// to compute gathered into need, O.count long, for one call of the kernel).
inline void logOR_pieces(double x, const double* oc, const LevelTable& O, const int* o_src,
                         const NchisqLevels& kernel, ChiMemo& memo, int* need, double* out) {
  int n = 0;
  for (int l = 0; l < O.count; l++) {
    if (o_src[l] >= 0)
      out[l] = oc[o_src[l]];
    else
      need[n++] = l;
  }
  if (n) kernel.log_densities(x, memo, need, n, out);
}

// A trial stops short by throwing this from the ordered sum; the team of
// threads stops, and negQ_value catches it.
struct TrialRejected {};

// Upper bounds on the terms of one locus (the objective's own operations
// with each density replaced by a bound that no value of it exceeds):
// sum_k of the bounds into *bound and of their sizes into *size.
//
// The logR piece r = ln(((y - mean)^2/sigma2 + nu)*0.5) is at least
// ln(nu*0.5), in floating point too (each operation is monotone), so the
// logR part is at most hi_r * w.  The logOR piece is ln of R's dnchisq at
// x = rho*o: the density is a Poisson mixture of central chi-square
// densities with 1, 3, 5, ... degrees of freedom, at most
// max(0.25, 0.40/sqrt(x)); where R takes its central approximation (a
// chi-square density with at least 1 degree of freedom at x*c, c >= 1/2)
// it is at most 0.51 * max(1, sqrt(2/x)).  So 0.6 * max(1, sqrt(2/x))
// bounds it with room for the rounding of R's own computation.  A weight
// that is negative or NaN, or an x that is not positive, gives no bound.
inline void locus_bound(const double* w, int S, bool flagged, double logOR, double hi_r,
                        const TrialConsts& t, double* bound, double* size) {
  const double o_hi = flagged ? log_dnchisq_bound(t.rho * logOR) : 0.0;
  double b = 0.0, a = 0.0;
  for (int k = 0; k < S; k++) {
    if (!(w[k] >= 0.0)) {
      *bound = HUGE_VAL;
      *size = HUGE_VAL;
      return;
    }
    double T = hi_r * w[k];
    if (flagged) T = T - w[k] * (t.lambda - o_hi);
    b += T;
    a += std::fabs(T);
  }
  *bound = b;
  *size = a;
}

}  // namespace

double log_dnchisq_bound(double x) {
  return x > 0.0 ? std::log(0.6 * std::max(1.0, std::sqrt(2.0 / x))) + 1e-9 : HUGE_VAL;
}

// One evaluation on the store.  The pieces of every (locus, level) come
// from the cache or are computed, in parallel over pieces of loci; each
// term is then formed as
//   T = (K - r * nu1_half) * w,  and where the logOR is present
//   T = T - w * (lambda - o),
// with r = ln(((y - mean)^2/sigma2 + nu)*0.5) and o = ln dnchisq(rho*o; 1,
// ncp) (the kernel's, with R's bits), the same operations as a term
// computed on its own; the calling
// thread adds the pieces' terms to S one by one in (locus, state) order
// while the workers compute the pieces that follow (ordered_pieces).  With
// keep, the pieces go to the caches.
double negQ_value(const double* x, const ObjectiveData& d, ObjectiveStore& st,
                  bool keep, double reject_above, bool* cut) {
  if (cut != nullptr) *cut = false;
  const TrialConsts t = trial_point(x, d);
  const int S = d.nstates;
  if (d.nloci <= 0 || S <= 0) return -0.0;
  const std::size_t uS = static_cast<std::size_t>(S);
  prepare_rows(d, st);

  LevelTable R{0, st.new_r.data(), st.r_of.data()};
  LevelTable O{0, st.new_o.data(), st.o_of.data()};
  R.build(d.mean_work, S);
  O.build(d.ncp_work, S);
  const LevelTable cachedR{st.r_count, st.r_levels.data(), nullptr};
  const LevelTable cachedO{st.o_count, st.o_levels.data(), nullptr};
  const bool r_reuse = st.r_valid && same_bits(st.r_sigma2, t.sigma2) && same_bits(st.r_nu, t.nu);
  const bool o_reuse = st.o_valid && same_bits(st.o_rho, t.rho);
  for (int l = 0; l < R.count; l++) st.r_src[l] = r_reuse ? cachedR.find(R.value[l]) : -1;
  for (int l = 0; l < O.count; l++) st.o_src[l] = o_reuse ? cachedO.find(O.value[l]) : -1;
  const int* r_src = st.r_src.data();
  const int* o_src = st.o_src.data();
  // The kernel's levels: those not taken from the cache.
  bool any_density = false;
  for (int l = 0; l < O.count; l++) {
    st.o_need[l] = o_src[l] < 0 ? 1 : 0;
    any_density = any_density || o_src[l] < 0;
  }
  if (any_density) {
    logOR_range(d, st);
    const bool positive = t.rho > 0.0 && t.rho <= DBL_MAX;
    st.nchisq.prepare(O.value, O.count, st.o_need.data(), positive ? t.rho * st.y_lo : 0.0,
                      positive ? t.rho * st.y_hi : 0.0);
  }
  const NchisqLevels& kernel = st.nchisq;
  // While a keeping evaluation rewrites the caches they describe nothing.
  if (keep) st.invalidate();

  double* r_cache = st.r_cache;
  double* o_cache = st.o_cache.get();
  // Per class, every piece of the evaluation first, into the fresh rows.
  const bool r_cls = st.r_classes.active;
  const bool o_cls = st.o_classes.active;
  const int* r_class = r_cls ? st.r_classes.of_locus.data() : nullptr;
  const int* o_class = o_cls ? st.o_classes.of_locus.data() : nullptr;
  double* r_fresh = st.r_fresh;
  double* o_fresh = st.o_fresh.get();
  // What a class's row costs: its densities, or copies of cached ones.
  std::size_t r_cost = 0, o_cost = 0;
  for (int l = 0; l < R.count; l++) r_cost += r_src[l] < 0 ? kLogCost : 1;
  for (int l = 0; l < O.count; l++) o_cost += o_src[l] < 0 ? kSeriesCost : 1;
  if (r_cls) {
    const double* value = st.r_classes.value.data();
    parallel_for(st.threads, st.r_classes.value.size(), row_share(S, r_cost),
                 [&](std::size_t b, std::size_t e) {
      for (std::size_t c = b; c < e; c++)
        logR_pieces(value[c], r_cache + c * uS, R, r_src, t, r_fresh + c * uS);
    });
  }
  if (o_cls) {
    const double* value = st.o_classes.value.data();
    parallel_for(st.threads, st.o_classes.value.size(), row_share(S, o_cost),
                 [&](std::size_t b, std::size_t e) {
      std::vector<int> need(static_cast<std::size_t>(O.count));
      for (std::size_t c = b; c < e; c++) {
        ChiMemo memo = st.chi.row(c);
        logOR_pieces(t.rho * value[c], o_cache + c * uS, O, o_src, kernel, memo, need.data(),
                     o_fresh + c * uS);
      }
    });
  }
  double* terms = st.terms.data();
  double* rows = st.rows.data();
  const int* r_of = R.of_state;
  const int* o_of = O.of_state;

  double sum = 0.0;
  const std::size_t N = static_cast<std::size_t>(d.nloci);
  const std::size_t piece_cells = st.piece_loci * uS;
  // A trial's bounds per piece of loci, summed from the last piece: the
  // sum so far plus rest_bound[p] bounds the sum after pieces 0 .. p-1 up
  // to the rounding of the additions, which the margin covers (the
  // recursive sum's error is at most m*u times the sizes, for m terms).
  const std::size_t pieces = (N - 1) / st.piece_loci + 1;
  double margin_rate = 0.0;
  if (cut != nullptr) {
    st.rest_bound.assign(pieces + 1, 0.0);
    st.rest_size.assign(pieces + 1, 0.0);
    double* rb = st.rest_bound.data();
    double* rs = st.rest_size.data();
    const double hi_r = t.K - std::log((0.0 + t.nu) * 0.5) * t.nu1_half;
    const std::size_t piece_share = locus_share(S) / st.piece_loci + 1;
    parallel_for(st.threads, pieces, piece_share, [&](std::size_t pb, std::size_t pe) {
      for (std::size_t p = pb; p < pe; p++) {
        const std::size_t e = std::min(N, (p + 1) * st.piece_loci);
        double b = 0.0, a = 0.0;
        for (std::size_t i = p * st.piece_loci; i < e; i++) {
          double lb, la;
          locus_bound(d.weights + i * uS, S, d.flags[i] != 0, d.logOR[i], hi_r, t, &lb, &la);
          b += lb;
          a += la;
        }
        rb[p] = b;
        rs[p] = a;
      }
    });
    for (std::size_t p = pieces; p-- > 0;) {
      rb[p] += rb[p + 1];
      rs[p] += rs[p + 1];
    }
    margin_rate = 8.0 * static_cast<double>(N) * static_cast<double>(S) * DBL_EPSILON + 1e-12;
  }
  // One evaluation over many loci takes seconds: look for an interrupt
  // now and after every few thousand loci, on this (the calling) thread.
  check_interrupt();
  // With one worker every piece is made and then taken on this thread, in
  // order: there each locus's terms join the sum as soon as they are
  // formed (the same additions in the same order), so that the sum's chain
  // of additions runs beside the forming of the next terms.
  const bool fused = chunk_count(st.threads, N, locus_share(S)) <= 1;
  try {
  ordered_pieces(st.threads, N, locus_share(S), st.piece_loci,
                 [&](std::size_t chunk, std::size_t b, std::size_t e, std::size_t slot) {
    double* r_row = rows + chunk * 2 * uS;
    double* o_row = r_row + uS;
    double* out = terms + slot * piece_cells;
    std::vector<int> need(o_cls ? 0 : static_cast<std::size_t>(O.count));
    // held here, where the stores to out cannot be taken to change them
    const double K = t.K, nu1_half = t.nu1_half, lambda = t.lambda;
    for (std::size_t i = b; i < e; i++, out += uS) {
      const double* r = r_row;
      if (r_cls) {
        r = r_fresh + static_cast<std::size_t>(r_class[i]) * uS;
      } else {
        logR_pieces(d.logR[i], r_cache + i * uS, R, r_src, t, r_row);
      }
      const bool flagged = d.flags[i] != 0;
      const double* o = o_row;
      if (flagged) {
        if (o_cls) {
          o = o_fresh + static_cast<std::size_t>(o_class[i]) * uS;
        } else {
          ChiMemo memo = st.chi.row(i);
          logOR_pieces(t.rho * d.logOR[i], o_cache + i * uS, O, o_src, kernel, memo,
                       need.data(), o_row);
        }
      }
      const double* w = d.weights + i * uS;
      if (flagged) {
        for (int k = 0; k < S; k++) {
          double T = (K - r[r_of[k]] * nu1_half) * w[k];
          T = T - w[k] * (lambda - o[o_of[k]]);
          out[k] = T;
        }
      } else {
        for (int k = 0; k < S; k++) out[k] = (K - r[r_of[k]] * nu1_half) * w[k];
      }
      if (fused) {
        double acc = sum;  // in a register: the stores to out could alias sum
        for (int k = 0; k < S; k++) acc = acc + out[k];
        sum = acc;
      }
      if (keep) {
        if (!r_cls) {
          double* rw = r_cache + i * uS;
          for (int l = 0; l < R.count; l++) rw[l] = r[l];
        }
        if (flagged && !o_cls) {
          double* ow = o_cache + i * uS;
          for (int l = 0; l < O.count; l++) ow[l] = o[l];
        }
      }
    }
  },
                 [&](std::size_t b, std::size_t e, std::size_t slot) {
    if (!fused) {
      const double* in = terms + slot * piece_cells;
      const std::size_t count = (e - b) * uS;
      for (std::size_t p = 0; p < count; p++) sum = sum + in[p];
    }
    if (cut != nullptr && e < N) {
      // A sum that is not finite stays so; a sum that the rest cannot
      // bring up to -reject_above leaves the value above it.
      const std::size_t next = e / st.piece_loci;
      const double rest = st.rest_bound[next];
      const double margin =
          margin_rate * (std::fabs(sum) + st.rest_size[next] + std::fabs(reject_above)) + 1e-6;
      if (!(sum - sum == 0.0) || sum + rest + margin < -reject_above) throw TrialRejected();
    }
  },
                 4096, [] { check_interrupt(); });
  } catch (const TrialRejected&) {
    *cut = true;
    return HUGE_VAL;
  }

  if (keep) {
    // Per class, the fresh rows become the caches.
    if (r_cls) std::swap(st.r_cache, st.r_fresh);
    if (o_cls) std::swap(st.o_cache, st.o_fresh);
    for (int l = 0; l < R.count; l++) st.r_levels[l] = R.value[l];
    for (int l = 0; l < O.count; l++) st.o_levels[l] = O.value[l];
    st.r_count = R.count;
    st.o_count = O.count;
    st.r_sigma2 = t.sigma2;
    st.r_nu = t.nu;
    st.o_rho = t.rho;
    st.r_valid = st.o_valid = true;
  }
  return -sum;
}

// Central differences in the first n entries of x, restoring each entry.
// The evaluations take from the store what the minimiser's last
// evaluation (at this x) left there, and leave the store as it was.
void negQ_gradient(double* x, int n, const ObjectiveData& d, ObjectiveStore& st,
                   double* grad) {
  for (int j = 0; j < n; j++) {
    check_interrupt();
    const double v = x[j];
    x[j] = v + kGradStep;
    const double f_plus = negQ_value(x, d, st, false);
    x[j] = v - kGradStep;
    const double f_minus = negQ_value(x, d, st, false);
    x[j] = v;
    grad[j] = (f_plus - f_minus) / kGradSpan;
  }
}

ObjectiveStore::ObjectiveStore(int nloci_, int nstates_, int threads_,
                               double* r_store)
    : nloci(nloci_ > 0 ? nloci_ : 0), nstates(nstates_ > 0 ? nstates_ : 0),
      threads(threads_ < 1 ? 1 : threads_) {
  // Terms travel from the workers to the ordered sum in pieces of loci:
  // small pieces in parallel (a few dozen microseconds of work each, so
  // that the sum follows close behind), one larger block in serial.
  const std::size_t share = locus_share(nstates);
  const std::size_t workers = chunk_count(threads, static_cast<std::size_t>(nloci), share);
  if (workers <= 1) {
    piece_loci = 64;
  } else {
    piece_loci = static_cast<std::size_t>(nloci) / (workers * 8);
    if (piece_loci > 64) piece_loci = 64;
  }
  if (piece_loci > static_cast<std::size_t>(nloci)) piece_loci = static_cast<std::size_t>(nloci);
  if (piece_loci < 1) piece_loci = 1;
  const std::size_t slots = ordered_slots(threads, static_cast<std::size_t>(nloci), share);
  // The caches are sized by the first evaluation, which sees the data.
  r_lent = r_store;
  const std::size_t S = static_cast<std::size_t>(nstates);
  r_levels.resize(S);
  o_levels.resize(S);
  new_r.resize(S);
  new_o.resize(S);
  r_of.resize(S);
  o_of.resize(S);
  r_src.resize(S);
  o_src.resize(S);
  o_need.resize(S);
  terms.resize(slots * piece_loci * S);
  rows.resize(2 * S * static_cast<std::size_t>(threads));
}

}  // namespace tavrin
