// dVec and dMat: the library's vectors and matrices, and their helpers.
//
// dVec: a contiguous array of doubles indexed from 0; its length travels
// separately.  dMat: an array of row pointers, row r a contiguous array of
// doubles, element (r, c) = M[r][c].  A row view is a dMat whose rows lie in
// a caller's flat array (row r at element r*ncol).  The lower-triangular
// matrix has row i holding the i+1 entries (i, 0) .. (i, i).
//
// Memory comes from the general allocator.  A failed request, or a negative
// count, throws Error("Memory"); a count of 0 is a valid empty request.
// Ownership is held by the RAII owners at the end of this header, so that
// an error path releases everything; freeDMat / freeDVec are the plain
// releases for code that manages the pointers itself.
#ifndef TAVRIN_FRAME_ARRAYS_H
#define TAVRIN_FRAME_ARRAYS_H

#include <cstddef>

#include "frame/host.h"

namespace tavrin {

typedef double* dVec;
typedef double** dMat;

// n doubles; every element 0.0 when zero is non-zero, otherwise unset.
dVec allocDVec(int n, int zero);
// The same for a count that can pass the int range (nstates * nloci).
dVec allocDVecSized(std::size_t n, int zero);
// nrow rows, each made by allocDVec(ncol, zero).  On a failure part-way the
// rows obtained so far are released before "Memory" is thrown.
dMat allocDMat(int nrow, int ncol, int zero);
// n rows, row i holding i+1 doubles, contents unset.  Never a missing row.
dMat allocLowerTri(int n);
// A row-pointer array of nrow entries, all null (for row views).
dMat allocRowPointers(int nrow);
// Points row r of M at flat + r*ncol (a row view over the caller's array).
void setRowView(dMat M, double* flat, int nrow, int ncol);

void freeDVec(dVec v);
// Releases each non-null row of M, then the pointer array.
void freeDMat(dMat M, int nrow);
// Releases only the pointer array (the rows belong to someone else).
void freeRowPointers(dMat M);

// M[r][c] = src[r + c*nrow]: a column-major host matrix unpacked into rows.
// Columns outermost, so the flat array is read front to back.
void copyVecToMat(const double* src, int nrow, int ncol, dMat M);

// out[j] = sum_{i<n} v[i]*M[i][j], j < m.  Each sum starts at 0.0 and adds
// in increasing i.  out must not overlap v.
void vecTimesMat(const double* v, dMat M, int n, int m, double* out);
// out[i] = sum_{j<m} v[j]*M[i][j], i < n.  Each sum starts at 0.0 and adds
// in increasing j.  out must not overlap v.
void matTimesVec(const double* v, dMat M, int n, int m, double* out);

// Mt[j*n + i] = M[i][j]: the transposed n x m matrix as a flat array.
void transposeMat(dMat M, int n, int m, double* Mt);
// out[i] = sum_{j<m} v[j]*Mt[j*n + i], i < n: matTimesVec on the matrix
// whose transpose is Mt, with the same terms in the same order.
void matTimesVecT(const double* v, const double* Mt, int n, int m, double* out);

// ---------------------------------------------------------------- owners

class OwnedDVec {
 public:
  OwnedDVec() = default;
  OwnedDVec(int n, int zero) : p_(allocDVec(n, zero)) {}
  static OwnedDVec sized(std::size_t n, int zero) {
    OwnedDVec v;
    v.p_ = allocDVecSized(n, zero);
    return v;
  }
  ~OwnedDVec() { freeDVec(p_); }
  OwnedDVec(const OwnedDVec&) = delete;
  OwnedDVec& operator=(const OwnedDVec&) = delete;
  OwnedDVec(OwnedDVec&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  OwnedDVec& operator=(OwnedDVec&& o) noexcept {
    if (this != &o) { freeDVec(p_); p_ = o.p_; o.p_ = nullptr; }
    return *this;
  }
  dVec get() const { return p_; }
  operator dVec() const { return p_; }
  // Releases now (the tear-down order of a call is part of its contract).
  void reset() { freeDVec(p_); p_ = nullptr; }

 private:
  dVec p_ = nullptr;
};

// A dMat that owns its rows (allocDMat) or a lower-triangular matrix.
class OwnedDMat {
 public:
  OwnedDMat() = default;
  OwnedDMat(int nrow, int ncol, int zero)
      : p_(allocDMat(nrow, ncol, zero)), nrow_(nrow) {}
  static OwnedDMat lowerTri(int n) {
    OwnedDMat m;
    m.p_ = allocLowerTri(n);
    m.nrow_ = n;
    return m;
  }
  ~OwnedDMat() { freeDMat(p_, nrow_); }
  OwnedDMat(const OwnedDMat&) = delete;
  OwnedDMat& operator=(const OwnedDMat&) = delete;
  OwnedDMat(OwnedDMat&& o) noexcept : p_(o.p_), nrow_(o.nrow_) { o.p_ = nullptr; o.nrow_ = 0; }
  OwnedDMat& operator=(OwnedDMat&& o) noexcept {
    if (this != &o) {
      freeDMat(p_, nrow_);
      p_ = o.p_; nrow_ = o.nrow_;
      o.p_ = nullptr; o.nrow_ = 0;
    }
    return *this;
  }
  dMat get() const { return p_; }
  operator dMat() const { return p_; }
  void reset() { freeDMat(p_, nrow_); p_ = nullptr; nrow_ = 0; }

 private:
  dMat p_ = nullptr;
  int nrow_ = 0;
};

// A row view: owns only its pointer array.
class RowView {
 public:
  RowView() = default;
  RowView(double* flat, int nrow, int ncol) : p_(allocRowPointers(nrow)) {
    setRowView(p_, flat, nrow, ncol);
  }
  ~RowView() { freeRowPointers(p_); }
  RowView(const RowView&) = delete;
  RowView& operator=(const RowView&) = delete;
  RowView(RowView&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  RowView& operator=(RowView&& o) noexcept {
    if (this != &o) { freeRowPointers(p_); p_ = o.p_; o.p_ = nullptr; }
    return *this;
  }
  dMat get() const { return p_; }
  operator dMat() const { return p_; }
  void reset() { freeRowPointers(p_); p_ = nullptr; }

 private:
  dMat p_ = nullptr;
};

// A byte array from the general allocator (the logOR flags of a fit).
class OwnedBytes {
 public:
  OwnedBytes() = default;
  explicit OwnedBytes(int n);
  ~OwnedBytes();
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  OwnedBytes(OwnedBytes&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  OwnedBytes& operator=(OwnedBytes&& o) noexcept;
  unsigned char* get() const { return p_; }
  operator unsigned char*() const { return p_; }
  void reset();

 private:
  unsigned char* p_ = nullptr;
};

}  // namespace tavrin

#endif
