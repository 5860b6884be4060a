// The confidential transaction envelope and the input omission rules: the forms that read as the
// canonical text, and the envelope's own errors.
#include <gtest/gtest.h>

#include <string>

#include "node/records/conf_tx.hpp"
#include "node/records/mesh.hpp"
#include "record_forms.hpp"
#include "samples.hpp"

namespace {

using namespace corvane;
using records_test::at_end;

// Must stay above `kTransfer`, which is built from it: within a file, such globals are initialized
// in the order they are written.
const std::string kBody = R"({"version":1,"tx_pubkey":"tp","fee":2,"inputs":[],"outputs":[],"range_proof":"rp"})";
const std::string kTransfer = R"({"kind":"Transfer","tx":)" + kBody + "}";

std::string written(const ConfTx& tx) {
  std::string out;
  write_conf_tx_json(tx, out);
  return out;
}

TEST(ConfTx, AcceptedFormsWriteTheCanonicalText) {
  // The values follow the key order of `kBody`, since the array form has only position to go by.
  const std::string body_array = R"([1,"tp",2,[],[],"rp"])";
  const std::string body_reordered =
      R"({"range_proof":"rp","outputs":[],"inputs":[],"fee":2,"tx_pubkey":"tp","version":1})";
  // Where `tx` comes first, its content has to be held until `kind` says which type to read. The
  // unknown key `x` holds a `kind` and a `tx` of its own, which must not be taken for the
  // envelope's. The tag may also be an object with a null, `{"Transfer":null}`, on either side of
  // the body.
  const std::string inputs[] = {
      kTransfer,
      R"({"tx":)" + body_reordered + R"(,"kind":"Transfer"})",
      " {\n\t\"tx\" : " + kBody + " ,\r\n \"kind\" : \"Transfer\" } \n",
      R"({"x":{"kind":"Migration","tx":[]},"kind":"Transfer","y":[1,[2]],"tx":)" + kBody + R"(,"z":null})",
      R"({"kind":{"Transfer":null},"tx":)" + kBody + "}",
      R"({"tx":)" + kBody + R"(,"kind":{ "Transfer" : null }})",
      R"({"kind":"Transfer","tx":)" + body_array + "}",
      R"(["Transfer",)" + body_array + "]",
      R"([ "Transfer" , )" + body_reordered + " ]",
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    auto tx = read_conf_tx_json(in);
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_TRUE(tx->is_transfer());
    // One expected text for all forms: nothing of the input's order, spacing or extra keys may
    // survive.
    EXPECT_EQ(written(*tx), kTransfer);
  }
}

TEST(ConfTx, EnvelopeErrors) {
  const std::string expect_two = "expected `Transfer` or `Migration`";
  struct Row {
    std::string text;
    std::string error;  // without the position suffix
    bool at_end;        // the suffix points after the last byte
  };
  // The tag is matched with its capitals, so `transfer` is unknown. Its object form must hold
  // exactly one entry, and is refused in the array form, where only a string will do. A `version`
  // of 256 is one more than a u8 can hold. An error inside the body ends before the envelope does,
  // so those rows do not point at the end.
  const Row rows[] = {
      {"{}", "missing field `kind`", true},
      {R"({"tx":)" + kBody + "}", "missing field `kind`", true},
      {R"({"kind":"Transfer"})", "missing field `tx`", true},
      {R"({"kind":"Migration","x":1})", "missing field `tx`", true},
      {R"({"kind":"Transfer","kind":"Transfer","tx":)" + kBody + "}", "duplicate field `kind`", false},
      {R"({"tx":)" + kBody + R"(,"tx":)" + kBody + R"(,"kind":"Transfer"})", "duplicate field `tx`", false},
      {R"({"kind":"transfer","tx":)" + kBody + "}", "unknown variant `transfer`, " + expect_two, false},
      {R"({"kind":5,"tx":)" + kBody + "}", "expected value", false},
      {R"({"kind":["Transfer"],"tx":)" + kBody + "}", "expected value", false},
      {R"({"kind":{"Transfer":null,"x":1},"tx":)" + kBody + "}", "expected value", false},
      {"[]", "invalid length 0, expected adjacently tagged enum ConfTx", true},
      {R"(["Migration"])", "invalid length 1, expected adjacently tagged enum ConfTx", true},
      {R"([{"Transfer":null},)" + kBody + "]", "invalid type: map, expected variant identifier", false},
      {R"(["Transfer",)" + kBody + ",1]", "trailing characters", false},
      {R"(["Swap",)" + kBody + "]", "unknown variant `Swap`, " + expect_two, false},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum ConfTx", false},
      {R"("Transfer")", R"(invalid type: string "Transfer", expected adjacently tagged enum ConfTx)", false},
      // Errors of the body pass through, also when the body came before the tag.
      {R"({"kind":"Migration","tx":)" + kBody + "}", "missing field `account`", false},
      {R"({"tx":{"version":256},"kind":"Transfer"})", "invalid value: integer `256`, expected u8", false},
      {R"({"tx":5,"kind":"Transfer"})", "invalid type: integer `5`, expected struct TransferTx", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto tx = read_conf_tx_json(row.text);
    ASSERT_FALSE(tx);
    // Errors at the end are compared whole; for the others the column is left open and only the
    // message and the line are checked.
    if (row.at_end)
      EXPECT_EQ(tx.error(), row.error + at_end(row.text));
    else
      EXPECT_EQ(tx.error().rfind(row.error + " at line 1 column ", 0), 0u) << tx.error();
  }
}

// Content met before its tag belongs to a known key: holding it counts its nesting against the
// limit. After the tag the content is read at once and fails at its first wrong value instead.
TEST(ConfTx, HeldContentKeepsTheNestingLimit) {
  // `nest(3)` gives `[[[]]]`.
  const auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The outer object is level 1, so the 127th bracket would open level 128 and is refused. Behind
  // the five bytes of `{"d":` that bracket is in column 132; behind `{"tx":` it is in column 133.
  const std::string limit = "recursion limit exceeded at line 1 column 132";
  struct Row {
    std::string text;
    std::string error;  // the whole error, or its start when `prefix`
    bool prefix;
  };
  // In the second row the tag is already known: the bracket in column 25 opens the body's array
  // form, and the next one stands where `version` should be, so reading stops long before the
  // limit. With 126 brackets the total is 127 levels, which can be held.
  const Row rows[] = {
      {R"({"tx":)" + nest(128) + R"(,"kind":"Transfer"})", "recursion limit exceeded at line 1 column 133", false},
      {R"({"kind":"Transfer","tx":)" + nest(128) + "}", "invalid type: sequence, expected u8 at line 1 column 25", false},
      {R"({"d":)" + nest(128) + R"(,"t":"Tx"})", limit, false},
      {R"({"d":)" + nest(127) + R"(,"t":"Conf"})", limit, false},
      // One level less is within the limit: the content is read and refused for its type.
      {R"({"tx":)" + nest(126) + R"(,"kind":"Transfer"})", "invalid type: sequence, expected u8", true},
      {R"({"d":)" + nest(126) + R"(,"t":"Tx"})", "invalid type: sequence, expected a string", true},
      // Values of unknown keys stay unlimited.
      {R"({"x":)" + nest(1000) + R"(,"d":)" + kTransfer + R"(,"t":"Conf"})", "", false},
  };
  for (const auto& row : rows) {
    // Only the start is traced, as the texts run to thousands of brackets.
    SCOPED_TRACE(row.text.substr(0, 12));
    // Picks the reader by the `"t":` key. The closing quote matters: `"tx":` does not match.
    const bool mesh = row.text.find(R"("t":)") != std::string::npos;
    // Stays empty when reading succeeds, so a row with an empty error expects success.
    std::string error;
    if (mesh) {
      auto p = read_mesh_payload_json(row.text);
      if (!p) error = p.error();
    } else {
      auto tx = read_conf_tx_json(row.text);
      if (!tx) error = tx.error();
    }
    if (row.prefix)
      EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    else
      EXPECT_EQ(error, row.error);
  }
}

TEST(ConfTx, OptionalAndListReaders) {
  auto none = read_opt_conf_tx_json(" null ");
  // Two layers: the outer result says that the text was read, the inner optional that it was null.
  // A cut-off `nul` fails the outer one and does not count as absent.
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
  auto some = read_opt_conf_tx_json(kTransfer);
  ASSERT_TRUE(some && some->has_value());
  EXPECT_EQ(written(**some), kTransfer);
  EXPECT_FALSE(read_opt_conf_tx_json("nul"));

  auto empty = read_conf_tx_list_json("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto two = read_conf_tx_list_json("[" + kTransfer + "," + written(samples::migration()) + "]");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_TRUE((*two)[1].is_migration());
  // One bad element fails the whole list, with that element's own error.
  auto bad = read_conf_tx_list_json("[" + kTransfer + R"(,{"kind":"Transfer"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("missing field `tx`", 0), 0u) << bad.error();
}

TEST(ConfTx, DiagnosticText) {
  TransferTx t{1, "tp", 2, {ConfInput{{3}, "ki", "pc", {}, std::nullopt}}, {}, "rp"};
  // The empty signature is printed in full and the absent one as `None`, although the compact JSON
  // leaves both out.
  EXPECT_EQ(json::debug_text(ConfTx{t}),
            "Transfer(TransferTx { version: 1, tx_pubkey: \"tp\", fee: 2, inputs: [ConfInput { ring: [3], "
            "key_image: \"ki\", pseudo_commitment: \"pc\", sig: MlsagSig { c0: \"\", r1: [], r2: [] }, clsag: None "
            "}], outputs: [], range_proof: \"rp\" })");
  MigrationTx m{1, "a\"b", "sp", 7, -1, 100, 2, "tp", {}, "rp", "bx", "sg"};
  // The quote inside `account` must come out escaped. Only the start is compared, so the later
  // fields are not checked here.
  EXPECT_EQ(json::debug_text(ConfTx{m}).rfind("Migration(MigrationTx { version: 1, account: \"a\\\"b\", ", 0), 0u);
}

// Which signature keys an input's compact text carries.
TEST(ConfInput, SignatureKeysLeftOutOnlyWhenEmptyOrAbsent) {
  // Has no closing brace: each tail adds its keys and closes the object.
  const std::string head = R"({"ring":[1],"key_image":"k","pseudo_commitment":"p")";
  const ClsagSig clsag{"c", {"s"}, "d"};
  struct Row {
    MlsagSig sig;
    std::optional<ClsagSig> clsag;
    std::string tail;
  };
  // `sig` is left out only when all three parts are empty: a lone `r2` entry still writes it, with
  // its empty parts. The two keys are decided separately, so a row can carry both, `sig` first.
  const Row rows[] = {
      {{}, std::nullopt, "}"},
      {{"c", {}, {}}, std::nullopt, R"(,"sig":{"c0":"c","r1":[],"r2":[]}})"},
      {{"", {}, {"x"}}, std::nullopt, R"(,"sig":{"c0":"","r1":[],"r2":["x"]}})"},
      {{}, clsag, R"(,"clsag":{"c0":"c","s":["s"],"d":"d"}})"},
      {{"c", {"a"}, {"b"}}, clsag, R"(,"sig":{"c0":"c","r1":["a"],"r2":["b"]},"clsag":{"c0":"c","s":["s"],"d":"d"}})"},
  };
  for (const auto& row : rows) {
    ConfInput in{{1}, "k", "p", row.sig, row.clsag};
    std::string out;
    write_conf_input_json(in, out);
    EXPECT_EQ(out, head + row.tail);
    auto back = read_conf_input_json(out);
    ASSERT_TRUE(back) << back.error();
    // A key that was left out must read back as the empty or absent value it stood for.
    EXPECT_EQ(*back, in);
  }
}

TEST(ConfInput, ReadingSignatureKeys) {
  const std::string head = R"({"ring":[1],"key_image":"k","pseudo_commitment":"p")";
  // An empty signature given in full, or a null clsag, reads and is then left out.
  for (const std::string tail : {R"(,"sig":{"c0":"","r1":[],"r2":[]}})", R"(,"clsag":null})",
                                 R"(,"clsag":null,"sig":{"r2":[],"r1":[],"c0":""}})"}) {
    auto in = read_conf_input_json(head + tail);
    ASSERT_TRUE(in) << in.error();
    // Both spellings end in the same state as a missing key, so writing gives just the head and
    // its brace.
    EXPECT_TRUE(in->sig.empty());
    EXPECT_FALSE(in->clsag);
    std::string out;
    write_conf_input_json(*in, out);
    EXPECT_EQ(out, head + "}");
  }
  struct Row {
    std::string tail;
    std::string error;
  };
  // A null `clsag` still counts as given, so a second one is a duplicate. `sig` has no null form,
  // and once present it needs all of its keys, even when their values are empty.
  const Row rows[] = {
      {R"(,"clsag":null,"clsag":{"c0":"c","s":[],"d":"d"}})", "duplicate field `clsag`"},
      {R"(,"sig":null})", "invalid type: null, expected struct MlsagSig"},
      {R"(,"sig":{"c0":"","r1":[]}})", "missing field `r2`"},
      {R"(,"clsag":{"c0":"c","s":[1],"d":"d"}})", "invalid type: integer `1`, expected a string"},
      {R"(,"clsag":nul})", "expected ident"},
  };
  for (const auto& row : rows) {
    auto in = read_conf_input_json(head + row.tail);
    ASSERT_FALSE(in) << row.tail;
    EXPECT_EQ(in.error().rfind(row.error + " at line 1 column ", 0), 0u) << in.error();
  }
}

}  // namespace
