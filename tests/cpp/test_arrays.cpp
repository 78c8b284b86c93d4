#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/arrays.h"
#include "frame/diagnostics.h"
#include "test_host.h"

using namespace tavrin;

TEST(Arrays, AllocDVecZeroFillsAndAcceptsEmpty) {
  OwnedDVec v(3, 1);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
  OwnedDVec empty(0, 1);
  EXPECT_NE(empty.get(), nullptr);
}

TEST(Arrays, NegativeCountIsMemoryError) {
  try {
    allocDVec(-1, 0);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Memory");
  }
  EXPECT_THROW(allocDMat(2, -3, 0), Error);
  EXPECT_THROW(allocLowerTri(-2), Error);
}

TEST(Arrays, CopyVecToMatIsColumnMajor) {
  const double src[] = {1, 2, 3, 4, 5, 6};
  OwnedDMat M(2, 3, 0);
  copyVecToMat(src, 2, 3, M);
  EXPECT_EQ(M[0][0], 1); EXPECT_EQ(M[0][1], 3); EXPECT_EQ(M[0][2], 5);
  EXPECT_EQ(M[1][0], 2); EXPECT_EQ(M[1][1], 4); EXPECT_EQ(M[1][2], 6);
}

TEST(Arrays, Products) {
  const double v[] = {1, 2};
  OwnedDMat M(2, 2, 0);
  M[0][0] = 1; M[0][1] = 2; M[1][0] = 3; M[1][1] = 4;
  double out[2] = {-1, -1};
  vecTimesMat(v, M, 2, 2, out);
  EXPECT_EQ(out[0], 7); EXPECT_EQ(out[1], 10);
  matTimesVec(v, M, 2, 2, out);
  EXPECT_EQ(out[0], 5); EXPECT_EQ(out[1], 11);
  // Empty inner counts give zero sums, one per output.
  double z[3] = {9, 9, 9};
  vecTimesMat(v, M, 0, 3, z);
  EXPECT_EQ(z[0], 0.0); EXPECT_EQ(z[2], 0.0);
  double w[2] = {9, 9};
  matTimesVec(v, M, 2, 0, w);
  EXPECT_EQ(w[0], 0.0); EXPECT_EQ(w[1], 0.0);
}

TEST(Arrays, FreeDMatSkipsNullRowsAndLowerTriShape) {
  dMat M = allocDMat(3, 2, 1);
  std::free(M[1]);
  M[1] = nullptr;
  freeDMat(M, 3);  // must not touch the null row
  OwnedDMat L = OwnedDMat::lowerTri(4);
  for (int i = 0; i < 4; i++) ASSERT_NE(L[i], nullptr);
  L[3][3] = 1.0;  // row i holds i+1 entries
}

TEST(Arrays, RowViewWritesThrough) {
  double flat[6] = {0, 1, 2, 3, 4, 5};
  RowView V(flat, 2, 3);
  EXPECT_EQ(V[1][0], 3);
  V[1][2] = 42;
  EXPECT_EQ(flat[5], 42);
}

TEST(Diagnostics, PrintFormats) {
  test_host::take_console();
  double v7[] = {1, 2, 3, 4, 5, 6, 7};
  print_dvec(v7, 7, 3, "t");
  EXPECT_EQ(test_host::take_console(),
            "t \n 1  2  3 \n 4  5  6 \n 7 \n \n");
  print_dvec(v7, 3, 3, "x");
  EXPECT_EQ(test_host::take_console(), "x \n 1  2  3 \n\n \n");
  print_dvec(v7, 2, 0, "n");
  EXPECT_EQ(test_host::take_console(), "n \n 1  2 \n \n");
  print_dvec(v7, 0, 3, "e");
  EXPECT_EQ(test_host::take_console(), "e \n\n \n");
  double r0[] = {1, 2}, r1[] = {3, 4};
  double* rows[] = {r0, r1};
  print_dmat(rows, 2, 2, "M");
  EXPECT_EQ(test_host::take_console(), "M \n 1  2 \n 3  4 \n\n");
  print_dmat(rows, 0, 2, "E");
  EXPECT_EQ(test_host::take_console(), "E \n\n");
  double s[] = {-1.5, 2};
  print_sum_abs_vec(s, 2);
  char expect[128];
  std::snprintf(expect, sizeof expect, "absSum=%g %40.8f\n", 3.5, 3.5);
  EXPECT_EQ(test_host::take_console(), expect);
  print_sum_abs_mat(rows, 2, 2);
  std::snprintf(expect, sizeof expect, "absSum=%g %40.8f\n", 10.0, 10.0);
  EXPECT_EQ(test_host::take_console(), expect);
  double filled[3];
  set_vec_to_val(filled, 3, 2.5);
  EXPECT_EQ(filled[2], 2.5);
  set_mat_to_val(rows, 2, 2, -1.0);
  EXPECT_EQ(r1[1], -1.0);
}

namespace {
std::string write_to_string(double* v, int n, int ncol) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  write_vec(f, v, n, ncol);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}
}  // namespace

TEST(Diagnostics, WriteVec) {
  double v[] = {1, 2, 3, 4, 5};
  char e[256];
  std::snprintf(e, sizeof e, "%20.11g\t%20.11g\t\n%20.11g\t%20.11g\t\n%20.11g\n",
                1.0, 2.0, 3.0, 4.0, 5.0);
  EXPECT_EQ(write_to_string(v, 5, 2), e);
  std::snprintf(e, sizeof e, "%20.11g\n", 1.0);
  EXPECT_EQ(write_to_string(v, 1, 2), e);
  // n < 1 writes nothing (there is no last element).
  EXPECT_EQ(write_to_string(v, 0, 2), "");
  EXPECT_EQ(write_to_string(v, -3, 2), "");
}
