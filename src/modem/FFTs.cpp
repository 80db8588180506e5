/*
 * Computes a forward FFT by splitting the length into small radices and running one pass of
 * butterflies for each. FftFactors chooses the radices, the MixedFftPlan constructor turns them
 * into passes with their tables, and Transform first reorders the input with Permute, then lets
 * RunPass work through the output array in place, pass by pass. Transform writes to scratch
 * members of the plan, so one plan can serve only one call at a time.
 */
#include "modem/FFTs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {

namespace {

using Wide = MixedFftPlan::Wide;

// Butterfly constants, as single-precision values.
constexpr double kC3a = -1.5f;
constexpr double kC3b = 0.8660254f;  // √3 / 2
constexpr double kC5a = -1.25f;
constexpr double kC5b = 0.559017f;     // √5 / 4
constexpr double kC5c = -0.95105654f;  // −sin 72°
constexpr double kC5d = -1.5388417f;   // −(sin 72° + sin 36°)
constexpr double kC5e = 0.36327127f;   // sin 72° − sin 36°
constexpr double kC8 = 0.70710677f;    // √½

inline Wide operator+(Wide a, Wide b) {
  return {a.re + b.re, a.im + b.im};
}
inline Wide operator-(Wide a, Wide b) {
  return {a.re - b.re, a.im - b.im};
}
inline Wide operator*(Wide a, Wide b) {
  return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im};
}
inline Wide operator*(double k, Wide a) {
  return {k * a.re, k * a.im};
}
// i·(a, b) = (−b, a)
inline Wide TimesI(Wide a) {
  return {-a.im, a.re};
}
// −i·(a, b) = (b, −a)
inline Wide TimesMinusI(Wide a) {
  return {a.im, -a.re};
}

Wide Expi(double angle) {
  return {std::cos(angle), std::sin(angle)};
}

void Radix2(Wide* z) {
  const Wide a = z[0], b = z[1];
  z[0] = a + b;
  z[1] = a - b;
}

void Radix3(Wide* z) {
  const Wide t = z[1] + z[2];
  const Wide z0 = z[0] + t;
  // The factor is -1.5 because z0 already contains t: z0 - 1.5t = z[0] - t/2, and cos 120° is
  // -1/2.
  const Wide u = z0 + kC3a * t;
  const Wide v = kC3b * TimesMinusI(z[1] - z[2]);
  z[0] = z0;
  z[1] = u + v;
  z[2] = u - v;
}

// 4-point forward transform of a, b, c, d into out[0..3].
void Four(Wide a, Wide b, Wide c, Wide d, Wide* out) {
  const Wide t1 = a + c, t2 = b + d, m2 = a - c, m3 = TimesMinusI(b - d);
  out[0] = t1 + t2;
  out[1] = m2 + m3;
  out[2] = t1 - t2;
  out[3] = m2 - m3;
}

void Radix4(Wide* z) {
  // Four takes its inputs by value, so it may write its results over them.
  Four(z[0], z[1], z[2], z[3], z);
}

// 5-point forward transform of a[0..4] into out[0..4].
void Five(const Wide* a, Wide* out) {
  const Wide t1 = a[1] + a[4], t2 = a[2] + a[3], t3 = a[1] - a[4], t4 = a[3] - a[2];
  const Wide t5 = t1 + t2;
  const Wide z0 = a[0] + t5;
  // z0 already contains t5, so s1 becomes a[0] - t5/4. Adding m2 then weights t1 by -0.25 + 0.559
  // = 0.309, which is cos 72°.
  const Wide m1 = kC5a * t5;
  const Wide m2 = kC5b * (t1 - t2);
  // Three products serve both sine parts: in s3, t3 gets -0.951 and t4 gets -0.951 + 1.539 =
  // 0.588, which is sin 36°, each times i. Outputs 1 and 4, and 2 and 3, differ only in the sign
  // of this part.
  const Wide m3 = kC5c * TimesI(t3 + t4);
  const Wide m4 = kC5d * TimesI(t4);
  const Wide m5 = kC5e * TimesI(t3);
  const Wide s3 = m3 - m4, s5 = m3 + m5;
  const Wide s1 = z0 + m1;
  const Wide s2 = s1 + m2, s4 = s1 - m2;
  out[0] = z0;
  out[1] = s2 + s3;
  out[2] = s4 + s5;
  out[3] = s4 - s5;
  out[4] = s2 - s3;
}

void Radix5(Wide* z) {
  const Wide a[5] = {z[0], z[1], z[2], z[3], z[4]};
  Five(a, z);
}

void Radix8(Wide* z) {
  Wide even[4], odd[4];
  Four(z[0], z[2], z[4], z[6], even);
  Four(z[1], z[3], z[5], z[7], odd);
  // Multiplies by the eighth roots of unity: odd[1] by √½(1 - i), odd[2] by -i and odd[3] by √½(-1
  // - i), written out to save multiplications.
  odd[1] = {kC8 * (odd[1].re + odd[1].im), kC8 * (odd[1].im - odd[1].re)};
  odd[2] = TimesMinusI(odd[2]);
  odd[3] = {kC8 * (odd[3].im - odd[3].re), -kC8 * (odd[3].re + odd[3].im)};
  for (int k = 0; k < 4; ++k) {
    z[k] = even[k] + odd[k];
    z[k + 4] = even[k] - odd[k];
  }
}

void Radix10(Wide* z) {
  // 2 and 5 share no factor, so this input order needs no twiddles between the two stages: output
  // m is a[m mod 5] plus b[m mod 5] for even m, and minus it for odd m. Output 6, for example, is
  // a[1] + b[1].
  const Wide ain[5] = {z[0], z[2], z[4], z[6], z[8]};
  const Wide bin[5] = {z[5], z[7], z[9], z[1], z[3]};
  Wide a[5], b[5];
  Five(ain, a);
  Five(bin, b);
  // Where a_k + b_k and a_k - b_k land, for k = 0..4.
  constexpr int kSum[5] = {0, 6, 2, 8, 4};
  constexpr int kDiff[5] = {5, 1, 7, 3, 9};
  for (int k = 0; k < 5; ++k) {
    z[kSum[k]] = a[k] + b[k];
    z[kDiff[k]] = a[k] - b[k];
  }
}

// Any odd radix r, pairing outputs j and r - j.
void RadixOdd(Wide* z, std::size_t r, const Wide* trig, Wide* v, Wide* w) {
  // Inputs i and r - i meet conjugate roots, so their sums and differences are formed once and
  // serve both outputs of a pair. Index 0 of v and w stays unused.
  const std::size_t h = (r + 1) / 2;
  for (std::size_t j = 1; j < h; ++j) {
    const Wide a = z[j], b = z[r - j];
    v[j] = {a.re + b.re, a.im - b.im};
    w[j] = {a.re - b.re, a.im + b.im};
  }
  const Wide z0 = z[0];
  for (std::size_t j = 1; j < h; ++j) {
    Wide lo = z0, hi = z0;  // outputs j and r - j
    std::size_t q = 0;
    for (std::size_t i = 1; i < h; ++i) {
      q += j;
      // q is i·j mod r; as j < r, one subtraction is enough. For r = 7 and j = 3 it runs 3, 6, 2.
      if (q >= r) q -= r;
      const Wide t = trig[q];
      hi.re += t.re * v[i].re + t.im * v[i].im;
      hi.im += t.re * w[i].im - t.im * w[i].re;
      lo.re += t.re * v[i].re - t.im * v[i].im;
      lo.im += t.re * w[i].im + t.im * w[i].re;
    }
    z[j] = lo;
    z[r - j] = hi;
  }
  Wide sum = z0;
  for (std::size_t j = 1; j < h; ++j) sum = sum + Wide{v[j].re, w[j].im};
  z[0] = sum;
}

constexpr std::size_t kRadices[] = {10, 8, 5, 4, 3, 2};

}  // namespace

std::vector<std::size_t> FftFactors(std::size_t n) {
  std::vector<std::size_t> f;
  if (n == 0) return f;
  if (n == 1) return {1};
  std::size_t rest = n;
  for (std::size_t radix : kRadices) {
    while (rest % radix == 0) {
      f.push_back(radix);
      rest /= radix;
    }
  }
  // 8 × 2 runs better as 4 × 4.
  if (!f.empty() && f.back() == 2) {
    // The product stays the same, and the 8 need not be next to the 2: 48 gives 8 3 2, which
    // becomes 4 3 4.
    auto eight = std::find(f.rbegin() + 1, f.rend(), std::size_t{8});
    if (eight != f.rend()) {
      *eight = 4;
      f.back() = 4;
    }
  }
  if (rest > 1) {
    const auto limit = static_cast<std::size_t>(std::sqrt(static_cast<double>(rest)));
    for (std::size_t k = 2; k <= limit; ++k) {
      while (rest % k == 0) {
        f.push_back(k);
        rest /= k;
      }
    }
    // Every factor up to the square root has been divided out, so what remains is a single prime.
    if (rest > 1) f.push_back(rest);
  }
  std::reverse(f.begin(), f.end());
  return f;
}

MixedFftPlan::MixedFftPlan(std::size_t n) : n_(n) {
  if (n <= 1) return;
  const std::vector<std::size_t> radices = FftFactors(n);
  // Checked before any table is built: 2042 = 2 × 1021 is accepted, the prime 1031 is not.
  if (*std::max_element(radices.begin(), radices.end()) > kMaxPrimeFactor) throw FftMathError();

  const std::size_t count = radices.size();
  remain_.assign(count + 2, 0);
  remain_[0] = n;
  std::size_t sofar = 1, largest = 0;
  for (std::size_t p = 0; p < count; ++p) {
    Pass pass;
    pass.radix = radices[p];
    pass.sofar = sofar;
    // For 1102 with radices 29, 19, 2 the remain_ values run 1102, 38, 2, 1. Permute uses them as
    // its strides.
    pass.remain = remain_[p] / pass.radix;
    remain_[p + 1] = pass.remain;
    const double step = 2.0 * std::numbers::pi / static_cast<double>(pass.radix);
    pass.trig.resize(pass.radix);
    for (std::size_t t = 0; t < pass.radix; ++t) pass.trig[t] = Expi(-step * static_cast<double>(t));
    // In the first pass d is always 0 and every twiddle would be 1, so no table is made.
    if (sofar > 1) {
      const double span = static_cast<double>(sofar * pass.radix);
      pass.twiddle.resize(sofar * pass.radix);
      for (std::size_t d = 0; d < sofar; ++d)
        for (std::size_t b = 0; b < pass.radix; ++b)
          pass.twiddle[d * pass.radix + b] = Expi(
              -2.0 * std::numbers::pi * static_cast<double>((d * b) % (sofar * pass.radix)) / span);
    }
    largest = std::max(largest, pass.radix);
    sofar *= pass.radix;
    passes_.push_back(std::move(pass));
  }
  counters_.assign(count + 2, 0);
  copy_.resize(n);
  z_.resize(largest);
  v_.resize(largest);
  w_.resize(largest);
}

// Mixed-radix digit reversal of x into y.
void MixedFftPlan::Permute(const Complex* x, Complex* y) {
  std::vector<std::size_t>& counter = counters_;
  std::fill(counter.begin(), counter.end(), 0);
  std::size_t k = 0;
  for (std::size_t i = 0; i + 1 < n_; ++i) {
    y[i] = x[k];
    k += remain_[1];
    std::size_t j = 0;  // counter of pass j + 1
    ++counter[0];
    while (counter[j] >= passes_[j].radix) {
      counter[j] = 0;
      // A full digit takes its whole span back and carries into the next one. For 16 = 4 × 4, k
      // runs 0, 4, 8, 12, then 16 + 1 - 16 = 1, 5 and so on.
      k = k + remain_[j + 2] - remain_[j];
      ++j;
      ++counter[j];
    }
  }
  // The last element keeps its place, since all its digits are at their maximum. Leaving it out of
  // the loop keeps the carry from running past the last pass.
  y[n_ - 1] = x[n_ - 1];
}

void MixedFftPlan::RunPass(const Pass& pass, Complex* y) {
  const std::size_t r = pass.radix, s = pass.sofar, m = pass.remain;
  Wide* z = z_.data();
  for (std::size_t d = 0; d < s; ++d) {
    const Wide* tw = (s > 1 && d > 0) ? &pass.twiddle[d * r] : nullptr;
    for (std::size_t g = 0; g < m; ++g) {
      // The r points of a butterfly lie s apart. In the second pass of 16 = 4 × 4, d = 1 takes
      // y[1], y[5], y[9] and y[13].
      Complex* base = y + d + g * s * r;
      z[0] = {base[0].re, base[0].im};
      for (std::size_t b = 1; b < r; ++b) {
        const Wide in{base[b * s].re, base[b * s].im};
        z[b] = tw ? in * tw[b] : in;
      }
      switch (r) {
        case 2:
          Radix2(z);
          break;
        case 3:
          Radix3(z);
          break;
        case 4:
          Radix4(z);
          break;
        case 5:
          Radix5(z);
          break;
        case 8:
          Radix8(z);
          break;
        case 10:
          Radix10(z);
          break;
        default:
          RadixOdd(z, r, pass.trig.data(), v_.data(), w_.data());
          break;
      }
      // Results are rounded to single precision after each pass; only the work inside a butterfly
      // is in double.
      for (std::size_t b = 0; b < r; ++b)
        base[b * s] = {static_cast<float>(z[b].re), static_cast<float>(z[b].im)};
    }
  }
}

void MixedFftPlan::Transform(const Complex* in, Complex* out) {
  if (n_ == 0) return;
  if (n_ == 1) {
    out[0] = in[0];
    return;
  }
  // Permute writes y while it still reads x, so a transform in place needs a copy of the input.
  if (in == out) {
    std::copy(in, in + n_, copy_.begin());
    in = copy_.data();
  }
  Permute(in, out);
  // The passes must run in this order, because each combines the shorter transforms the previous
  // one left.
  for (const Pass& pass : passes_) RunPass(pass, out);
}

void MixedFft(const Complex* in, Complex* out, std::size_t n) {
  // The tables are built anew on each call; for repeated transforms of one length, keep a plan
  // instead.
  MixedFftPlan plan(n);
  plan.Transform(in, out);
}

}  // namespace tw
