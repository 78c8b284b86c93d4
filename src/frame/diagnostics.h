// Fill, print and write utilities for dVecs and dMats (native callers and
// debugging).  Counts of zero or less mean no iterations.
#ifndef TAVRIN_FRAME_DIAGNOSTICS_H
#define TAVRIN_FRAME_DIAGNOSTICS_H

#include <cstdio>

#include "frame/arrays.h"

namespace tavrin {

void set_vec_to_val(dVec v, int n, double val);
void set_mat_to_val(dMat m, int nrow, int ncol, double val);
void print_dvec(dVec v, int n, int ncol, const char* title);
void print_dmat(dMat m, int nrow, int ncol, const char* title);
void print_sum_abs_vec(dVec v, int n);
void print_sum_abs_mat(dMat m, int nrow, int ncol);
// Writes nothing for n < 1 (the last element would be v[-1]).
void write_vec(std::FILE* f, dVec v, int n, int ncol);

}  // namespace tavrin

#endif
