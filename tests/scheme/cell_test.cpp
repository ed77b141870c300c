// The cell model: predicates, untyped accessors, typed accessors and their
// exceptions, list length and primitive names.
#include <functional>

#include "scheme_fixture.h"

namespace {

// Builds cells of each kind and checks what predicates and accessors answer, including for kinds
// they refuse. The numeric accessors convert, the typed ones throw IncorrectSchemeOBJ, and the
// variants ending in _sc report through the error hook and return null or 0. Identity counts as
// much as value, so several checks compare cell pointers. Some states are made by hand: a closure
// flagged as a continuation, and lists whose last pair points back into them.
class CellTest : public SchemeTest {};

TEST_F(CellTest, NumericPredicatesAcrossKinds) {
  // The expected answers are compared as numbers, so a predicate that returned some other nonzero
  // value for true would fail.
  struct row {
    cell* value;
    int number, real, integer, rational, num_integer;
    const char* why;
  };
  // is_real holds for each kind of number here, not just for reals. is_integer also accepts a
  // character, so code that needs an integer number has to ask is_num_integer.
  const row rows[] = {
      {mk_integer(sc, 3), 1, 1, 1, 0, 1, "integer"},
      {mk_real(sc, 3.0), 1, 1, 0, 0, 0, "real"},
      {mk_rational(sc, 1, 3), 1, 1, 0, 1, 0, "rational"},
      {mk_character(sc, 'a'), 0, 0, 1, 0, 0, "a character reads as kind integer"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(is_number(r.value), r.number);
    EXPECT_EQ(is_real(r.value), r.real);
    EXPECT_EQ(is_integer(r.value), r.integer);
    EXPECT_EQ(is_rational(r.value), r.rational);
    EXPECT_EQ(is_num_integer(r.value), r.num_integer);
  }
  EXPECT_TRUE(is_nonneg(mk_integer(sc, 0)));
  EXPECT_FALSE(is_nonneg(mk_integer(sc, -1)));
}

// An integer of the fixnum range is held in the reference: every value of it
// is the same immutable number, with no cell. The values either side of the
// range get cells of their own, and so does a fresh integer; each character
// 0-255 is one immutable cell that every value of it shares.
TEST_F(CellTest, SmallValuesShareOneImmutableCellEach) {
  struct row {
    int64_t value;
    bool shared;
  };
  // Both edges of the fixnum range appear with their outside neighbours, so moving a limit by one
  // in the implementation changes an answer.
  const row integers[] = {{FIXNUM_MIN - 1, false}, {FIXNUM_MIN, true}, {-1, true},          {0, true},
                          {FIXNUM_MAX, true},      {FIXNUM_MAX + 1, false}, {INT64_MIN, false}, {INT64_MAX, false}};
  for (const row& r : integers) {
    SCOPED_TRACE(r.value);
    cell* a = mk_integer(sc, r.value);
    ASSERT_TRUE(is_num_integer(a));
    EXPECT_EQ(ivalue(a), r.value);
    EXPECT_EQ(nvalue(a).value.ivalue, r.value);
    EXPECT_EQ(is_fixnum(a), r.shared);
    // Making the value twice shows the sharing: in range both calls give the same reference,
    // outside it two different cells.
    EXPECT_EQ(a == mk_integer(sc, r.value), r.shared);
    EXPECT_EQ(is_immutable(a) != 0, r.shared);
    // A fresh integer has its own cell even when the value would fit a fixnum. It is therefore
    // never the same reference as a, yet eqv must still treat the two as equal.
    cell* fresh = mk_fresh_integer(sc, r.value);
    EXPECT_FALSE(is_fixnum(fresh));
    EXPECT_NE(fresh, a);
    EXPECT_TRUE(eqv(fresh, a));
  }
  // Reuses the integer row type. Codes 0 and 255 are the ends of the shared set, while -1 and 256
  // lie just outside it and get a new cell per call.
  const row characters[] = {{-1, false}, {0, true}, {255, true}, {256, false}};
  for (const row& r : characters) {
    SCOPED_TRACE(r.value);
    cell* a = mk_character(sc, static_cast<int>(r.value));
    ASSERT_TRUE(is_character(a));
    EXPECT_EQ(charvalue(a), r.value);
    EXPECT_EQ(a == mk_character(sc, static_cast<int>(r.value)), r.shared);
    EXPECT_EQ(is_immutable(a) != 0, r.shared);
  }
  EXPECT_EQ(gc_verify_now(sc), "");
}

TEST_F(CellTest, UntypedNumericAccessors) {
  // Conversion drops the fraction towards zero: -2.7 gives -2, and -7/2 = -3.5 gives -3, where
  // rounding down would give -4.
  EXPECT_EQ(ivalue(mk_real(sc, -2.7)), -2);
  EXPECT_EQ(ivalue(mk_rational(sc, 7, 2)), 3);
  EXPECT_EQ(ivalue(mk_rational(sc, -7, 2)), -3);
  EXPECT_EQ(ivalue(mk_character(sc, 'A')), 65);
  EXPECT_DOUBLE_EQ(rvalue(mk_rational(sc, 1, 4)), 0.25);
  EXPECT_DOUBLE_EQ(rvalue(mk_integer(sc, -9)), -9.0);
}

TEST_F(CellTest, TypedAccessorsRaiseIncorrectSchemeObjWithTheirReason) {
  cell* n = mk_integer(sc, 1);
  // Stands in for a continuation: the C pointer takes the place of the saved stack in the cdr, and
  // the flag set next changes how the accessors treat the cell.
  cell* k = mk_closure(sc, sc->NIL, mk_cptr(sc, nullptr));
  set_cell_flag(k, CELL_CONTINUATION);
  struct row {
    // Wrapped in a function so that the accessor runs inside the try block below and not while the
    // table is being built.
    std::function<void()> call;
    const char* reason;
  };
  const row rows[] = {
      {[&] { pair_car(n); }, "Attempting to access the car of a primitive"},
      {[&] { pair_car(k); }, "Attempting to access the car of a primitive"},
      {[&] { pair_cdr(n); }, "Attempting to access the cdr of a primitive"},
      {[&] { symname(mk_string(sc, "x")); }, "Attempting to return a string from non-symbol obj"},
      {[&] { string_value(n); }, "Attempting to return a string from a non-string obj"},
      {[&] { charvalue(n); }, "Attempting to return a character from a non-character obj"},
      {[&] { cptr_value(n); }, "Attempting to return a cptr from a non-cptr obj"},
      {[&] { objc_value(n); }, "Attempting to return an objc from a non-objc obj"},
      {[&] { set_car(sc, n, n); }, "Attempting to set the car of a primitive"},
      {[&] { set_cdr(sc, n, n); }, "Attempting to set the cdr of a primitive"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reason);
    try {
      r.call();
      // Reached only when the call returned normally. ADD_FAILURE records this without leaving the
      // loop, so the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const IncorrectSchemeOBJ& e) {
      EXPECT_STREQ(e.reason(), r.reason);
      EXPECT_STREQ(e.name(), "IncorrectSchemeOBJ");
    }
  }
  // Only the car of a continuation is refused. The row above shows pair_car(k) throwing, while
  // pair_cdr on the same cell must answer.
  EXPECT_TRUE(is_cptr(pair_cdr(k))) << "the cdr of a continuation is its saved stack";
}

TEST_F(CellTest, ReportingVariantsAnswerNullAfterTheReport) {
  ErrorLines errors;
  cell* n = mk_integer(sc, 1);
  EXPECT_EQ(pair_car_sc(sc, n), nullptr);
  EXPECT_EQ(symname_sc(sc, n), nullptr);
  // A character has no null, so the refusal is 0, which a caller cannot tell from the character
  // with code 0.
  EXPECT_EQ(charvalue_sc(sc, n), 0);
  EXPECT_EQ(cptr_value_sc(sc, n), nullptr);
  EXPECT_EQ(objc_value_sc(sc, n), nullptr);
  // The lines of all five calls gather in one text, so each reason is searched for and their order
  // is not checked.
  for (const char* reason :
       {"Attempting to access the car of a primitive", "Attempting to return a string from non-symbol obj",
        "Attempting to return a character from a non-character obj", "Attempting to return a cptr from a non-cptr obj",
        "Attempting to return an objc from a non-objc obj"})
    EXPECT_NE(errors.text().find(reason), std::string::npos) << reason;
}

TEST_F(CellTest, ListLength) {
  cell* one = mk_integer(sc, 1);
  // The list (1 1 . 3): its last cdr is an integer instead of the empty list.
  cell* dotted = cons(sc, one, cons(sc, one, mk_integer(sc, 3)));
  cell* circular = list({one, one, one});
  // Points the third pair back to the first, closing the whole list into a ring.
  set_cdr(sc, cdr(cdr(circular)), circular);
  cell* lasso = list({one, one, one, one});
  // Points the fourth pair to the second, so a walk never meets the first pair again. A length
  // function that compared only with the head would run for ever on this list.
  set_cdr(sc, cdr(cdr(cdr(lasso))), cdr(lasso));
  EXPECT_EQ(list_length(sc, sc->NIL), 0);
  EXPECT_EQ(list_length(sc, list({one, one, one})), 3);
  EXPECT_EQ(list_length(sc, dotted), -1);
  EXPECT_EQ(list_length(sc, circular), -1);
  EXPECT_EQ(list_length(sc, lasso), -1);
  EXPECT_EQ(list_length(sc, one), -1);
}

TEST_F(CellTest, ProcnameNamesPrimitivesOnly) {
  EXPECT_STREQ(procname(mk_proc(sc, 73)), "car");
  EXPECT_STREQ(procname(mk_proc(sc, 15)), "make-closure");
  // An index without a name and one far above the others used here get the same placeholder, not a
  // null pointer.
  EXPECT_STREQ(procname(mk_proc(sc, 1)), "ILLEGAL!");
  EXPECT_STREQ(procname(mk_proc(sc, 9999)), "ILLEGAL!");
}

}  // namespace
