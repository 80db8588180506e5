// What the modem's hot kernels share: the attribute that builds a kernel
// twice, for AVX2 and for the baseline instruction set (picked at load time;
// neither clone may fuse a multiply into an add, so both give the same bits),
// the choice between eight- and four-float forms of a kernel, the vector
// types with their unaligned, aliasing access, vectors of either width with
// their loads and stores, and the transposes of eight and four rows.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(TW_NO_CLONES)
#define TW_HOT_KERNEL __attribute__((target_clones("avx2", "default")))
// The eight-float form of a kernel that also has a four-float one.
#define TW_WIDE_KERNEL __attribute__((target("avx2")))
#define TW_WIDE_AT_LOAD 1
#else
#define TW_HOT_KERNEL
#define TW_WIDE_KERNEL
#endif
// Helpers of the hot kernels are inlined into each clone, so that they are
// compiled for the clone's instruction set.
#define TW_KERNEL_INLINE inline __attribute__((always_inline))

namespace tw::kernels {

// Whether eight-float vectors are whole registers here. Without 256-bit
// registers (the baseline x86 set, NEON) the compilers split their
// arithmetic in halves but do comparisons, selections and most shuffles
// element by element and keep the vectors in memory; kernels that need those
// have four-float forms for such machines, with the same results.
inline bool WideVectors() {
#if defined(TW_WIDE_AT_LOAD)
  return __builtin_cpu_supports("avx2");
#elif defined(__AVX2__)
  return true;
#else
  return false;
#endif
}

// Four- and eight-float vectors. Arrays are read and written through packed
// wrappers, which tell both compilers that the address may be unaligned and
// may alias the floats. An eight-float vector never passes by value: its ABI
// differs between the clones.
typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef int I4 __attribute__((vector_size(16)));
typedef int I8 __attribute__((vector_size(32)));
struct __attribute__((packed, may_alias)) Packed4 {
  V4 v;
};
struct __attribute__((packed, may_alias)) Packed8 {
  V8 v;
};
struct __attribute__((packed, may_alias)) PackedI4 {
  I4 v;
};
struct __attribute__((packed, may_alias)) PackedI8 {
  I8 v;
};

}  // namespace tw::kernels

// The four or eight floats from p on, as a vector lvalue.
#define TW_V4(p) (reinterpret_cast<::tw::kernels::Packed4*>(p)->v)
#define TW_V8(p) (reinterpret_cast<::tw::kernels::Packed8*>(p)->v)
#define TW_CV4(p) (reinterpret_cast<const ::tw::kernels::Packed4*>(p)->v)
#define TW_CV8(p) (reinterpret_cast<const ::tw::kernels::Packed8*>(p)->v)

namespace tw::kernels {

// Vectors of W floats (eight or four lanes) with their loads and stores
// (through references: an eight-float vector never passes by value).
template <int W>
struct LaneVector;
template <>
struct LaneVector<8> {
  typedef V8 F;
  typedef I8 I;
  TW_KERNEL_INLINE static void Load(const float* p, F& v) { v = TW_CV8(p); }
  TW_KERNEL_INLINE static void Store(float* p, const F& v) { TW_V8(p) = v; }
  TW_KERNEL_INLINE static void Load(const int* p, I& v) {
    v = reinterpret_cast<const PackedI8*>(p)->v;
  }
  TW_KERNEL_INLINE static void Store(int* p, const I& v) {
    reinterpret_cast<PackedI8*>(p)->v = v;
  }
};
template <>
struct LaneVector<4> {
  typedef V4 F;
  typedef I4 I;
  TW_KERNEL_INLINE static void Load(const float* p, F& v) { v = TW_CV4(p); }
  TW_KERNEL_INLINE static void Store(float* p, const F& v) { TW_V4(p) = v; }
  TW_KERNEL_INLINE static void Load(const int* p, I& v) {
    v = reinterpret_cast<const PackedI4*>(p)->v;
  }
  TW_KERNEL_INLINE static void Store(int* p, const I& v) {
    reinterpret_cast<PackedI4*>(p)->v = v;
  }
};

// v[p][l] becomes v[l][p].
TW_KERNEL_INLINE void Transpose8(V8* v) {
  // Unrolled, so that the rows stay in registers.
  V8 t[8], u[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; k += 4) {
    u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    v[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    v[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// v[p][l] becomes v[l][p] for p, l < 4.
TW_KERNEL_INLINE void Transpose4(V4* v) {
  const V4 t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
  const V4 t1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
  const V4 t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
  const V4 t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
  v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

}  // namespace tw::kernels
