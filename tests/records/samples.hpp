// The records behind the hand-written golden texts. Hex values are SHA-256 of short labels, as the
// shell produced them: h("txpk") = sha256 of the bytes "txpk" in lowercase hex.
#pragma once

#include <sodium.h>

#include <string>

#include "node/records/conf_tx.hpp"

namespace samples {

using namespace corvane;

// Hashes the label's bytes and spells the digest as 64 lowercase hex digits, high nibble first.
// The count cuts hex digits, not bytes, so h("e1", 16) keeps the first 8 bytes of the digest. A
// count above 64 gives the whole text.
inline std::string h(const std::string& label, std::size_t digits = 64) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(label.data()), label.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out.substr(0, digits);
}

inline std::vector<ConfOutput> two_outputs() {
  return {{h("k1"), h("cm1"), h("e1", 16)}, {h("k2"), h("cm2"), h("e2", 16)}};
}

inline ConfTx mlsag_transfer() {
  TransferTx t;
  t.version = 1;
  t.tx_pubkey = h("txpk");
  t.fee = 2;
  ConfInput in;
  in.ring = {0, 3, 7};
  in.key_image = h("ki1");
  in.pseudo_commitment = h("pc1");
  // One entry in each response list per ring member: three and three for the ring {0, 3, 7}.
  in.sig = {h("c0"), {h("r1a"), h("r1b"), h("r1c")}, {h("r2a"), h("r2b"), h("r2c")}};
  t.inputs = {in};
  t.outputs = two_outputs();
  t.range_proof = h("rp1") + h("rp2");
  return ConfTx{t};
}

inline ConfTx clsag_transfer() {
  TransferTx t;
  t.version = 1;
  t.tx_pubkey = h("txpk2");
  t.fee = 3;
  ConfInput a;
  a.ring = {1, 4, 9, 12};
  a.key_image = h("ki2");
  a.pseudo_commitment = h("pc2");
  // This signature form has a single response list, again one entry per ring member: four here and
  // two for the second input.
  a.clsag = ClsagSig{h("cc0"), {h("s1"), h("s2"), h("s3"), h("s4")}, h("d1")};
  ConfInput b;
  b.ring = {2, 5};
  b.key_image = h("ki3");
  b.pseudo_commitment = h("pc3");
  b.clsag = ClsagSig{h("cc1"), {h("s5"), h("s6")}, h("d2")};
  t.inputs = {a, b};
  t.outputs = two_outputs();
  t.range_proof = h("rp3") + h("rp4");
  return ConfTx{t};
}

inline ConfTx migration() {
  MigrationTx m;
  m.version = 1;
  m.account = "CV1-def0b17f603285ef4336f6e3e3dcd43cd18fd789277ab9d6e086b7e567539e25-60C4";
  m.sender_pubkey = h("spk");
  // This is 2^53 + 1, the smallest positive integer a double cannot hold. A path through floating
  // point would turn it into 9007199254740992.
  m.nonce = 9007199254740993u;
  // A negative time, one day before the Unix epoch, keeps the sign of the field under test.
  m.signed_at = -86400;
  m.amount = 1500;
  m.fee = 1;
  m.tx_pubkey = h("txpk3");
  m.outputs = two_outputs();
  m.range_proof = h("rp5");
  m.blinding_excess = h("bx");
  m.signature = h("sg1") + h("sg2");
  return ConfTx{m};
}

}  // namespace samples
