// Set-up of the EM state record's buffers.
#include "model/mystr.h"

#include <cstddef>

namespace tavrin {

void mystr_alloc(mystr* m, mystr_buffers& buf, double* clonal_trans_rows,
                 double* trans_rows) {
  const int S = m->nstates, N = m->nloci, nclonal = m->nclonal;
  const std::size_t cells = static_cast<std::size_t>(S) * static_cast<std::size_t>(N);
  buf.clonal_trans = RowView(clonal_trans_rows, nclonal, nclonal);
  buf.trans = RowView(trans_rows, S, S);
  buf.a1d = OwnedDVec(S, 0);
  buf.ncp = OwnedDVec(S, 0);
  buf.akh = OwnedDVec::sized(cells, 0);
  buf.ca = OwnedDVec(N, 0);
  buf.log_ca = OwnedDVec(N, 0);
  buf.cb = OwnedDVec(N, 0);
  buf.pzzks2 = OwnedDMat(S, S, 1);
  buf.work1 = OwnedDVec(S, 0);
  buf.work2 = OwnedDVec(S, 0);
  buf.work3 = OwnedDVec(S, 0);
  buf.revcum_log_ca = OwnedDVec(N, 0);
  buf.revcum_log_cb = OwnedDVec(N, 0);
  buf.pair_scale = OwnedDVec(N, 0);
  buf.logOR_flag = OwnedBytes(N);
  buf.parm_old = OwnedDVec(6, 0);

  m->clonal_trans = buf.clonal_trans;
  m->trans = buf.trans;
  m->a1d = buf.a1d;
  m->ncp = buf.ncp;
  m->akh = buf.akh;
  m->ca = buf.ca;
  m->log_ca = buf.log_ca;
  m->cb = buf.cb;
  m->pzzks2 = buf.pzzks2;
  m->work1 = buf.work1;
  m->work2 = buf.work2;
  m->work3 = buf.work3;
  m->revcum_log_ca = buf.revcum_log_ca;
  m->revcum_log_cb = buf.revcum_log_cb;
  m->pair_scale = buf.pair_scale;
  m->logOR_flag = buf.logOR_flag;
  m->parm_old = buf.parm_old;
}

}  // namespace tavrin
