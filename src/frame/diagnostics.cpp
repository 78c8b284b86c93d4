// Fill, print and write utilities.  The formats are part of the interface.
#include "frame/diagnostics.h"

#include <cmath>

namespace tavrin {

void set_vec_to_val(dVec v, int n, double val) {
  for (int i = 0; i < n; i++) v[i] = val;
}

void set_mat_to_val(dMat m, int nrow, int ncol, double val) {
  for (int i = 0; i < nrow; i++)
    for (int j = 0; j < ncol; j++) m[i][j] = val;
}

void print_dvec(dVec v, int n, int ncol, const char* title) {
  console("%s \n", title);
  int count = 0;
  for (int i = 0; i < n; i++) {
    console(" %g ", v[i]);
    count++;
    if (count == ncol && ncol != 0) {
      console("\n");
      count = 0;
    }
  }
  console("\n \n");
}

void print_dmat(dMat m, int nrow, int ncol, const char* title) {
  console("%s \n", title);
  for (int i = 0; i < nrow; i++) {
    for (int j = 0; j < ncol; j++) console(" %g ", m[i][j]);
    console("\n");
  }
  console("\n");
}

void print_sum_abs_vec(dVec v, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += std::fabs(v[i]);
  console("absSum=%g %40.8f\n", sum, sum);
}

void print_sum_abs_mat(dMat m, int nrow, int ncol) {
  double sum = 0.0;
  for (int i = 0; i < nrow; i++)
    for (int j = 0; j < ncol; j++) sum += std::fabs(m[i][j]);
  console("absSum=%g %40.8f\n", sum, sum);
}

void write_vec(std::FILE* f, dVec v, int n, int ncol) {
  if (n < 1) return;
  int count = 0;
  for (int i = 0; i < n - 1; i++) {
    std::fprintf(f, "%20.11g\t", v[i]);
    count++;
    if (count == ncol && ncol != 0) {
      std::fputc('\n', f);
      count = 0;
    }
  }
  std::fprintf(f, "%20.11g\n", v[n - 1]);
}

}  // namespace tavrin
