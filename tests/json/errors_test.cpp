// Every reader error as its full text, position suffix included, on one-line and multi-line
// inputs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/json/toy.hpp"

namespace {
using namespace toy;

// Each test is a table of inputs with the exact text the reader must answer. A row carries its own
// reading function, one instance of this template per target type, which parses the input, drops
// the value and returns either the error or `ok`. Accepted inputs can therefore sit in the same
// table as rejected ones. The tables pin down wording and position together, so a change in when
// the reader consumes a byte shows up as a shifted column even if the message stays the same.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r ? std::string("ok") : r.error();
}

// The reader is held as a `std::function` so that rows for different target types fit into one
// vector.
struct Case {
  std::function<std::string(std::string_view)> read;
  std::string input;
  std::string expected;
};

void run(const std::vector<Case>& cases) {
  // A mismatch does not stop the loop, so one run shows all the rows that a change has moved. The
  // input is printed because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << "input: " << c.input;
}

// These shorten the rows for the two most used targets; other types name their instance in the row
// itself.
const auto pair = error_of<Pair>;
const auto scalars = error_of<Scalars>;

// Columns count bytes from 1, and an unexpected byte is itself counted. In `{"a" 1}` the `1` is
// the sixth byte, hence column 6. At the end of input the column is that of the last byte, so
// three spaces give 3 and an empty text gives 0.
TEST(Errors, Syntax) {
  run({
      {pair, "", "EOF while parsing a value at line 1 column 0"},
      {pair, "   ", "EOF while parsing a value at line 1 column 3"},
      {pair, "{", "EOF while parsing an object at line 1 column 1"},
      {pair, R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {pair, R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {pair, R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {pair, R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {pair, R"({"a)", "EOF while parsing a string at line 1 column 3"},
      {pair, R"({"a":1,"b":"x)", "EOF while parsing a string at line 1 column 13"},
      {pair, R"([1,"x")", "EOF while parsing a list at line 1 column 6"},
      {pair, R"({"a" 1})", "expected `:` at line 1 column 6"},
      {pair, R"({"a":1 "b":"x"})", "expected `,` or `}` at line 1 column 8"},
      {pair, R"([1 "x"])", "expected `,` or `]` at line 1 column 4"},
      {pair, R"({"a":tru})", "expected ident at line 1 column 9"},
      {pair, R"({"a":nul)", "EOF while parsing a value at line 1 column 8"},
      {pair, R"({"a":+1})", "expected value at line 1 column 6"},
      {pair, R"({"a":.5})", "expected value at line 1 column 6"},
      {pair, R"({"a":1,"b":"\x"})", "invalid escape at line 1 column 14"},
      {pair, R"({"a":1,"b":"\uZZZZ"})", "invalid escape at line 1 column 18"},
      {pair, R"({"a":01,"b":""})", "invalid number at line 1 column 7"},
      {pair, R"({"a":-,"b":""})", "invalid number at line 1 column 7"},
      {pair, R"({"a":1.,"b":""})", "invalid number at line 1 column 8"},
      {pair, R"({"a":1e,"b":""})", "invalid number at line 1 column 8"},
      {pair, R"({"a":1e+})", "invalid number at line 1 column 9"},
      {pair, "{\"a\":1,\"b\":\"\xff\"}", "invalid unicode code point at line 1 column 14"},
      {pair, "{\"a\":1,\"b\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 15"},
      {pair, "{\"a\":1,\"b\":\"x\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {pair, R"({1:2})", "key must be a string at line 1 column 2"},
      {pair, R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {pair, R"({"a":1,"b":"\ud800"})", "unexpected end of hex escape at line 1 column 19"},
      {pair, R"({"a":1,"b":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {pair, R"({"a":1,"b":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 24"},
      {pair, R"({"a":1,})", "trailing comma at line 1 column 8"},
      {pair, R"([1,"x",])", "trailing comma at line 1 column 8"},
      {pair, R"({"a":1,"b":"x"} x)", "trailing characters at line 1 column 17"},
      {pair, R"({"a":1,"b":"x"}{})", "trailing characters at line 1 column 16"},
      {pair, R"([1,"x",3])", "trailing characters at line 1 column 8"},
  });
}

// A record may be written as an object or as an array of its fields in order. In an object,
// missing fields are known only at the closing brace, and the first one in declared order is
// named: `{}` reports `a`, not `b`. A duplicate is reported as soon as the repeated key has been
// read, before its value, so the second `"a"` in `{"a":1,"a":1,"b":""}` ends at column 10.
TEST(Errors, RecordShape) {
  // For a short array the length in the message is the index of the first absent field that has no
  // default, not the number of elements given. `["i",1]` holds two elements, yet the message says
  // 3, because index 2 can be defaulted and index 3 cannot. In the same way four elements give 8.
  // With eight real elements the two counts agree.
  run({
      {pair, R"({"a":1})", "missing field `b` at line 1 column 7"},
      {pair, R"({})", "missing field `a` at line 1 column 2"},
      {pair, R"({ "b" : "" } )", "missing field `a` at line 1 column 12"},
      {pair, R"({"a":1,"a":1,"b":""})", "duplicate field `a` at line 1 column 10"},
      {pair, R"({"a" :1,"b":"", "b" :"x"})", "duplicate field `b` at line 1 column 20"},
      {pair, R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {pair, R"([1])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 3"},
      {error_of<Single>, R"([])", "invalid length 0, expected struct Single with 1 element at line 1 column 2"},
      {pair, R"("s")", "invalid type: string \"s\", expected struct Pair at line 1 column 3"},
      {pair, R"(7)", "invalid type: integer `7`, expected struct Pair at line 1 column 1"},
      {pair, R"(null)", "invalid type: null, expected struct Pair at line 1 column 4"},
      // A key spelt with other capitals is unknown: skipped, and the field is missing.
      {pair, R"({"A":1,"b":""})", "missing field `a` at line 1 column 14"},
      // The field after defaulted ones decides the count.
      {error_of<Toy>, R"(["i",1,[],2])", "invalid length 8, expected struct Toy with 10 elements at line 1 column 12"},
      {error_of<Toy>, R"(["i",1])", "invalid length 3, expected struct Toy with 10 elements at line 1 column 7"},
      {error_of<Toy>, R"(["i",1,[],null,7,null,{"c0":"","r1":[]},5])",
       "invalid length 8, expected struct Toy with 10 elements at line 1 column 42"},
  });
}

// A number's spelling decides how it is classed before the target type is looked at. A fraction or
// exponent makes it floating point, so `5.0` and `5e0` are the wrong type for a `u64` even though
// they are whole. An integer that is merely out of range, such as `-1` for `u64` or `256` for
// `u8`, is the right type with an invalid value.
TEST(Errors, ValueTypesAndRanges) {
  // Integers too large for 64 bits turn into floating point, which changes the message.
  // 9223372036854775808 still fits a `u64`, so for `i64` it is an invalid value, while
  // -9223372036854775809 fits neither and becomes an invalid type. The `big` field goes another
  // way: it reads digits only, so a string or `null` is an invalid number, and `1.5` stops at the
  // dot in column 9, where a comma or brace was due. Its limit is just below 2^128. Wrong scalars
  // are reported after they are read, but a wrong array or object before its bracket is consumed,
  // hence column 5 for `[1]`.
  run({
      {pair, R"({"a":"5","b":""})", "invalid type: string \"5\", expected u64 at line 1 column 8"},
      {pair, R"({"a":1,"b":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {pair, R"({"a":[1],"b":""})", "invalid type: sequence, expected u64 at line 1 column 5"},
      {pair, R"({"a":{},"b":""})", "invalid type: map, expected u64 at line 1 column 5"},
      {pair, R"({"a":null,"b":""})", "invalid type: null, expected u64 at line 1 column 9"},
      {pair, R"({"a":true,"b":""})", "invalid type: boolean `true`, expected u64 at line 1 column 9"},
      {pair, R"({"a":1,"b":false})", "invalid type: boolean `false`, expected a string at line 1 column 16"},
      {pair, R"({"a":5.0,"b":""})", "invalid type: floating point `5.0`, expected u64 at line 1 column 8"},
      {pair, R"({"a":5e0,"b":""})", "invalid type: floating point `5.0`, expected u64 at line 1 column 8"},
      {pair, R"({"a":-1,"b":""})", "invalid value: integer `-1`, expected u64 at line 1 column 7"},
      {pair, R"({"a":18446744073709551616,"b":""})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 25"},
      {pair, R"({"a":"x\"y\n\u0007","b":""})",
       "invalid type: string \"x\\\"y\\n\\u{7}\", expected u64 at line 1 column 19"},
      {scalars, R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {scalars, R"({"u16":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {scalars, R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {scalars, R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {scalars, R"({"i64":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 27"},
      {scalars, R"({"count":-3})", "invalid value: integer `-3`, expected usize at line 1 column 11"},
      {scalars, R"({"count":2.5})", "invalid type: floating point `2.5`, expected usize at line 1 column 12"},
      {scalars, R"({"count":"1"})", "invalid type: string \"1\", expected usize at line 1 column 12"},
      {scalars, R"({"f":null})", "invalid type: null, expected f64 at line 1 column 9"},
      {scalars, R"({"f":1e400})", "number out of range at line 1 column 10"},
      {scalars, R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {scalars, R"({"big":-1})", "number out of range at line 1 column 8"},
      {scalars, R"({"big":340282366920938463463374607431768211456})", "number out of range at line 1 column 46"},
      {scalars, R"({"big":"1"})", "invalid number at line 1 column 8"},
      {scalars, R"({"big":null})", "invalid number at line 1 column 8"},
      {scalars, R"({"big":01})", "invalid number at line 1 column 9"},
      {scalars, R"({"big":1.5})", "expected `,` or `}` at line 1 column 9"},
      {scalars, R"([0,0,0,0,0,0,1e5])", "expected `,` or `]` at line 1 column 15"},
      {error_of<Toy>, R"({"id":"","amount":0,"color":"Red","ring":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 44"},
      {error_of<Toy>, R"({"id":"","amount":0,"color":"Red","weights":[]})",
       "invalid type: sequence, expected a map at line 1 column 44"},
  });
}

TEST(Errors, Depth) {
  // 127 open lists are the deepest a typed value may go. The next case adds one more and is
  // refused at its 128th bracket, before any closing bracket is seen.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(error_of<Nest>(ok), "ok");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of<Nest>(deep), "recursion limit exceeded at line 1 column 128");
  // Skipped values carry no limit and use no recursion.
  const std::string skipped = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"a":1,"b":""})";
  EXPECT_EQ(error_of<Pair>(skipped), "ok");
  // The same depth is built from objects, with `0` as the innermost value, because each level here
  // also has a key and a colon to get past. The `a` and `b` after it show that reading resumes at
  // the right byte.
  const std::string objects = R"({"x":)" + [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += R"({"k":)";
    s += "0";
    for (int i = 0; i < 100000; ++i) s += "}";
    return s;
  }() + R"(,"a":1,"b":""})";
  EXPECT_EQ(error_of<Pair>(objects), "ok");
  // The prefix `{"x":` is 5 bytes, so the input ends at column 100005. The message names a list,
  // the innermost container still open, and not the record around it.
  const std::string unclosed = R"({"x":)" + std::string(100000, '[');
  EXPECT_EQ(error_of<Pair>(unclosed), "EOF while parsing a list at line 1 column 100005");
}

// The unknown key `x` is in no field of the record, so its value is passed over without being
// stored. It still has to be valid JSON, with the same messages as for values that are read. Apart
// from the two truncated rows, `a` and `b` follow with good values, so the error can come only
// from the skipped part.
TEST(Errors, SkippedValuesAreStillChecked) {
  // The last two rows show that the kind of each open container is remembered. `{"x":{"k":[` ends
  // inside the list. Once `[]` has closed it and `}` the inner object, the outer record is the one
  // left open, and the message says object.
  run({
      {pair, R"({"x":[1,],"a":1,"b":""})", "trailing comma at line 1 column 9"},
      {pair, R"({"x":{"k":1,},"a":1,"b":""})", "trailing comma at line 1 column 13"},
      {pair, R"({"x":[1 2],"a":1,"b":""})", "expected `,` or `]` at line 1 column 9"},
      {pair, R"({"x":{"k" 1},"a":1,"b":""})", "expected `:` at line 1 column 11"},
      {pair, R"({"x":{"k":1 "j":2},"a":1,"b":""})", "expected `,` or `}` at line 1 column 13"},
      {pair, R"({"x":{1:2},"a":1,"b":""})", "key must be a string at line 1 column 7"},
      {pair, R"({"x":[tx],"a":1,"b":""})", "expected ident at line 1 column 8"},
      {pair, R"({"x":"\q","a":1,"b":""})", "invalid escape at line 1 column 8"},
      {pair, R"({"x":[01],"a":1,"b":""})", "invalid number at line 1 column 8"},
      {pair, R"({"x":[+],"a":1,"b":""})", "expected value at line 1 column 7"},
      {pair, R"({"x":{"k":[)", "EOF while parsing a list at line 1 column 11"},
      {pair, R"({"x":{"k":[]})", "EOF while parsing an object at line 1 column 13"},
  });
}

TEST(Errors, Enumerations) {
  // Despite its name this reads a `Single`, whose field `s` takes the one variant `Only`; the
  // colour enumeration is reached through `Toy` in the first row.
  const auto color = error_of<Single>;
  const auto message = error_of<Message>;
  const auto envelope = error_of<Envelope>;
  // A variant without content may be written as its bare name or as an object with `null`, and
  // such an object must close after one entry: in `{"Ping":null,"Ping":null}` the error comes at
  // column 12, right after the first `null`, not as a duplicate. An envelope takes `kind` and `tx`
  // in either order, or both as an array, and names `kind` first when both are absent. Content
  // that arrives before its tag must already be sound JSON, so the comma in `{"n":1,}` is refused
  // at column 14. The list of allowed names changes its wording for one, two or more variants.
  run({
      {error_of<Toy>, R"({"id":"","amount":0,"color":"Purple"})",
       "unknown variant `Purple`, expected one of `Red`, `Green`, `Blue` at line 1 column 36"},
      {color, R"({"s":"Other"})", "unknown variant `Other`, expected `Only` at line 1 column 12"},
      // Outside bytes are escaped before they reach a message.
      {color, R"({"s":"O\n\u001b[31m"})", "unknown variant `O\\n\\u{1b}[31m`, expected `Only` at line 1 column 20"},
      {color, R"({"s":{"Only":null}})", "ok"},
      {color, R"({"s":{"Only":1}})", "invalid type: integer `1`, expected unit at line 1 column 14"},
      {color, R"({"s":{"Only":null,"x":1}})", "expected value at line 1 column 17"},
      {color, R"({"s":{"Only":null)", "EOF while parsing an object at line 1 column 17"},
      {color, R"({"s":{}})", "expected value at line 1 column 7"},
      {color, R"({"s":5})", "expected value at line 1 column 6"},
      {message, R"("Ping")", "ok"},
      {message, R"({"Ping":null})", "ok"},
      {message, R"("Hello")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {message, R"("Wrapped")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
      {message, R"({"Ping":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {message, R"({"Ping":null,"Ping":null})", "expected value at line 1 column 12"},
      {message, R"({"Pong":null})", "unknown variant `Pong`, expected one of `Hello`, `Ping`, `Wrapped` at line 1 column 7"},
      {message, R"({"Hello":[]})",
       "invalid length 0, expected struct variant Message::Hello with 2 elements at line 1 column 11"},
      {message, R"({"Hello":5})", "invalid type: integer `5`, expected struct variant Message::Hello at line 1 column 10"},
      {message, R"({"Hello":{"node_id":null}})", "missing field `port` at line 1 column 25"},
      {message, R"([])", "expected value at line 1 column 1"},
      {envelope, R"({})", "missing field `kind` at line 1 column 2"},
      {envelope, R"({"tx":{"fee":1,"note":""}})", "missing field `kind` at line 1 column 26"},
      {envelope, R"({"kind":"Body"})", "missing field `tx` at line 1 column 15"},
      {envelope, R"({"kind":"Body","kind":"Body"})", "duplicate field `kind` at line 1 column 21"},
      {envelope, R"({"tx":{},"tx":{}})", "duplicate field `tx` at line 1 column 13"},
      {envelope, R"({"kind":"Body","tx":{"fee":1,"note":""},"tx":1})", "duplicate field `tx` at line 1 column 44"},
      {envelope, R"({"kind":"Nope","tx":{}})", "unknown variant `Nope`, expected `Body` or `Other` at line 1 column 14"},
      {envelope, R"({"kind":5})", "expected value at line 1 column 9"},
      {envelope, R"({"kind":{"Body":null,"x":1}})", "expected value at line 1 column 20"},
      {envelope, R"({"kind":{"Body":1}})", "invalid type: integer `1`, expected unit at line 1 column 17"},
      {envelope, R"({"kind":{"Body":null},"tx":{"fee":1,"note":""}})", "ok"},
      // The held content is read once the tag is known: its errors keep their own positions.
      {envelope, R"({"tx":{"fee":"1"},"kind":"Body"})", "invalid type: string \"1\", expected u64 at line 1 column 16"},
      {envelope, R"({"tx":{"n":1},"kind":"Body"})", "missing field `fee` at line 1 column 13"},
      {envelope, R"({"tx":{"n":1,},"kind":"Other"})", "trailing comma at line 1 column 14"},
      {envelope, R"([])", "invalid length 0, expected adjacently tagged enum Envelope at line 1 column 2"},
      {envelope, R"(["Body"])", "invalid length 1, expected adjacently tagged enum Envelope at line 1 column 8"},
      {envelope, R"([1,{}])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {envelope, R"([{"Body":null},{}])", "invalid type: map, expected variant identifier at line 1 column 1"},
      {envelope, R"(["Other",{"n":1},3])", "trailing characters at line 1 column 18"},
      {envelope, R"(["Other",{"n":1}])", "ok"},
      {envelope, R"(5)", "invalid type: integer `5`, expected adjacently tagged enum Envelope at line 1 column 1"},
  });
}

TEST(Errors, MultiLinePositions) {
  run({
      {pair, "\n\n", "EOF while parsing a value at line 3 column 0"},
      {pair, "{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3 column 5"},
      {pair, "{\n  \"a\": 1\n}", "missing field `b` at line 3 column 1"},
      {pair, "[\n  1\n]", "invalid length 1, expected struct Pair with 2 elements at line 3 column 1"},
      {pair, "{\"a\": 1,\n \"b\": \"x\ny\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
      {pair, "{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {pair, "{\n  \"a\": 1\n  \"b\": \"\"\n}", "expected `,` or `}` at line 3 column 3"},
      {pair, "{\n  \"a\": \"1\",\n  \"b\": \"\"\n}", "invalid type: string \"1\", expected u64 at line 2 column 10"},
      {pair, "{\"a\":1,\"b\":\"\"}\n\n  x", "trailing characters at line 3 column 3"},
      {pair, "{\"a\":1,\"b\":\"\"}\n \t\r\n", "ok"},
      {pair, "[1,\n\"x\",\n]", "trailing comma at line 3 column 1"},
      {error_of<Envelope>, "{\n \"tx\": {\n  \"fee\": -1\n },\n \"kind\": \"Body\"\n}",
       "invalid value: integer `-1`, expected u64 at line 3 column 11"},
  });
}

}  // namespace
