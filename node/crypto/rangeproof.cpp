/*
 * Proves and checks that committed amounts fit in 64 bits, using an aggregated Bulletproofs range
 * proof for one or more outputs. The prover commits to the bits of the amounts, reduces the claim
 * to one inner product, and halves that product round by round until two scalars remain. The
 * verifier parses the bytes, replays the same transcript to recover the challenges, and folds each
 * proof's equations into one weighted multi-scalar sum that must be the identity. Prover and
 * verifier must feed the transcript the same labels and bytes in the same order, or their
 * challenges differ. Batches share the generator scalars across proofs, and a failing batch is
 * split until the bad proofs are isolated. Generators and their tables are built lazily, once per
 * process.
 */
#include "node/crypto/rangeproof.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <sodium.h>

#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/crypto/msm.hpp"
#include "node/crypto/transcript.hpp"

namespace corvane::crypto {
namespace {

constexpr std::size_t kBits = kRangeProofBits;
constexpr std::size_t kHeadBytes = 7 * 32;  // A, S, T1, T2, t_x, t_x_blinding, e_blinding
// Bounds how much parse_proof will collect before the commitment count is considered; prepare then
// demands the exact number of rounds.
constexpr std::size_t kMaxTailElements = 64;
// The two labels differ so that G and H generators with the same counter come from different hash
// inputs.
constexpr std::string_view kGenLabelG = "Zephyrium/rangeproof/v1/gens/G";
constexpr std::string_view kGenLabelH = "Zephyrium/rangeproof/v1/gens/H";

// Faults a test asks the prover to make (rangeproof_testing), this thread only.
thread_local const rangeproof_testing::ProverFaults* t_faults = nullptr;
// False unless this thread has installed a fault set, so the prover's fault branches are normally
// skipped.
bool fault(bool rangeproof_testing::ProverFaults::*which) { return t_faults != nullptr && t_faults->*which; }

// A power of two makes n = 64·m halve evenly down to 1 in the inner-product argument: m = 2 gives
// 128 and 7 rounds, while m = 3 would give 192 and get stuck at 3.
bool valid_parties(std::size_t m) { return m >= 1 && m <= kRangeProofMaxParties && std::has_single_bit(m); }

// ---- generators -------------------------------------------------------------

// Generator t of a vector: the one-way map of SHA-512(label || t as 4 bytes LE).
Point derive_generator(std::string_view label, std::uint32_t t) {
  const std::array<std::uint8_t, 4> le = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8),
                                          static_cast<std::uint8_t>(t >> 16), static_cast<std::uint8_t>(t >> 24)};
  Sha512 h;
  h.update(label);
  h.update(ByteView(le));
  const Digest64 d = h.finish();
  return Point::from_uniform_bytes(d);
}

// Each party's 64 pairs are built on first use, and their tables only when a
// verifier first needs them: a wallet proving one output never pays for sixteen.
struct PartyGenerators {
  // Entry i of party j is generator 64·j + i of the whole vector, so a proof for few outputs uses
  // a prefix of the generators used by a larger one.
  std::vector<Point> g, h;
};
struct PartyTables {
  std::vector<FixedPoint> g, h;
};

// Precondition: j < kRangeProofMaxParties, since it indexes both arrays unchecked. Concurrent
// first callers wait on the party's once_flag, and the returned reference stays valid because the
// arrays are static.
const PartyGenerators& party_generators(std::size_t j) {
  static std::array<std::once_flag, kRangeProofMaxParties> once;
  static std::array<PartyGenerators, kRangeProofMaxParties> gens;
  std::call_once(once[j], [j] {
    PartyGenerators& p = gens[j];
    for (std::size_t i = 0; i < kBits; ++i) {
      // Numbers generators across parties without overlap: party 2, bit 5 gets 2·64 + 5 = 133.
      const auto t = static_cast<std::uint32_t>(j * kBits + i);
      p.g.push_back(derive_generator(kGenLabelG, t));
      p.h.push_back(derive_generator(kGenLabelH, t));
    }
  });
  return gens[j];
}

// Same scheme as party_generators, which it calls from inside its own call_once. The two functions
// use separate flags, so the nested call cannot wait on itself.
const PartyTables& party_tables(std::size_t j) {
  static std::array<std::once_flag, kRangeProofMaxParties> once;
  static std::array<PartyTables, kRangeProofMaxParties> tables;
  std::call_once(once[j], [j] {
    const PartyGenerators& p = party_generators(j);
    PartyTables& t = tables[j];
    t.g.reserve(kBits);
    t.h.reserve(kBits);
    for (std::size_t i = 0; i < kBits; ++i) {
      // Each table holds 26 shifted copies, so one party costs 2·64·26 = 3328 points; this is why
      // the prover sticks to the plain generators.
      t.g.emplace_back(p.g[i]);
      t.h.emplace_back(p.h[i]);
    }
  });
  return tables[j];
}

// The value base H and the blinding base G.
const FixedPoint& value_base_table() {
  // A function-local static is initialised on first call, and concurrent callers wait for it.
  static const FixedPoint t(generator_h());
  return t;
}
const FixedPoint& blinding_base_table() {
  static const FixedPoint t(generator_g());
  return t;
}

// ---- transcript helpers -----------------------------------------------------

void append_bytes32(Transcript& t, std::string_view label, const Bytes32& b) { t.append_message(label, b); }
void append_scalar(Transcript& t, std::string_view label, const Scalar& s) { t.append_message(label, s.to_bytes()); }

// Draws 64 bytes for a scalar of about 252 bits, so that reducing them leaves only a negligible
// bias. Each call also advances the transcript, so calls must happen in the same order on both
// sides.
Scalar challenge_scalar(Transcript& t, std::string_view label) {
  std::array<std::uint8_t, 64> wide;
  t.challenge_bytes(label, wide);
  return Scalar::from_bytes_wide(wide);
}

// Binds the bit width and the number of outputs into every later challenge. Both prover and
// verifier call it before appending any commitment.
void begin_transcript(Transcript& t, std::size_t m) {
  t.append_u64("n", kBits);
  t.append_u64("m", m);
}

// b must be at least as long as a, since only a's length bounds the loop. Empty input yields the
// default Scalar, which this code uses as zero.
Scalar inner_product(std::span<const Scalar> a, std::span<const Scalar> b) {
  Scalar acc;
  for (std::size_t i = 0; i < a.size(); ++i) acc += a[i] * b[i];
  return acc;
}

void put32(std::vector<std::uint8_t>& out, const Bytes32& b) { out.insert(out.end(), b.begin(), b.end()); }

// The prover's secrets (bits, blinding vectors, polynomial coefficients) are
// zeroed when their storage is released.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  // For a vector, n is its capacity rather than its size, so elements dropped by a shrinking
  // resize are wiped too, as is the old buffer when the vector grows.
  void deallocate(T* p, std::size_t n) {
    sodium_memzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  // The allocator has no state, so any instance may release another's memory, and containers can
  // hand over a buffer on move instead of copying the secrets.
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};
using SecretScalars = std::vector<Scalar, WipingAllocator<Scalar>>;

// Zeroes one secret value at the end of its scope (declared right after it).
template <class T>
class WipeOnExit {
 public:
  // Keeps a reference, not a copy. Being declared after the value, it is destroyed first, while
  // the value is still alive; this also covers early returns.
  explicit WipeOnExit(T& value) : value_(value) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { sodium_memzero(&value_, sizeof(T)); }

 private:
  T& value_;
};

// ---- verifier ---------------------------------------------------------------

struct ParsedProof {
  // Points stay in their received encoding because the transcript absorbs these bytes; prepare
  // decodes them separately for the arithmetic.
  Bytes32 a_pt, s_pt, t1_pt, t2_pt;
  Scalar t_x, t_x_blinding, e_blinding;
  std::vector<Bytes32> l, r;
  Scalar a, b;
};

// The caller must guarantee offset + 32 ≤ size. Empty when the bytes are not the canonical
// encoding of a scalar, so the same value cannot be written in two accepted ways.
std::optional<Scalar> canonical_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return Scalar::from_canonical_bytes(std::span<const std::uint8_t, 32>(bytes.subspan(offset, 32)));
}

Bytes32 bytes_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  Bytes32 b;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), 32, b.begin());
  return b;
}

// Structure only: lengths and canonical scalars; points stay undecoded here.
std::optional<ParsedProof> parse_proof(std::span<const std::uint8_t> bytes) {
  // The size check comes first because the subtraction below is unsigned and would wrap on a short
  // input.
  if (bytes.size() % 32 != 0 || bytes.size() < kHeadBytes) return std::nullopt;
  const std::size_t tail = (bytes.size() - kHeadBytes) / 32;
  // The tail is one L and one R per round plus the final a and b, hence even and at least 2. For
  // one output, a proof of 672 bytes has (672 − 224) / 32 = 14 tail elements, which is 6 rounds.
  // The lower bound also keeps the reads at end − 64 out of the head.
  if (tail % 2 != 0 || tail < 2 || tail > kMaxTailElements) return std::nullopt;
  ParsedProof p;
  p.a_pt = bytes_at(bytes, 0);
  p.s_pt = bytes_at(bytes, 32);
  p.t1_pt = bytes_at(bytes, 64);
  p.t2_pt = bytes_at(bytes, 96);
  auto tx = canonical_at(bytes, 128), txb = canonical_at(bytes, 160), eb = canonical_at(bytes, 192);
  const std::size_t end = bytes.size();
  auto a = canonical_at(bytes, end - 64), b = canonical_at(bytes, end - 32);
  if (!tx || !txb || !eb || !a || !b) return std::nullopt;
  p.t_x = *tx;
  p.t_x_blinding = *txb;
  p.e_blinding = *eb;
  p.a = *a;
  p.b = *b;
  const std::size_t rounds = (tail - 2) / 2;
  for (std::size_t i = 0; i < rounds; ++i) {
    p.l.push_back(bytes_at(bytes, kHeadBytes + 64 * i));
    p.r.push_back(bytes_at(bytes, kHeadBytes + 64 * i + 32));
  }
  return p;
}

// A proof with its points decoded and its challenges replayed, ready to be
// folded into a multi-scalar multiplication under any weights.
struct PreparedProof {
  std::size_t m = 0, rounds = 0;
  Point a_pt, s_pt, t1_pt, t2_pt;
  std::vector<Point> l, r, v;
  Scalar t_x, t_x_blinding, e_blinding, a, b;
  // Challenges and the inverses add_terms needs; y_minus_one_inv serves the closed form of the
  // geometric sum of powers of y.
  Scalar y, y_inv, y_minus_one_inv, z, x, w;
  std::vector<Scalar> u, u_inv;
};

std::optional<Point> decode(const Bytes32& b) { return Point::from_bytes(b); }

// Inverts every element with one field inversion; nothing when any is zero.
bool batch_invert(std::span<const Scalar> in, std::span<Scalar> out) {
  // prefix[i] is the product of the first i inputs. All zeros are caught in this pass, before out
  // is written, so a false return leaves out untouched.
  std::vector<Scalar> prefix(in.size() + 1);
  prefix[0] = Scalar::one();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i].is_zero()) return false;
    prefix[i + 1] = prefix[i] * in[i];
  }
  Scalar acc = prefix[in.size()].invert();
  // Walking backwards, acc is the inverse of the product of in[0..i]; multiplying by prefix[i]
  // cancels all but in[i]. For {2, 5}: prefix is 1, 2, 10 and acc starts at 1/10, giving out[1] =
  // 2/10 = 1/5, then acc = 1/2 and out[0] = 1/2. in and out must not overlap, because in[i] is
  // read after out[i] is written.
  for (std::size_t i = in.size(); i-- > 0;) {
    out[i] = acc * prefix[i];
    acc *= in[i];
  }
  return true;
}

// Everything that can be rejected without the multi-scalar sum is rejected here: bad counts,
// malformed bytes, undecodable points and challenges with no inverse. A result means the proof is
// well formed, not that it holds.
std::optional<PreparedProof> prepare(std::string_view label, std::span<const std::uint8_t> proof,
                                     std::span<const Point> commitments) {
  const std::size_t m = commitments.size();
  if (!valid_parties(m)) return std::nullopt;
  auto parsed = parse_proof(proof);
  if (!parsed) return std::nullopt;
  // For a power of two, the trailing zero count is the base-2 logarithm: 64·2 = 128 gives 7
  // rounds. A mismatch is refused before any point is decoded.
  const std::size_t rounds = static_cast<std::size_t>(std::countr_zero(kBits * m));
  if (parsed->l.size() != rounds) return std::nullopt;

  PreparedProof p;
  p.m = m;
  p.rounds = rounds;
  auto a_pt = decode(parsed->a_pt), s_pt = decode(parsed->s_pt), t1 = decode(parsed->t1_pt),
       t2 = decode(parsed->t2_pt);
  if (!a_pt || !s_pt || !t1 || !t2) return std::nullopt;
  p.a_pt = *a_pt;
  p.s_pt = *s_pt;
  p.t1_pt = *t1;
  p.t2_pt = *t2;
  for (std::size_t i = 0; i < rounds; ++i) {
    auto l = decode(parsed->l[i]), r = decode(parsed->r[i]);
    if (!l || !r) return std::nullopt;
    p.l.push_back(*l);
    p.r.push_back(*r);
  }
  p.v.assign(commitments.begin(), commitments.end());
  p.t_x = parsed->t_x;
  p.t_x_blinding = parsed->t_x_blinding;
  p.e_blinding = parsed->e_blinding;
  p.a = parsed->a;
  p.b = parsed->b;

  // Replays range_proof_prove_with step by step. Each challenge must be drawn after the values it
  // is meant to bind, so moving an append across a draw would make honest proofs fail.
  Transcript t(label);
  begin_transcript(t, m);
  for (const Point& v : commitments) append_bytes32(t, "V", v.to_bytes());
  append_bytes32(t, "A", parsed->a_pt);
  append_bytes32(t, "S", parsed->s_pt);
  p.y = challenge_scalar(t, "y");
  p.z = challenge_scalar(t, "z");
  append_bytes32(t, "T1", parsed->t1_pt);
  append_bytes32(t, "T2", parsed->t2_pt);
  p.x = challenge_scalar(t, "x");
  append_scalar(t, "t_x", p.t_x);
  append_scalar(t, "t_x_blinding", p.t_x_blinding);
  append_scalar(t, "e_blinding", p.e_blinding);
  p.w = challenge_scalar(t, "w");
  for (std::size_t i = 0; i < rounds; ++i) {
    append_bytes32(t, "L", parsed->l[i]);
    append_bytes32(t, "R", parsed->r[i]);
    p.u.push_back(challenge_scalar(t, "u"));
  }

  // All inverses share one field inversion. A zero u or y cannot be inverted, and y = 1 would make
  // the divisor y − 1 of the geometric sum zero, so any of these rejects the proof.
  std::vector<Scalar> to_invert = p.u;
  to_invert.push_back(p.y);
  to_invert.push_back(p.y - Scalar::one());
  std::vector<Scalar> inv(to_invert.size());
  if (!batch_invert(to_invert, inv)) return std::nullopt;
  // Unpacks in reverse order of the pushes: y − 1 was last, y before it, and what remains lines up
  // with u.
  p.y_minus_one_inv = inv.back();
  inv.pop_back();
  p.y_inv = inv.back();
  inv.pop_back();
  p.u_inv = std::move(inv);
  return p;
}

// Terms of Σ = 0 over many proofs: scalars of the shared generators summed across
// proofs, and each proof's own points with their scalars.
struct Accumulator {
  // g[i] and h[i] belong to generator i, whatever the proof's size. The vectors grow to the
  // largest proof, and smaller ones touch only a prefix.
  std::vector<Scalar> g, h;
  Scalar value_base, blinding_base;
  std::vector<Scalar> var_scalars;
  std::vector<Point> var_points;

  void add_var(const Scalar& s, const Point& p) {
    var_scalars.push_back(s);
    var_points.push_back(p);
  }
};

// Adds weight_r·(inner-product check) + weight_c·(polynomial check) of one proof.
//  inner product: A + x·S − z·ΣGᵢ + Σ(z + y⁻ⁱ·z^(2+j)·2^(i mod 64))·Hᵢ − μ·G̃ + t_x·w·B
//                 + Σ(u²·L + u⁻²·R) − a·Σsᵢ·Gᵢ − b·Σy⁻ⁱ·sᵢ⁻¹·Hᵢ − a·b·w·B = 0
//  polynomial:    Σ z^(2+j)·Vⱼ + δ(y,z)·B + x·T1 + x²·T2 − t_x·B − t_x_blinding·G̃ = 0
// with B the value base, G̃ the blinding base and sᵢ the products of the round
// challenges selected by the bits of i.
void add_terms(const PreparedProof& p, const Scalar& weight_r, const Scalar& weight_c, Accumulator& acc) {
  const std::size_t n = kBits * p.m;
  const std::size_t k = p.rounds;
  // Grows but never shrinks, so terms already added by other proofs are kept and the new entries
  // start at zero.
  if (acc.g.size() < n) {
    acc.g.resize(n);
    acc.h.resize(n);
  }

  std::vector<Scalar> u_sq(k), u_inv_sq(k);
  Scalar s0 = Scalar::one();
  for (std::size_t j = 0; j < k; ++j) {
    u_sq[j] = p.u[j] * p.u[j];
    u_inv_sq[j] = p.u_inv[j] * p.u_inv[j];
    s0 *= p.u_inv[j];
  }
  // Round j halves on bit k-1-j of the index: a set bit takes u_j, a clear one u_j⁻¹.
  std::vector<Scalar> s(n);
  // s[0] is the product of all u_j⁻¹, as index 0 has no set bit.
  s[0] = s0;
  for (std::size_t i = 1; i < n; ++i) {
    const int top = std::bit_width(i) - 1;
    // Clears the top set bit to reach an entry already computed, then turns that round's u⁻¹ into
    // u by multiplying with u². With k = 6 and i = 5 (binary 101), top is 2, so s[5] =
    // s[1]·u_sq[3], and s[1] = s[0]·u_sq[5].
    s[i] = s[i - (std::size_t{1} << top)] * u_sq[k - 1 - static_cast<std::size_t>(top)];
  }

  const Scalar rz = weight_r * p.z;
  const Scalar ra = weight_r * p.a;
  const Scalar rb = weight_r * p.b;
  const Scalar z2 = p.z * p.z;
  Scalar y_inv_i = Scalar::one();
  // Σ_{i<n} y^i = (y^n − 1)/(y − 1), with y^n from k squarings.
  Scalar y_n = p.y;
  // Squaring k times gives y^(2^k) = y^n, since n = 2^k.
  for (std::size_t j = 0; j < k; ++j) y_n *= y_n;
  const Scalar sum_y = (y_n - Scalar::one()) * p.y_minus_one_inv;
  Scalar z_pow = z2;  // z^(2+j)
  Scalar sum_z3;      // Σ z^(3+j)
  for (std::size_t j = 0; j < p.m; ++j) {
    Scalar two_term = weight_r * z_pow;  // r·z^(2+j)·2^i
    for (std::size_t bit = 0; bit < kBits; ++bit) {
      const std::size_t i = j * kBits + bit;
      acc.g[i] -= rz + ra * s[i];
      // s[n − 1 − i] is sᵢ⁻¹: n − 1 − i flips every bit of i, which swaps each u_j with its
      // inverse. This saves n inversions.
      acc.h[i] += rz + y_inv_i * (two_term - rb * s[n - 1 - i]);
      two_term += two_term;
      // Runs on across parties, unlike two_term, which restarts for each party with the next power
      // of z.
      y_inv_i *= p.y_inv;
    }
    acc.add_var(weight_c * z_pow, p.v[j]);
    sum_z3 += z_pow * p.z;
    z_pow *= p.z;
  }
  // δ(y,z) = (z − z²)·Σyⁱ − Σz^(3+j)·(2^64 − 1); UINT64_MAX is the sum of 2^i over the 64 bit
  // positions of one output.
  const Scalar delta = (p.z - z2) * sum_y - sum_z3 * Scalar::from_u64(UINT64_MAX);

  // Only the inner-product check involves w, which ties t_x to a·b there; the polynomial check
  // ties the same t_x to the commitments. Separate weights keep an error in one check from
  // cancelling an error in the other.
  acc.value_base += weight_r * p.w * (p.t_x - p.a * p.b) + weight_c * (delta - p.t_x);
  acc.blinding_base -= weight_r * p.e_blinding + weight_c * p.t_x_blinding;
  acc.add_var(weight_r, p.a_pt);
  acc.add_var(weight_r * p.x, p.s_pt);
  acc.add_var(weight_c * p.x, p.t1_pt);
  acc.add_var(weight_c * p.x * p.x, p.t2_pt);
  for (std::size_t j = 0; j < k; ++j) {
    // u² on L and u⁻² on R match the cross terms left by the prover's fold of a and b.
    acc.add_var(weight_r * u_sq[j], p.l[j]);
    acc.add_var(weight_r * u_inv_sq[j], p.r[j]);
  }
}

// Evaluates the accumulated sum. scalars and tables must stay aligned entry by entry: all g, then
// all h, then the two bases. The first call for a given party builds its tables, so it is much
// slower than later ones.
bool accumulator_holds(const Accumulator& acc) {
  const std::size_t n = acc.g.size();
  std::vector<Scalar> scalars;
  std::vector<const FixedPoint*> tables;
  scalars.reserve(2 * n + 2);
  tables.reserve(2 * n + 2);
  for (std::size_t i = 0; i < n; ++i) {
    scalars.push_back(acc.g[i]);
    tables.push_back(&party_tables(i / kBits).g[i % kBits]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    scalars.push_back(acc.h[i]);
    tables.push_back(&party_tables(i / kBits).h[i % kBits]);
  }
  scalars.push_back(acc.value_base);
  tables.push_back(&value_base_table());
  scalars.push_back(acc.blinding_base);
  tables.push_back(&blinding_base_table());
  return msm_with_fixed(scalars, tables, acc.var_scalars, acc.var_points).is_identity();
}

// Random weights for a set of prepared proofs: any false proof makes the sum
// nonzero except with probability about 2^-252.
bool batch_holds(std::span<const PreparedProof* const> proofs) {
  // A lone proof needs only one random weight, because only the ratio between its two checks
  // matters. With several proofs, each gets two independent weights so that their errors cannot be
  // arranged to cancel.
  Accumulator acc;
  for (const PreparedProof* p : proofs) add_terms(*p, proofs.size() == 1 ? Scalar::one() : random_scalar(),
                                                  random_scalar(), acc);
  return accumulator_holds(acc);
}

// Halves a failing set until single proofs remain; a single proof is judged on
// its own, so a good proof is never named and a bad one never passes.
void find_failures(std::span<const PreparedProof* const> proofs, std::span<const std::size_t> index,
                   std::vector<std::size_t>& bad) {
  // Each call draws fresh weights. With 8 proofs and one bad, it takes 1 check of eight, then 2
  // each of four, two and one: 7 checks in all. An all-good set costs a single check.
  if (proofs.empty() || batch_holds(proofs)) return;
  if (proofs.size() == 1) {
    // index runs parallel to proofs and maps back to the caller's claim number, which differs from
    // the position here once malformed claims were skipped.
    bad.push_back(index[0]);
    return;
  }
  const std::size_t half = proofs.size() / 2;
  find_failures(proofs.first(half), index.first(half), bad);
  find_failures(proofs.subspan(half), index.subspan(half), bad);
}

}  // namespace

// ---- prover -----------------------------------------------------------------

Result<RangeProofOutput> range_proof_prove_with(std::string_view label, std::span<const Scalar> values,
                                                std::span<const Scalar> masks, const std::function<Scalar()>& nonce) {
  // Stages run in a fixed order: commitments V, then A and S, challenges y and z, T1 and T2,
  // challenge x, the opened scalars, challenge w, and the halving rounds. nonce is called 2n + 4
  // times, in the order alpha, rho, s_l, s_r, tau1, tau2, so a deterministic source must keep to
  // that order.
  const std::size_t m = values.size();
  if (!valid_parties(m)) return fail("nombre de sorties invalide pour la range proof");
  if (masks.size() != m) return fail("range proof: wrong number of blinding factors");
  std::vector<Bytes32, WipingAllocator<Bytes32>> value_bytes;
  for (const Scalar& v : values) {
    const Bytes32 b = v.to_bytes();
    // Scalars encode little-endian, so a nonzero byte from index 8 on means the value is at least
    // 2^64. When a test lets one through, the commitment uses the full value but the bit vector
    // only its low 64 bits, so the two disagree.
    if (std::any_of(b.begin() + 8, b.end(), [](std::uint8_t c) { return c != 0; }) &&
        !fault(&rangeproof_testing::ProverFaults::out_of_range_values))
      return fail("range proof: value out of range");
    value_bytes.push_back(b);
  }

  const std::size_t n = kBits * m;
  // Private copies, because the rounds below fold these vectors in place while the cached
  // generators are shared.
  std::vector<Point> gv, hv;
  gv.reserve(n);
  hv.reserve(n);
  for (std::size_t j = 0; j < m; ++j) {
    const PartyGenerators& p = party_generators(j);
    gv.insert(gv.end(), p.g.begin(), p.g.end());
    hv.insert(hv.end(), p.h.begin(), p.h.end());
  }
  const Point& value_base = generator_h();

  RangeProofOutput out;
  Transcript t(label);
  begin_transcript(t, m);
  for (std::size_t j = 0; j < m; ++j) {
    out.commitments.push_back(value_base * values[j] + Point::base_mul(masks[j]));
    append_bytes32(t, "V", out.commitments.back().to_bytes());
  }

  // Bit vector a_L; a_R = a_L − 1. A commits to them by picking Gᵢ or −Hᵢ per bit
  // with a constant-time selection, so the time does not depend on the amounts.
  SecretScalars a_l(n), a_r(n);
  const Scalar one = Scalar::one();
  Scalar alpha = nonce();
  WipeOnExit wipe_alpha(alpha);
  Point a_pt = Point::base_mul(alpha);
  Point neg_h, sel;
  for (std::size_t i = 0; i < n; ++i) {
    // For i = 75: party 1, bit 11 of its amount, hence byte 11 / 8 = 1 and shift 75 % 8 = 3. Using
    // i % 8 works because 64 is a multiple of 8.
    const std::uint8_t bit = (value_bytes[i / kBits][(i % kBits) / 8] >> (i % 8)) & 1;
    a_l[i] = Scalar::from_u64(bit);
    // Bit 1 gives the pair (1, 0), bit 0 gives (0, −1). The product a_l·a_r is thus zero for
    // either bit, and the term in A is Gᵢ or −Hᵢ.
    a_r[i] = a_l[i] - one;
    decaf_255_point_negate(neg_h.raw(), hv[i].raw());
    // Picks the last point operand, Gᵢ, when bit is 1 and −Hᵢ when it is 0. The negation above is
    // computed for both cases, so the work is the same.
    decaf_255_point_cond_sel(sel.raw(), neg_h.raw(), gv[i].raw(), bit);
    a_pt += sel;
  }

  Scalar rho = nonce();
  WipeOnExit wipe_rho(rho);
  SecretScalars s_l(n), s_r(n);
  for (auto& s : s_l) s = nonce();
  for (auto& s : s_r) s = nonce();
  Point s_pt;
  {
    SecretScalars sc;
    std::vector<Point> pts;
    sc.reserve(2 * n + 1);
    pts.reserve(2 * n + 1);
    sc.push_back(rho);
    pts.push_back(generator_g());
    sc.insert(sc.end(), s_l.begin(), s_l.end());
    pts.insert(pts.end(), gv.begin(), gv.end());
    sc.insert(sc.end(), s_r.begin(), s_r.end());
    pts.insert(pts.end(), hv.begin(), hv.end());
    // S = ρ·G̃ + Σs_lᵢ·Gᵢ + Σs_rᵢ·Hᵢ. These scalars mask the bits, so the constant-time sum is
    // required here; msm would leak them through its timing.
    s_pt = msm_consttime(sc, pts);
  }
  const Bytes32 a_bytes = a_pt.to_bytes(), s_bytes = s_pt.to_bytes();
  append_bytes32(t, "A", a_bytes);
  append_bytes32(t, "S", s_bytes);
  const Scalar y = challenge_scalar(t, "y");
  const Scalar z = challenge_scalar(t, "z");
  // The inner-product stage needs y⁻¹ for its factors.
  if (y.is_zero()) return fail("range proof: degenerate challenge");

  // l(X) = l0 + l1·X, r(X) = r0 + r1·X, t(X) = <l(X), r(X)> = t0 + t1·X + t2·X².
  SecretScalars l0(n), r0(n), r1(n);
  {
    // y_i runs through all n positions, while z_pow moves on once per party, giving the same y^i
    // and z^(2+j) that add_terms expects.
    Scalar y_i = one;
    Scalar z_pow = z * z;
    for (std::size_t j = 0; j < m; ++j) {
      Scalar two_term = z_pow;
      for (std::size_t bit = 0; bit < kBits; ++bit) {
        const std::size_t i = j * kBits + bit;
        l0[i] = a_l[i] - z;
        r0[i] = y_i * (a_r[i] + z) + two_term;
        r1[i] = y_i * s_r[i];
        two_term += two_term;
        y_i *= y;
      }
      z_pow *= z;
    }
  }
  // Only the coefficients of X and X² are committed. The constant term t0 is what the verifier
  // derives from the commitments and δ(y,z).
  Scalar t1 = inner_product(l0, r1) + inner_product(s_l, r0);
  WipeOnExit wipe_t1(t1);
  Scalar t2 = inner_product(s_l, r1);
  WipeOnExit wipe_t2(t2);
  Scalar tau1 = nonce();
  WipeOnExit wipe_tau1(tau1);
  Scalar tau2 = nonce();
  WipeOnExit wipe_tau2(tau2);
  Point t1_pt = value_base * t1 + Point::base_mul(tau1);
  Point t2_pt = value_base * t2 + Point::base_mul(tau2);
  if (fault(&rangeproof_testing::ProverFaults::shift_t1)) t1_pt += value_base;
  if (fault(&rangeproof_testing::ProverFaults::shift_t2)) t2_pt += value_base;
  const Bytes32 t1_bytes = t1_pt.to_bytes(), t2_bytes = t2_pt.to_bytes();
  append_bytes32(t, "T1", t1_bytes);
  append_bytes32(t, "T2", t2_bytes);
  const Scalar x = challenge_scalar(t, "x");

  SecretScalars a(n), b(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = l0[i] + s_l[i] * x;
    b[i] = r0[i] + r1[i] * x;
  }
  Scalar t_x = inner_product(a, b);
  if (fault(&rangeproof_testing::ProverFaults::shift_t_x)) t_x += one;
  // The blinding of t(x): tau1 and tau2 follow T1 and T2 with x and x², and the loop below adds
  // each mask with the z^(2+j) of its commitment. The polynomial check balances only if all three
  // match.
  Scalar t_x_blinding = tau2 * x * x + tau1 * x;
  if (fault(&rangeproof_testing::ProverFaults::shift_t_x_blinding)) t_x_blinding += one;
  {
    Scalar z_pow = z * z;
    for (std::size_t j = 0; j < m; ++j) {
      t_x_blinding += z_pow * masks[j];
      z_pow *= z;
    }
  }
  // Opens the blinding of A + x·S, the μ of the inner-product check.
  const Scalar e_blinding = alpha + rho * x;
  append_scalar(t, "t_x", t_x);
  append_scalar(t, "t_x_blinding", t_x_blinding);
  append_scalar(t, "e_blinding", e_blinding);
  // Drawn after t_x is absorbed, so the claimed product is fixed before the base q that carries it
  // is known.
  const Scalar w = challenge_scalar(t, "w");
  const Point q = value_base * w;

  // Inner-product argument for <a, b> = t_x over G and H' = y⁻ⁱ·Hᵢ. The factors
  // y⁻ⁱ ride on the scalars in the first round and enter the points with the
  // first fold, so H' is never built on its own.
  std::vector<Scalar> h_factor(n);
  {
    const Scalar y_inv = y.invert();
    Scalar f = one;
    for (auto& hf : h_factor) {
      hf = f;
      f *= y_inv;
    }
  }
  std::vector<Bytes32> ls, rs;
  std::size_t len = n;
  bool first = true;
  SecretScalars sc;
  std::vector<Point> pts;
  // Invariant: a, b, gv and hv all have len entries, a power of two. One output starts at 64 and
  // takes 6 rounds.
  while (len > 1) {
    const std::size_t half = len / 2;
    const auto a_lo = std::span(a).first(half), a_hi = std::span(a).subspan(half, half);
    const auto b_lo = std::span(b).first(half), b_hi = std::span(b).subspan(half, half);
    Scalar c_l = inner_product(a_lo, b_hi);
    WipeOnExit wipe_c_l(c_l);
    Scalar c_r = inner_product(a_hi, b_lo);
    WipeOnExit wipe_c_r(c_r);

    // Builds one cross term: a_part on the opposite half of G, b_part on the opposite half of H,
    // and c on q. L uses a_lo with the high G and b_hi with the low H; R is the mirror image.
    // h_offset must select the same half in hv and h_factor.
    auto side = [&](std::span<const Scalar> a_part, std::span<const Point> g_part, std::span<const Scalar> b_part,
                    std::size_t h_offset, const Scalar& c) {
      sc.clear();
      pts.clear();
      sc.insert(sc.end(), a_part.begin(), a_part.end());
      pts.insert(pts.end(), g_part.begin(), g_part.end());
      for (std::size_t i = 0; i < half; ++i) {
        // After the first fold the points already contain y⁻ⁱ, so applying the factor again would
        // count it twice.
        sc.push_back(first ? b_part[i] * h_factor[h_offset + i] : b_part[i]);
        pts.push_back(hv[h_offset + i]);
      }
      sc.push_back(c);
      pts.push_back(q);
      return msm_consttime(sc, pts).to_bytes();
    };
    ls.push_back(side(a_lo, std::span<const Point>(gv).subspan(half, half), b_hi, 0, c_l));
    rs.push_back(side(a_hi, std::span<const Point>(gv).first(half), b_lo, half, c_r));
    append_bytes32(t, "L", ls.back());
    append_bytes32(t, "R", rs.back());
    const Scalar u = challenge_scalar(t, "u");
    if (u.is_zero()) return fail("range proof: degenerate challenge");
    const Scalar u_inv = u.invert();

    for (std::size_t i = 0; i < half; ++i) {
      // In-place folding works because step i writes only index i and reads i and half + i. The
      // new product is <a,b> + u²·c_l + u⁻²·c_r, which L and R account for in the verifier's sum.
      a[i] = a[i] * u + a[half + i] * u_inv;
      b[i] = b[i] * u_inv + b[half + i] * u;
    }
    // The last round skips this fold because no later round reads the single remaining generators.
    if (half > 1) {
      // Generators are public: their folds may take variable time.
      for (std::size_t i = 0; i < half; ++i) {
        // G folds with the inverse challenges of a, and H with the inverse challenges of b, which
        // keeps the committed sum consistent. gp and hp copy the points first, since the results
        // overwrite gv[i] and hv[i].
        const Scalar gs[2] = {u_inv, u};
        const Point gp[2] = {gv[i], gv[half + i]};
        gv[i] = msm(gs, gp);
        const Scalar hs[2] = {first ? u * h_factor[i] : u, first ? u_inv * h_factor[half + i] : u_inv};
        const Point hp[2] = {hv[i], hv[half + i]};
        hv[i] = msm(hs, hp);
      }
    }
    a.resize(half);
    b.resize(half);
    gv.resize(half);
    hv.resize(half);
    len = half;
    first = false;
  }

  auto& proof = out.proof;
  // Nine fixed elements are the seven of the head plus the final a and b; 6 rounds give 32·(9 +
  // 12) = 672 bytes. The order written below is the layout parse_proof reads.
  proof.reserve(32 * (9 + 2 * ls.size()));
  put32(proof, a_bytes);
  put32(proof, s_bytes);
  put32(proof, t1_bytes);
  put32(proof, t2_bytes);
  put32(proof, t_x.to_bytes());
  put32(proof, t_x_blinding.to_bytes());
  put32(proof, e_blinding.to_bytes());
  for (std::size_t i = 0; i < ls.size(); ++i) {
    put32(proof, ls[i]);
    put32(proof, rs[i]);
  }
  put32(proof, a[0].to_bytes());
  put32(proof, b[0].to_bytes());
  return out;
}

// 64-bit amounts pass the range check by construction. Fresh random nonces are used for each
// proof, under the production label.
Result<RangeProofOutput> range_proof_prove(std::span<const std::uint64_t> amounts, std::span<const Scalar> masks) {
  std::vector<Scalar> values;
  values.reserve(amounts.size());
  for (std::uint64_t v : amounts) values.push_back(Scalar::from_u64(v));
  auto out = range_proof_prove_with(domain::rangeproof, values, masks, [] { return random_scalar(); });
  if (!out) return out;
  // The commitments travel compressed; hand the caller the points they decode to.
  std::vector<Bytes32> encoded;
  // Encoding and decoding again gives the caller the same point representatives that anyone
  // reading the compressed commitments would obtain.
  for (const Point& c : out->commitments) encoded.push_back(c.to_bytes());
  auto points = decompress_commitments(encoded);
  if (!points) return fail(points.error());
  out->commitments = std::move(*points);
  return out;
}

// Any malformed input simply yields false, with no distinction from a proof that fails its
// equations.
bool range_proof_verify_with(std::string_view label, std::span<const std::uint8_t> proof,
                             std::span<const Point> commitments) {
  auto p = prepare(label, proof, commitments);
  if (!p) return false;
  const PreparedProof* one[1] = {&*p};
  return batch_holds(one);
}

bool range_proof_verify(std::span<const std::uint8_t> proof, std::span<const Point> commitments) {
  return range_proof_verify_with(domain::rangeproof, proof, commitments);
}

namespace rangeproof_testing {
// Stores the pointer without copying, so the object must outlive its use by the prover on this
// thread. Null turns the faults off.
void set_prover_faults(const ProverFaults* faults) { t_faults = faults; }
}  // namespace rangeproof_testing

// Returns the indices of the failing claims in ascending order; empty means every claim holds,
// which includes an empty batch. Claims may cover different numbers of outputs.
std::vector<std::size_t> range_proof_verify_batch(std::span<const RangeProofClaim> claims) {
  std::vector<std::size_t> bad;
  std::vector<PreparedProof> prepared;
  std::vector<std::size_t> index;
  prepared.reserve(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    auto p = prepare(domain::rangeproof, claims[i].proof, claims[i].commitments);
    if (!p) {
      // A malformed claim is reported at once and kept out of the sum, where it could not be
      // evaluated.
      bad.push_back(i);
      continue;
    }
    prepared.push_back(std::move(*p));
    index.push_back(i);
  }
  std::vector<const PreparedProof*> ptrs;
  // Pointers are taken only once prepared is complete, so that no later push_back can invalidate
  // them.
  for (const PreparedProof& p : prepared) ptrs.push_back(&p);
  find_failures(ptrs, index, bad);
  // Malformed claims were recorded before the false ones: if claim 3 is malformed and claim 1 is
  // false, bad is {3, 1} until sorted.
  std::sort(bad.begin(), bad.end());
  return bad;
}

// All or nothing: the first encoding that does not decode fails the whole call. Otherwise the
// points keep the order of their encodings.
Result<std::vector<Point>> decompress_commitments(std::span<const Bytes32> encodings) {
  std::vector<Point> points;
  points.reserve(encodings.size());
  for (const Bytes32& e : encodings) {
    auto p = Point::from_bytes(e);
    if (!p) return fail("engagement invalide");
    points.push_back(*p);
  }
  return points;
}
}  // namespace corvane::crypto
