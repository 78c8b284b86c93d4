// dVec / dMat helpers.  See arrays.h for the contracts.
#include "frame/arrays.h"

#include <cstdint>
#include <cstdlib>

namespace tavrin {

namespace {

// A request of n elements of `size` bytes.  The count is widened before the
// multiplication; a negative count fails like an exhausted allocator, and an
// empty request still returns a distinct non-null block.
void* request(long long n, std::size_t size) {
  if (n < 0) fail("Memory");
  std::uint64_t bytes = static_cast<std::uint64_t>(n) * size;
  if (n != 0 && bytes / size != static_cast<std::uint64_t>(n)) fail("Memory");
  if (bytes > SIZE_MAX) fail("Memory");
  void* p = std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
  if (p == nullptr) fail("Memory");
  return p;
}

}  // namespace

dVec allocDVec(int n, int zero) {
  dVec v = static_cast<dVec>(request(n, sizeof(double)));
  if (zero) {
    for (int i = 0; i < n; i++) v[i] = 0.0;
  }
  return v;
}

dVec allocDVecSized(std::size_t n, int zero) {
  if (n > static_cast<std::size_t>(SIZE_MAX / sizeof(double))) fail("Memory");
  dVec v = static_cast<dVec>(std::malloc(n == 0 ? 1 : n * sizeof(double)));
  if (v == nullptr) fail("Memory");
  if (zero) {
    for (std::size_t i = 0; i < n; i++) v[i] = 0.0;
  }
  return v;
}

dMat allocRowPointers(int nrow) {
  dMat M = static_cast<dMat>(request(nrow, sizeof(double*)));
  for (int r = 0; r < nrow; r++) M[r] = nullptr;
  return M;
}

dMat allocDMat(int nrow, int ncol, int zero) {
  dMat M = allocRowPointers(nrow);
  try {
    for (int r = 0; r < nrow; r++) M[r] = allocDVec(ncol, zero);
  } catch (...) {
    freeDMat(M, nrow);
    throw;
  }
  return M;
}

dMat allocLowerTri(int n) {
  dMat M = allocRowPointers(n);
  try {
    for (int i = 0; i < n; i++) M[i] = allocDVec(i + 1, 0);
  } catch (...) {
    freeDMat(M, n);
    throw;
  }
  return M;
}

void setRowView(dMat M, double* flat, int nrow, int ncol) {
  for (int r = 0; r < nrow; r++)
    M[r] = flat + static_cast<std::size_t>(r) * static_cast<std::size_t>(ncol);
}

void freeDVec(dVec v) { std::free(v); }

void freeDMat(dMat M, int nrow) {
  if (M == nullptr) return;
  for (int r = 0; r < nrow; r++) {
    if (M[r] != nullptr) std::free(M[r]);
  }
  std::free(M);
}

void freeRowPointers(dMat M) { std::free(M); }

void copyVecToMat(const double* src, int nrow, int ncol, dMat M) {
  const std::size_t nr = nrow > 0 ? static_cast<std::size_t>(nrow) : 0;
  for (int c = 0; c < ncol; c++) {
    const double* col = src + static_cast<std::size_t>(c) * nr;
    for (int r = 0; r < nrow; r++) M[r][c] = col[r];
  }
}

// The loops run with the output index innermost, so that a row of M is
// read contiguously and the independent sums advance side by side (they
// vectorise); each sum still starts at 0.0 and adds its terms in
// increasing i.
void vecTimesMat(const double* v, dMat M, int n, int m, double* out) {
  double* __restrict o = out;
  for (int j = 0; j < m; j++) o[j] = 0.0;
  for (int i = 0; i < n; i++) {
    const double vi = v[i];
    const double* __restrict row = M[i];
    for (int j = 0; j < m; j++) o[j] += vi * row[j];
  }
}

void matTimesVec(const double* v, dMat M, int n, int m, double* out) {
  for (int i = 0; i < n; i++) {
    const double* row = M[i];
    double sum = 0.0;
    for (int j = 0; j < m; j++) sum += v[j] * row[j];
    out[i] = sum;
  }
}

void transposeMat(dMat M, int n, int m, double* Mt) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++)
      Mt[static_cast<std::size_t>(j) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)] = M[i][j];
}

// matTimesVec read through the transposed copy: column j of M is row j of
// Mt, so the sums advance side by side over i, each adding in increasing j.
void matTimesVecT(const double* v, const double* Mt, int n, int m, double* out) {
  double* __restrict o = out;
  const std::size_t un = static_cast<std::size_t>(n);
  for (int i = 0; i < n; i++) o[i] = 0.0;
  for (int j = 0; j < m; j++) {
    const double vj = v[j];
    const double* __restrict col = Mt + static_cast<std::size_t>(j) * un;
    for (int i = 0; i < n; i++) o[i] += vj * col[i];
  }
}

OwnedBytes::OwnedBytes(int n)
    : p_(static_cast<unsigned char*>(request(n, 1))) {}
OwnedBytes::~OwnedBytes() { std::free(p_); }
OwnedBytes& OwnedBytes::operator=(OwnedBytes&& o) noexcept {
  if (this != &o) { std::free(p_); p_ = o.p_; o.p_ = nullptr; }
  return *this;
}
void OwnedBytes::reset() { std::free(p_); p_ = nullptr; }

}  // namespace tavrin
