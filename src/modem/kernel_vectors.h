// What the modem's hot kernels share: the attribute that builds a kernel
// twice, for AVX2 and for the baseline instruction set (picked at load time;
// neither clone may fuse a multiply into an add, so both give the same bits),
// the choice between eight- and four-float forms of a kernel, and the vector
// types with their unaligned, aliasing access.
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
