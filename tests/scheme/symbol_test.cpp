// Constructors, the symbol table, bindings and list operations.
#include <cstring>

#include "scheme_fixture.h"

namespace {

// These tests call the interpreter's C++ functions directly, without going through Scheme text.
// Every test gets a fresh interpreter, so numbering and global bindings start over. Cells are
// compared by pointer where sharing or copying is the point, and through show where only structure
// matters.
class SymbolTest : public SchemeTest {
 protected:
  // A slot is a (symbol . value) pair. The lookup result is used unchecked, so the name must
  // already be bound in the global frame.
  cell* value_of(const char* name) { return cdr(find_slot_in_frame(sc, sc->global_env, mk_symbol(sc, name))); }
  cell* ints(std::initializer_list<int64_t> values) {
    cell* r = sc->NIL;
    // Consing from the last value backwards keeps the order: 3, 2, 1 go on in turn to give (1 2
    // 3).
    for (auto it = std::rbegin(values); it != std::rend(values); ++it) r = cons(sc, mk_integer(sc, *it), r);
    return r;
  }
};

TEST_F(SymbolTest, InterningAndGensym) {
  EXPECT_EQ(mk_symbol(sc, "hello"), mk_symbol(sc, "hello"));
  EXPECT_STREQ(symname(mk_symbol(sc, "hello")), "hello");
  EXPECT_NE(mk_symbol(sc, "Hello"), mk_symbol(sc, "hello")) << "symbols are case-sensitive";
  EXPECT_TRUE(is_immutable(car(mk_symbol(sc, "hello")))) << "the name string is immutable";
  cell* g1 = gensym(sc);
  cell* g2 = gensym(sc);
  EXPECT_STREQ(symname(g1), "gensym-1");
  EXPECT_STREQ(symname(g2), "gensym-2");
  // Equal names do not make equal symbols: mk_symbol interns a separate cell with the same text.
  EXPECT_NE(g1, mk_symbol(sc, "gensym-1")) << "gensyms are not in the table";
  EXPECT_EQ(mk_symbol(sc, ""), mk_symbol(sc, "")) << "the empty name interns too";
}

TEST_F(SymbolTest, DefineReplacesInTheInnermostFrame) {
  cell* x = mk_symbol(sc, "x");
  cell* one = mk_integer(sc, 1);
  scheme_define(sc, sc->global_env, x, one);
  scheme_define(sc, sc->global_env, x, mk_integer(sc, 2));
  EXPECT_EQ(ivalue(value_of("x")), 2);
  int bindings = 0;
  // The global frame is a vector of buckets, each a list of slots. The name's hash modulo the
  // vector's size picks the bucket, where a repeated define would show up as a second slot for x.
  cell* bucket = vector_elem(car(sc->global_env), hash_fn("x", car(sc->global_env)->_size));
  for (cell* b = bucket; b != sc->NIL; b = cdr(b)) bindings += car(car(b)) == x;
  EXPECT_EQ(bindings, 1) << "no second binding";

  // A list frame (as a closure's environment has) binds at its front.
  cell* env = mk_environment(sc, sc->NIL, sc->global_env);
  scheme_define(sc, env, x, one);
  EXPECT_EQ(cdr(find_slot_in_frame(sc, env, x)), one);
  EXPECT_EQ(ivalue(value_of("x")), 2) << "the enclosing frame is untouched";
}

TEST_F(SymbolTest, DefineRecordsNamesAndValueNames) {
  cell* v = mk_fresh_integer(sc, 42);  // a cell: an integer in the reference has no name kept
  // Only a C++ local refers to v until the first define, and making the symbol may allocate and so
  // collect it.
  gc_protected keep(sc, v);
  scheme_define(sc, sc->global_env, mk_symbol(sc, "first-name"), v);
  scheme_define(sc, sc->global_env, mk_symbol(sc, "second-name"), v);
  EXPECT_EQ(sc->value_names.at(v), mk_symbol(sc, "first-name")) << "the earlier name stays";
  EXPECT_TRUE(sc->known_names.count("second-name"));

  // Must exist before the failing define, as it captures error lines only while alive.
  ErrorLines errors;
  scheme_define(sc, sc->global_env, mk_string(sc, "not a symbol"), v);
  EXPECT_NE(errors.text().find("Attempting to return a string from non-symbol obj"), std::string::npos);
}

TEST_F(SymbolTest, ListOperations) {
  cell* l = ints({1, 2, 3});
  cell* dotted = cons(sc, mk_integer(sc, 1), cons(sc, mk_integer(sc, 2), mk_integer(sc, 3)));
  EXPECT_EQ(show(list_ref(sc, 0, l)), "1");
  EXPECT_EQ(show(list_ref(sc, 2, l)), "3");
  EXPECT_EQ(list_ref(sc, 3, l), sc->NIL) << "n equal to the length";
  EXPECT_EQ(list_ref(sc, -1, l), sc->NIL);
  // In (1 2 . 3) the 3 is the tail, not an element, so index 2 is already past the end.
  EXPECT_EQ(list_ref(sc, 2, dotted), sc->NIL);
  EXPECT_EQ(show(reverse(sc, l)), "(3 2 1)");
  EXPECT_EQ(show(reverse(sc, dotted)), "(2 1)") << "a non-pair tail is dropped";
  EXPECT_EQ(reverse(sc, sc->NIL), sc->NIL);
  EXPECT_EQ(show(l), "(1 2 3)") << "reverse copies";

  cell* b = mk_symbol(sc, "b");
  // With nothing to copy, the second argument itself is returned.
  EXPECT_EQ(append(sc, sc->NIL, b), b);
  cell* a = ints({1, 2});
  cell* joined = append(sc, a, b);
  EXPECT_EQ(show(joined), "(1 2 . b)");
  EXPECT_NE(joined, a);
  // Both pairs of a are copied, not just the first; b then becomes the tail of the copy.
  EXPECT_NE(cdr(joined), cdr(a));
  EXPECT_EQ(show(a), "(1 2)");

  cell* in_place = reverse_in_place(sc, mk_symbol(sc, "end"), ints({1, 2, 3}));
  EXPECT_EQ(show(in_place), "(3 2 1 . end)");
}

TEST_F(SymbolTest, StringsAndVectors) {
  cell* empty = mk_string(sc, nullptr);
  EXPECT_STREQ(string_value(empty), "");
  EXPECT_EQ(empty->_object._string._length, 0);
  cell* counted = mk_counted_string(sc, "abcdef", 3);
  EXPECT_STREQ(string_value(counted), "abc");
  cell* zeros = mk_counted_string(sc, nullptr, 4);
  EXPECT_EQ(zeros->_object._string._length, 4);
  // Five bytes are compared: the four counted zeros and the terminator after them.
  EXPECT_EQ(std::memcmp(string_value(zeros), "\0\0\0\0", 5), 0);
  char shared[] = "shared";
  cell* copy = mk_string(sc, shared);
  shared[0] = 'X';
  EXPECT_STREQ(string_value(copy), "shared") << "the cell owns a copy";
  EXPECT_NE(string_value(mk_string(sc, sc->string_buffer)), sc->string_buffer) << "never the token buffer";

  // Taken before any vector is made: growth is counted by elements, so length 0 adds nothing and
  // length 3 adds 3.
  int64_t before = sc->pending_growth;
  cell* v0 = mk_vector(sc, 0);
  EXPECT_EQ(v0->_size, 0u);
  EXPECT_EQ(sc->pending_growth, before);
  cell* v = mk_vector(sc, 3);
  EXPECT_EQ(sc->pending_growth, before + 3);
  EXPECT_EQ(show(v), "#(() () ())");
  fill_vector(sc, v, mk_integer(sc, 7));
  set_vector_elem(sc, v, 1, mk_symbol(sc, "x"));
  EXPECT_EQ(show(v), "#(7 x 7)");
}

TEST_F(SymbolTest, SymbolNameHashRotatesAndXors) {
  // h = rotl5(h) ^ c over the bytes taken as signed characters.
  EXPECT_EQ(hash_fn("", 461), 0u);
  EXPECT_EQ(hash_fn("a", 461), 97u % 461);
  // Worked through: 97 << 5 is 3104, xor 98 gives 3138, and 3138 % 461 is 372. The value is too
  // small for the rotation to wrap, so a plain shift matches it.
  EXPECT_EQ(hash_fn("ab", 461), ((97u << 5) ^ 98u) % 461);
  // Byte 0xe9 is -23 when signed, which widens to 4294967273 and leaves 273 modulo 1000. Taken as
  // unsigned it would be 233, so the two readings differ here.
  uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>('\xe9')));
  EXPECT_EQ(hash_fn("\xe9", 1000), h % 1000);
}

}  // namespace
