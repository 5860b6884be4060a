/*
 * Computes sums of scalar times point. msm chooses by count between Straus, which shares one chain
 * of doublings over sliding-window digits, and the bucket method; msm_with_fixed adds a pass over
 * points with prepared shifted copies. These routes branch and index on the digits, so their
 * timing depends on the scalars. msm_consttime is the route for secret scalars and does the same
 * work whatever the digits are. Spans of unequal length are cut to the shorter one, and an empty
 * sum is the identity.
 */
#include "node/crypto/msm.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sodium.h>

namespace corvane::crypto {
namespace {

// Digits of a scalar below 2^253 in any of the recodings below.
constexpr int kNafDigits = 264;
// Window of the sliding-window tables built on the fly for variable points.
constexpr int kVarWindow = 5;
// Below this many variable points Straus beats the bucket method.
constexpr std::size_t kPippengerThreshold = 96;

void load_limbs(const Scalar& s, std::uint64_t x[5]) {
  const Bytes32 b = s.to_bytes();
  for (int i = 0; i < 4; ++i) {
    std::uint64_t v = 0;
    for (int j = 7; j >= 0; --j) v = (v << 8) | b[8 * i + j];
    x[i] = v;
  }
  // The zero fifth limb gives windows that run past bit 255 something to read.
  x[4] = 0;
}

// Bits [pos, pos + w) of the 320-bit little-endian value x, w < 64.
std::uint64_t bits_at(const std::uint64_t x[5], int pos, int w) {
  const int idx = pos / 64;
  const int bit = pos % 64;
  std::uint64_t buf = x[idx] >> bit;
  // Joins two limbs when the window straddles them: pos 62 with w 5 takes 2 bits from x[0] and 3
  // from x[1]. When bit is 0 the condition fails for w < 64, so the shift by 64, which would be
  // undefined, cannot occur.
  if (bit + w > 64 && idx < 4) buf |= x[idx + 1] << (64 - bit);
  return buf & ((std::uint64_t{1} << w) - 1);
}

// Width-w non-adjacent form: every nonzero digit is odd and below 2^(w-1) in
// absolute value, and any w consecutive digits hold at most one nonzero.
// Returns one past the highest nonzero digit.
int wnaf(const Scalar& s, int w, std::int8_t* out) {
  std::uint64_t x[5];
  load_limbs(s, x);
  std::fill(out, out + kNafDigits, 0);
  const std::uint64_t width = std::uint64_t{1} << w;
  std::uint64_t carry = 0;
  int pos = 0;
  int top = 0;
  while (pos < 256) {
    const std::uint64_t window = carry + bits_at(x, pos, w);
    // The carry stays as it is here: an even sum means bit and carry are equal, and 1 + 1 writes 0
    // and carries 1 onward.
    if ((window & 1) == 0) {
      ++pos;
      continue;
    }
    // A window in the upper half becomes negative and borrows from the next one. With w = 5, 31
    // gives digit -1 at position 0 and digit 1 at position 5, since 32 - 1 = 31.
    if (window < width / 2) {
      carry = 0;
      out[pos] = static_cast<std::int8_t>(window);
    } else {
      carry = 1;
      out[pos] = static_cast<std::int8_t>(static_cast<std::int64_t>(window) - static_cast<std::int64_t>(width));
    }
    top = pos + 1;
    // The window's bits are all consumed by this digit, which is what guarantees the zeros after
    // it.
    pos += w;
  }
  if (carry != 0 && pos < kNafDigits) {  // unreachable for reduced scalars
    out[pos] = 1;
    top = pos + 1;
  }
  return top;
}

// acc (+/-)= table entry, treating an empty accumulator as the identity without
// paying for an addition.
inline void accumulate(decaf_255_point_s* acc, bool& started, const decaf_255_point_s* p, bool negative) {
  // While started is false the old content of acc is overwritten, not read, so the bucket code can
  // reuse stale points by resetting just the flag.
  if (!started) {
    if (negative)
      decaf_255_point_negate(acc, p);
    else
      decaf_255_point_copy(acc, p);
    started = true;
  } else if (negative) {
    decaf_255_point_sub(acc, acc, p);
  } else {
    decaf_255_point_add(acc, acc, p);
  }
}

// Both pointers are borrowed from the caller's vectors, which must outlive the straus call and
// must not reallocate.
struct StrausEntry {
  const Point* table;  // odd multiples P, 3P, 5P, ...
  const std::int8_t* digits;
};

Point straus(std::span<const StrausEntry> entries, int top) {
  Point acc;
  bool started = false;
  for (int i = top - 1; i >= 0; --i) {
    // Doublings are skipped until the first nonzero digit, as they would only double the identity.
    if (started) decaf_255_point_double(acc.raw(), acc.raw());
    for (const StrausEntry& e : entries) {
      const int d = e.digits[i];
      // Digits are odd, so halving gives the table index: 1, 3, 5 map to 0, 1, 2, and -5 subtracts
      // entry 2.
      if (d > 0)
        accumulate(acc.raw(), started, e.table[d >> 1].raw(), false);
      else if (d < 0)
        accumulate(acc.raw(), started, e.table[(-d) >> 1].raw(), true);
    }
  }
  return acc;
}

// Odd multiples P, 3P, ..., (2^(w-1) - 1)P written to out.
void fill_odd_multiples(const Point& p, int w, Point* out) {
  // Width 5 needs 8 entries, P to 15P, since digits stay below 16 in absolute value.
  const int count = 1 << (w - 2);
  out[0] = p;
  if (count == 1) return;
  Point twice;
  decaf_255_point_double(twice.raw(), p.raw());
  for (int k = 1; k < count; ++k) decaf_255_point_add(out[k].raw(), out[k - 1].raw(), twice.raw());
}

Point straus_variable(std::span<const Scalar> scalars, std::span<const Point> points) {
  const std::size_t nv = std::min(scalars.size(), points.size());
  const std::size_t var_table = std::size_t{1} << (kVarWindow - 2);
  // Sized once before the loop, so the pointers stored in entries stay valid.
  std::vector<std::int8_t> digits(nv * kNafDigits);
  std::vector<Point> tables(nv * var_table);
  std::vector<StrausEntry> entries;
  entries.reserve(nv);
  int top = 0;
  for (std::size_t i = 0; i < nv; ++i) {
    // Zero scalars add nothing and get no entry. Digit rows are therefore packed by entry count,
    // while tables stay placed by i.
    if (scalars[i].is_zero()) continue;
    std::int8_t* d = digits.data() + entries.size() * kNafDigits;
    top = std::max(top, wnaf(scalars[i], kVarWindow, d));
    Point* t = tables.data() + i * var_table;
    fill_odd_multiples(points[i], kVarWindow, t);
    entries.push_back({t, d});
  }
  return straus(entries, top);
}

// Σ (b+1)·bucket[b] by running sums from the top bucket down, added to acc.
void aggregate_buckets(std::span<Point> buckets, std::span<const std::uint8_t> used, Point& acc, bool& started) {
  Point running, sum;
  bool have_running = false, have_sum = false;
  // A point joins running at its own bucket and is then counted once per step down to 0. With
  // buckets 0 and 2 used, sum goes B2, 2·B2, then 3·B2 + B0. The used flags keep unfilled buckets
  // out.
  for (std::size_t b = buckets.size(); b-- > 0;) {
    if (used[b]) accumulate(running.raw(), have_running, buckets[b].raw(), false);
    if (have_running) accumulate(sum.raw(), have_sum, running.raw(), false);
  }
  if (have_sum) accumulate(acc.raw(), started, sum.raw(), false);
}

// One bucket pass over every (point, shift) pair: signed 10-bit digits, 512 buckets.
Point fixed_buckets(std::span<const Scalar> scalars, std::span<const FixedPoint* const> fixed) {
  constexpr int c = FixedPoint::kShift;
  constexpr std::int32_t radix = 1 << c;
  constexpr std::int32_t half = radix / 2;
  const std::size_t n = std::min(scalars.size(), fixed.size());
  std::vector<Point> buckets(half);
  std::vector<std::uint8_t> used(half);
  for (std::size_t i = 0; i < n; ++i) {
    if (scalars[i].is_zero()) continue;
    std::uint64_t x[5];
    load_limbs(scalars[i], x);
    // Copy t is already multiplied by 2^(t·c), so digits of every position can share one bucket
    // set, with no doublings between windows.
    const std::vector<Point>& copies = fixed[i]->shifted();
    std::int32_t carry = 0;
    for (int t = 0; t < FixedPoint::kCopies; ++t) {
      std::int32_t v = carry + static_cast<std::int32_t>(bits_at(x, t * c, c));
      // Digits from half upward turn negative and carry 1: 700 becomes 700 - 1024 = -324, which
      // subtracts from bucket 323. A sum of 1024 becomes digit 0, yet its carry still reaches the
      // next digit.
      carry = v >= half ? 1 : 0;
      v -= carry * radix;
      if (v == 0) continue;
      const std::size_t b = static_cast<std::size_t>(v > 0 ? v : -v) - 1;
      bool filled = used[b] != 0;
      accumulate(buckets[b].raw(), filled, copies[t].raw(), v < 0);
      used[b] = 1;
    }
  }
  Point acc;
  bool started = false;
  aggregate_buckets(buckets, used, acc, started);
  return acc;
}

int pippenger_window(std::size_t n) {
  int best = 4;
  std::size_t best_cost = SIZE_MAX;
  for (int c = 4; c <= 15; ++c) {
    const std::size_t windows = (253 + c - 1) / c + 1;
    // Estimates n additions to fill the buckets plus about 2^c to sum them, per window. For n =
    // 96, widths 4, 5 and 6 cost 7280, 6656 and 7040, so 5 wins. Equal costs keep the narrower
    // width.
    const std::size_t cost = windows * (n + (std::size_t{1} << c));
    if (cost < best_cost) {
      best_cost = cost;
      best = c;
    }
  }
  return best;
}

}  // namespace

FixedPoint::FixedPoint(const Point& p) : shifted_(kCopies) {
  shifted_[0] = p;
  for (int t = 1; t < kCopies; ++t) {
    // The first doubling reads the previous copy and the loop does the other kShift - 1 in place,
    // so copy t is 2^(t·kShift)·P.
    decaf_255_point_double(shifted_[t].raw(), shifted_[t - 1].raw());
    for (int j = 1; j < kShift; ++j) decaf_255_point_double(shifted_[t].raw(), shifted_[t].raw());
  }
}

Point msm_straus(std::span<const Scalar> scalars, std::span<const Point> points) {
  return straus_variable(scalars, points);
}

Point msm_pippenger(std::span<const Scalar> scalars, std::span<const Point> points) {
  const std::size_t n = std::min(scalars.size(), points.size());
  const int c = pippenger_window(n);
  // Enough windows for 253 bits, rounded up, plus one for the carry out of the last. For c = 5
  // that is 51 + 1.
  const int windows = (253 + c - 1) / c + 1;
  const std::int32_t radix = 1 << c;
  const std::int32_t half = radix / 2;

  // Signed digits in [-2^(c-1), 2^(c-1)): half as many buckets as unsigned ones.
  std::vector<std::int16_t> digits(n * windows);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x[5];
    load_limbs(scalars[i], x);
    std::int32_t carry = 0;
    for (int k = 0; k < windows; ++k) {
      const int pos = k * c;
      std::int32_t v = carry + (pos < 320 ? static_cast<std::int32_t>(bits_at(x, pos, c)) : 0);
      carry = v >= half ? 1 : 0;
      v -= carry * radix;
      digits[i * windows + k] = static_cast<std::int16_t>(v);
    }
  }

  std::vector<Point> buckets(half);
  std::vector<std::uint8_t> used(half);
  Point acc;
  bool started = false;
  for (int k = windows - 1; k >= 0; --k) {
    // Moves the sum of the higher windows up by c bits before this window is added.
    if (started)
      for (int j = 0; j < c; ++j) decaf_255_point_double(acc.raw(), acc.raw());
    // Clearing the flags is enough: the first point to reach a bucket replaces what the previous
    // window left there.
    std::fill(used.begin(), used.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      const int d = digits[i * windows + k];
      if (d == 0) continue;
      const std::size_t b = static_cast<std::size_t>(d > 0 ? d : -d) - 1;
      bool filled = used[b] != 0;
      accumulate(buckets[b].raw(), filled, points[i].raw(), d < 0);
      used[b] = 1;
    }
    aggregate_buckets(buckets, used, acc, started);
  }
  return acc;
}

Point msm(std::span<const Scalar> scalars, std::span<const Point> points) {
  const std::size_t n = std::min(scalars.size(), points.size());
  if (n < kPippengerThreshold) return msm_straus(scalars.first(n), points.first(n));
  return msm_pippenger(scalars.first(n), points.first(n));
}

Point msm_with_fixed(std::span<const Scalar> fixed_scalars, std::span<const FixedPoint* const> fixed,
                     std::span<const Scalar> scalars, std::span<const Point> points) {
  // The two sums are computed independently, so either pair of spans may be empty and then
  // contributes the identity.
  return fixed_buckets(fixed_scalars, fixed) + msm(scalars, points);
}

// The number of terms still shows in the running time; the digit values steer neither branches nor
// table addresses.
Point msm_consttime(std::span<const Scalar> scalars, std::span<const Point> points) {
  const std::size_t n = std::min(scalars.size(), points.size());
  constexpr int kDigits = 64;
  constexpr int kTable = 8;  // P .. 8P

  std::vector<Point> tables(n * kTable);
  std::vector<std::int8_t> digits(n * kDigits);
  for (std::size_t i = 0; i < n; ++i) {
    Point* t = tables.data() + i * kTable;
    t[0] = points[i];
    decaf_255_point_double(t[1].raw(), t[0].raw());
    for (int k = 2; k < kTable; ++k) decaf_255_point_add(t[k].raw(), t[k - 1].raw(), t[0].raw());
    // Signed radix 16 without branches: digits in [-8, 8). A reduced scalar's top
    // nibble is at most 1, so no carry leaves the last digit.
    Bytes32 b = scalars[i].to_bytes();
    std::int32_t carry = 0;
    for (int k = 0; k < kDigits; ++k) {
      const std::int32_t v = ((b[k / 2] >> (4 * (k & 1))) & 15) + carry;
      // Rounds to the nearest multiple of 16: 9 gives carry 1 and digit -7, while 7 gives carry 0
      // and digit 7.
      carry = (v + 8) >> 4;
      digits[i * kDigits + k] = static_cast<std::int8_t>(v - (carry << 4));
    }
    sodium_memzero(b.data(), b.size());
  }

  Point acc, sel, neg;
  for (int k = kDigits - 1; k >= 0; --k) {
    // Runs even while acc is the identity; skipping it, as straus does, would reveal how many
    // leading digits are zero.
    for (int j = 0; j < 4; ++j) decaf_255_point_double(acc.raw(), acc.raw());
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t d = digits[i * kDigits + k];
      const std::uint32_t sign = static_cast<std::uint32_t>(d) >> 31;
      // Absolute value without a branch: for -5 the sign is 1, the xor with -1 gives 4, and adding
      // 1 gives 5.
      const std::uint32_t mag = static_cast<std::uint32_t>((d ^ -static_cast<std::int32_t>(sign)) + sign);
      decaf_255_point_copy(sel.raw(), decaf_255_point_identity);
      const Point* t = tables.data() + i * kTable;
      // Reads all eight entries for every digit, so memory access does not depend on mag. A zero
      // digit matches none and leaves the identity in sel.
      for (std::uint32_t e = 0; e < kTable; ++e) {
        // 1 exactly when mag == e + 1, computed without a comparison.
        const std::uint64_t diff = mag ^ (e + 1);
        // A zero diff wraps to all ones and its top bit is 1; a diff of 3 becomes 2, whose top bit
        // is 0.
        const decaf_word_t pick = static_cast<decaf_word_t>(((diff - 1) >> 63) & 1);
        decaf_255_point_cond_sel(sel.raw(), sel.raw(), t[e].raw(), pick);
      }
      // The negation is computed for every digit and then kept or dropped by sign, so positive and
      // negative digits cost the same.
      decaf_255_point_negate(neg.raw(), sel.raw());
      decaf_255_point_cond_sel(sel.raw(), sel.raw(), neg.raw(), sign);
      decaf_255_point_add(acc.raw(), acc.raw(), sel.raw());
    }
  }
  // The digits spell out the (secret) scalars.
  sodium_memzero(digits.data(), digits.size());
  return acc;
}

}  // namespace corvane::crypto
