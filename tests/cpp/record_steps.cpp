#include "record_steps.h"

#include <cstddef>

#include "frame/threads.h"
#include "optim/optim.h"
#include "recursions/recursions.h"

namespace tavrin {

namespace {

// A table for every locus of the record, filled unless there is none.
EmissionTable record_table(const mystr* m, int min_loci) {
  EmissionTable E(m->nloci >= 1 ? m->nloci : 0, m->nstates, thread_count());
  if (m->nloci >= min_loci) fill_record_emissions(m, E);
  return E;
}

}  // namespace

double get_a1d(mystr* m, dVec out) {
  EmissionTable E(1, m->nstates, 1);
  return get_a1d(m, out, E);
}

void get_akh_ca(mystr* m) {
  const EmissionTable E = record_table(m, 1);
  get_akh_ca(m, E);
}

void get_bkh_cb(mystr* m) {
  const EmissionTable E = record_table(m, 1);
  OwnedDVec trans_t = OwnedDVec::sized(
      static_cast<std::size_t>(m->nstates) * static_cast<std::size_t>(m->nstates), 0);
  get_bkh_cb(m, E, trans_t);
}

void posterior_step(mystr* m) {
  const EmissionTable E = record_table(m, 2);
  posterior_step(m, E);
}

void call_optim(mystr* m) {
  ObjectiveStore st(m->nloci, m->nstates, thread_count(), nullptr);
  call_optim(m, st);
}

}  // namespace tavrin
