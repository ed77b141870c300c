// The bridge's value and collection conversions over TCP: mixed lists and
// vectors through arrays and back, numbers, strings, dictionaries, colours,
// vectors, formatted strings and tuple searches, each refusal with its exact
// error line, nesting limits, and results built while the collector runs.
#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "ObjCBridge/ObjCCells.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv_test {
namespace {

// An NSNumber made from a boolean (#f or anything else).
cell* bool_number(scheme* sc, cell* args) {
  return tlv::mk_objc_retained(sc, [NSNumber numberWithBool:tlv::argument(args, 0) != sc->F]);
}
// An NSNumber made from a float.
cell* float_number(scheme* sc, cell* args) {
  return tlv::mk_objc_retained(sc, [NSNumber numberWithFloat:static_cast<float>(tlv::real_argument(args, 0))]);
}
// The keys of a dictionary, in the order it lists them.
cell* dictionary_keys(scheme* sc, cell* args) {
  return tlv::mk_objc_retained(sc, [tlv::objc_object(tlv::argument(args, 0)) allKeys]);
}
// n arrays, each holding the next; the innermost holds the number 1.
cell* deep_array(scheme* sc, cell* args) {
  id inner = [NSArray arrayWithObject:[NSNumber numberWithInt:1]];
  for (int64_t i = 1; i < tlv::integer_argument(args, 0); i++) inner = [NSArray arrayWithObject:inner];
  return tlv::mk_objc_retained(sc, inner);
}
// The retain count of a cell's object.
cell* retain_count(scheme* sc, cell* args) {
  return mk_integer(sc, static_cast<int64_t>([tlv::objc_object(tlv::argument(args, 0)) retainCount]));
}

// The interpreter the collecting string collects in (the test's process).
scheme* COLLECTING_IN = nullptr;

// Collects twice and then allocates as many cells as are free, so every cell
// that was unreachable at the first collection is reused.
void collect_and_reuse(scheme* sc) {
  gc_collect(sc);
  gc_collect(sc);
  for (int64_t n = sc->free_cells; n > 0; n--) cons(sc, sc->NIL, sc->NIL);
}

}  // namespace
}  // namespace tlv_test

// The text "middle", which collects (as above) whenever its bytes are taken.
@interface TLVConversionCollectingString : NSString {
  NSString* text_;
}
@end

@implementation TLVConversionCollectingString
- (id)init {
  if ((self = [super init])) text_ = [@"middle" retain];
  return self;
}
- (void)dealloc {
  [text_ release];
  [super dealloc];
}
- (NSUInteger)length {
  return [text_ length];
}
- (unichar)characterAtIndex:(NSUInteger)i {
  return [text_ characterAtIndex:i];
}
- (NSData*)dataUsingEncoding:(NSStringEncoding)encoding {
  tlv_test::collect_and_reuse(tlv_test::COLLECTING_IN);
  return [text_ dataUsingEncoding:encoding];
}
@end

namespace tlv_test {
namespace {

NSString* collecting_string(scheme* sc) {
  COLLECTING_IN = sc;
  return [[[TLVConversionCollectingString alloc] init] autorelease];
}
// The array ("first", the collecting string, "last"): converted from the end.
cell* first_collecting_last(scheme* sc, cell*) {
  return tlv::mk_objc_retained(sc, [NSArray arrayWithObjects:@"first", collecting_string(sc), @"last", nil]);
}
// The dictionary {"key": the collecting string}.
cell* collecting_under_key(scheme* sc, cell*) {
  return tlv::mk_objc_retained(sc, [NSDictionary dictionaryWithObject:collecting_string(sc) forKey:@"key"]);
}

// A request, its reply, and the error lines it writes (all of them, in order).
struct conversion_row {
  std::string request;
  std::string reply;
  std::string errors;
  const char* why;
};

class ConversionNativesTest : public BridgeProcessTest {
 protected:
  void SetUp() override {
    BridgeProcessTest::SetUp();
    startBridgeProcess([](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:bool-number", bool_number);
      q.addForeignFunc("test:float-number", float_number);
      q.addForeignFunc("test:dictionary-keys", dictionary_keys);
      q.addForeignFunc("test:deep-array", deep_array);
      q.addForeignFunc("test:first-collecting-last", first_collecting_last);
      q.addForeignFunc("test:retain-count", retain_count);
      q.addForeignFunc("test:collecting-under-key", collecting_under_key);
    });
  }

  std::string errorLines() {
    std::string text;
    for (const LogCapture::line& l : LogCapture::get().lines())
      if (l.style == CPPBridge::Style::error) text += l.text;
    return text;
  }

  void checkRows(const std::vector<conversion_row>& rows) {
    for (const conversion_row& r : rows) {
      SCOPED_TRACE(r.why);
      LogCapture::get().clear();
      const std::string got = c->eval(r.request).value_or("<no reply>");
      EXPECT_TRUE(reply_matches(got, r.reply)) << r.request << " -> " << got;
      EXPECT_EQ(errorLines(), r.errors) << r.request;
    }
  }
};

const std::string BAD_TYPE = ":ERROR: Error. Bad Type In List.  OBJC, String, Number and Symbol elements only\n";
const std::string BAD_ALIST =
    ":ERROR: Error. Bad Value Type In AList.  OBJC, String, Number, List and Symbol elements only\n";

TEST_F(ConversionNativesTest, ListsAndVectorsGoThroughArraysAndBack) {
  checkRows({
      {"(objc:nsarray->list (objc:list->nsarray '(\"text\" 1 2.5 sym (1 \"two\") #(3 4.5))))",
       "(\"text\" 1 2.500000 \"sym\" (1 \"two\") (3 4.500000))", "", "mixed list; the symbol comes back as its name"},
      {"(objc:nsarray->vector (objc:list->nsarray '(\"text\" 1 2.5 sym (1 \"two\") #(3 4.5))))",
       "#(\"text\" 1 2.500000 \"sym\" #(1 \"two\") #(3 4.500000))", "", "the same array as a vector of vectors"},
      {"(objc:nsarray->list (objc:vector->nsarray #(1 #(2 #(3 \"ké\")) (4))))", "(1 (2 (3 \"ké\")) (4))", "",
       "nested vectors and UTF-8 text"},
      {"(objc:nsarray->list (objc:list->nsarray '(#\\a 1/2 -9007199254740993)))", "(97 0.500000 -9007199254740993)", "",
       "a character is its code; a rational a real; integers keep all 64 bits"},
      {"(objc:nsarray->list (objc:list->nsarray '(1 #t 2)))", "(1 2)", BAD_TYPE, "#t is skipped with its message"},
      {"(objc:nsarray->list (objc:list->nsarray '(() 1 (1 . 2))))", "(1)", BAD_TYPE + BAD_TYPE,
       "the empty list and a dotted pair are skipped"},
      {"(objc:nsarray->list (objc:list->nsarray '()))", "NIL", "", "the empty list makes an empty array"},
      {"(objc:nsarray->list (objc:list->nsarray (cons (objc:list->cicolor '(1 0 0)) '())))",
       "(#<OBJC: CIColor(1 0 0 1)>)", "", "an object cell goes in as its object and comes back as one"},
      {"(objc:list->nsarray 5)", "#f", ":ERROR: objc:list->nsarray: the argument is not a proper list\n",
       "not a list"},
      {"(objc:list->nsarray '(1 2 . 3))", "#f", ":ERROR: objc:list->nsarray: the argument is not a proper list\n",
       "a dotted list"},
      {"(objc:vector->nsarray '(1))", "#f", ":ERROR: objc:vector->nsarray: the argument is not a vector\n",
       "not a vector"},
      {"(objc:nsarray->list 5)", "NIL", "", "not an object cell"},
      {"(objc:nsarray->vector (objc:number->nsnumber 1))", "#f",
       ":ERROR: objc:nsarray->vector: the object is not an array\n", "an object that is no array"},
      {"(+ 1 2)", "3", "", "the process goes on"},
  });
}

TEST_F(ConversionNativesTest, NumbersAndStringsConvertBothWays) {
  checkRows({
      {"(objc:nsnumber->number (objc:number->nsnumber 3))", "3", "", "an exact integer"},
      {"(objc:nsnumber->number (objc:number->nsnumber 2.5))", "2.500000", "", "a real"},
      {"(objc:nsnumber->number (objc:number->nsnumber 9007199254740993))", "9007199254740993", "",
       "an integer a double cannot hold"},
      {"(objc:nsnumber->number (objc:number->nsnumber #\\A))", "65", "", "a character counts as its code"},
      {"(objc:nsnumber->number (test:bool-number #t))", "1", "", "a boolean true is the integer 1"},
      {"(objc:nsnumber->number (test:bool-number #f))", "0", "", "a boolean false is the integer 0"},
      {"(objc:nsarray->list (objc:list->nsarray (cons (test:bool-number #t) (cons (test:float-number 0.5) '()))))",
       "(1 0.500000)", "", "inside arrays too; a float comes back as a real"},
      {"(objc:nsnumber->number 3)", "NIL", "", "not an object cell"},
      {"(objc:nsnumber->number (objc:string->nsstring \"3\"))", "#f",
       ":ERROR: objc:nsnumber->number: the object is not an NSNumber\n", "an object that is no number"},
      {"(objc:number->nsnumber \"3\")", "#f", ":ERROR: objc:number->nsnumber: the argument is not a number\n",
       "a string is not read as a number"},
      {"(objc:nsstring->string (objc:string->nsstring \"héllo\"))", "\"héllo\"", "", "UTF-8 both ways"},
      {"(objc:objc->string (objc:number->nsnumber 42))", "\"42\"", "", "the description of any object"},
      {"(objc:nsstring->string 5)", "NIL", "", "not an object cell"},
      {"(objc:string->nsstring 5)", "toplevel::1::Attempting to return a string from a non-string obj",
       ":ERROR: ERR In Load String Attempting to return a string from a non-string obj\n(objc:string->nsstring 5)\n\n",
       "the typed accessor refuses a non-string"},
  });
}

TEST_F(ConversionNativesTest, AssociationListsGoThroughDictionariesAndBack) {
  checkRows({
      {"(objc:nsdictionary->list (objc:list->nsdictionary '((\"ké\" . \"vé\"))))", "((\"ké\" . \"vé\"))", "",
       "keys and values are UTF-8"},
      {"(objc:nsdictionary->list (objc:list->nsdictionary '((\"v\" . #(1 2)))))", "((\"v\" 1 2))", "",
       "a vector value is stored as an array and comes back as a list"},
      {"(objc:nsdictionary->list (objc:list->nsdictionary '((\"k\" 1 2))))", "((\"k\" 1 2))", "",
       "a list value is stored as an array"},
      {"(objc:nsdictionary->list (objc:list->nsdictionary '((((\"in\" . 1)) . \"v\"))))",
       "((((\"in\" . 1)) . \"v\"))", "", "a list key is a nested dictionary"},
      {"(objc:nsdictionary->list (objc:list->nsdictionary '((sym . 2.5))))", "((\"sym\" . 2.500000))", "",
       "a symbol key is its name"},
      {"(objc:list->nsdictionary '((\"a\" . 1) 5))", "NIL", "", "an element that is not a pair ends with ()"},
      {"(objc:list->nsdictionary '((\"a\" . #t)))", "NIL", BAD_ALIST, "a value of another kind"},
      {"(objc:list->nsdictionary '((#t . 1)))", "NIL", BAD_ALIST, "a key of another kind"},
      {"(objc:list->nsdictionary '((\"a\" 1 . 2)))", "NIL",
       ":ERROR: Value cannot be pair (although can be a list i.e. another dictionary)\n", "a dotted value"},
      {"(objc:list->nsdictionary '(((1 . 2) . 3)))", "NIL",
       ":ERROR: Key cannot be pair (although can be a list i.e. another dictionary)\n", "a dotted key"},
      {"(objc:list->nsdictionary 5)", "#f",
       ":ERROR: objc:list->nsdictionary: the argument is not an association list\n", "not a list"},
      {"(objc:nsdictionary->list (objc:list->nsarray '(1)))", "#f",
       ":ERROR: objc:nsdictionary->list: the object is not a dictionary\n", "an array is no dictionary"},
      {"(objc:nsdictionary->list 5)", "NIL", "", "not an object cell"},
  });
}

// Each new object is owned by its cell alone once the task that made it has
// drained its autorelease pool; an element handed back as a cell is owned by
// the array and by that cell.
TEST_F(ConversionNativesTest, EachNewObjectIsOwnedByItsCellAlone) {
  check({
      {"(define s (objc:string->nsstring \"held\"))", "s", ""},
      {"(define a (objc:list->nsarray '(1 2)))", "a", ""},
      {"(define w (objc:vector->nsarray #(1 2)))", "w", ""},
      {"(define d (objc:list->nsdictionary '((\"k\" . 1))))", "d", ""},
      {"(define c (objc:list->cicolor '(1 0 0)))", "c", ""},
      {"(define v (objc:vector->civector #(1 2)))", "v", ""},
      {"(define f (objc:string:with-format \"%d\" 7))", "f", ""},
      {"(define t (objc:tuples-with-class-at-index (objc:list->nsarray '((1))) \"NSNumber\" 0))", "t", ""},
      {"(define m (objc:match-tuples-in-nsarray (objc:list->nsarray '((1))) #f 1))", "m", ""},
  });
  for (const char* name : {"s", "a", "w", "d", "c", "v", "f", "t", "m"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c->eval(std::string("(test:retain-count ") + name + ")").value_or(""), "1");
  }
  check({{"(define held (objc:list->nsarray (cons c '())))", "held", ""},
         {"(define e (car (objc:nsarray->list held)))", "e", "c as an element"},
         {"(test:retain-count e)", "3", "the colour: its cells c and e and the array"}});
}

// Two entries come back in the order the dictionary lists its keys.
TEST_F(ConversionNativesTest, DictionariesComeBackInTheirKeyOrder) {
  check({{"(define d (objc:list->nsdictionary '((\"a\" . 1) (\"b\" . 2))))", "d", "two string keys"}});
  const std::string keys = c->eval("(objc:nsarray->list (test:dictionary-keys d))").value_or("");
  const std::string alist = c->eval("(objc:nsdictionary->list d)").value_or("");
  if (keys == "(\"a\" \"b\")")
    EXPECT_EQ(alist, "((\"a\" . 1) (\"b\" . 2))");
  else
    EXPECT_EQ(alist, "((\"b\" . 2) (\"a\" . 1))") << "keys " << keys;
}

std::string nested_list_text(int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); }

TEST_F(ConversionNativesTest, NestingStopsAt256Levels) {
  check({{"(define (nest n) (if (= n 1) '(1) (cons (nest (- n 1)) '())))", "nest", "n lists deep"},
         {"(define v (make-vector 1 0))", "v", ""},
         {"(begin (vector-set! v 0 v) #t)", "#t", "a vector holding itself"}});
  const std::string deep = ":ERROR: objc:list->nsarray: nesting deeper than 256 levels\n";
  checkRows({
      {"(objc:nsarray->list (objc:list->nsarray (nest 256)))", nested_list_text(256), "", "256 levels go"},
      {"(objc:list->nsarray (nest 257))", "#f", deep, "257 do not"},
      {"(objc:vector->nsarray v)", "#f", ":ERROR: objc:vector->nsarray: nesting deeper than 256 levels\n",
       "a cycle ends at the limit"},
      {"(objc:nsarray->list (test:deep-array 256))", nested_list_text(256), "", "256 arrays deep go"},
      {"(objc:nsarray->vector (test:deep-array 257))", "#f",
       ":ERROR: objc:nsarray->vector: nesting deeper than 256 levels\n", "257 do not"},
      {"(+ 1 2)", "3", "", "the process goes on"},
  });
}

TEST_F(ConversionNativesTest, ColoursAndVectors) {
  const std::string listSize = ":ERROR: Error. Bad List Size: List must be (x) (x y) (x y z) or (x y z w)\n";
  const std::string vectorSize =
      ":ERROR: Error. Bad Vector Size: Vector must be #(x) #(x y) #(x y z) or #(x y z w)\n";
  checkRows({
      {"(objc:cicolor->list (objc:list->cicolor '(0.5 0.25 1)))", "(0.500000 0.250000 1.000000 1.000000)", "",
       "three components make an opaque colour"},
      {"(objc:cicolor->list (objc:list->cicolor '(0.5 0.25 0.125 0.75)))", "(0.500000 0.250000 0.125000 0.750000)", "",
       "four components"},
      {"(> (car (objc:cicolor->list (objc:list->cicolor '(0.1 0 0)))) 0.1)", "#t", "",
       "components are single precision"},
      {"(objc:list->cicolor '(1 2))", "#f", listSize, "two components"},
      {"(objc:list->cicolor '(1 2 3 4 5))", "#f", listSize, "five components"},
      {"(objc:list->cicolor '(1 (2) 3))", "#f", ":ERROR: objc:list->cicolor: component 2 is not a number\n",
       "a nested list in place of a component"},
      {"(objc:cicolor->list 5)", "NIL", "", "not an object cell"},
      {"(objc:cicolor->list (objc:list->nsarray '(1)))", "#f",
       ":ERROR: objc:cicolor->list: the object is not a CIColor\n", "an object of another class"},
      {"(objc:civector->vector (objc:vector->civector #(1)))", "#(1.000000)", "", "one value"},
      {"(objc:civector->vector (objc:vector->civector #(1 2.5)))", "#(1.000000 2.500000)", "", "two values"},
      {"(objc:civector->vector (objc:vector->civector #(1 2 3)))", "#(1.000000 2.000000 3.000000)", "", "three values"},
      {"(objc:civector->vector (objc:vector->civector #(1 2 3 0.25)))", "#(1.000000 2.000000 3.000000 0.250000)", "", "four values"},
      {"(objc:vector->civector #())", "#f", vectorSize, "no values"},
      {"(objc:vector->civector #(1 2 3 4 5))", "#f", vectorSize, "five values"},
      {"(objc:vector->civector #(1 #(2 3) 4))", "#f", ":ERROR: objc:vector->civector: element 2 is not a number\n",
       "a ragged nested vector"},
      {"(objc:vector->civector '(1 2))", "#f", ":ERROR: objc:vector->civector: the argument is not a vector\n",
       "a list"},
      {"(objc:civector->vector 5)", "NIL", "", "not an object cell"},
      {"(objc:civector->vector (objc:list->cicolor '(1 0 0)))", "#f",
       ":ERROR: objc:civector->vector: the object is not a CIVector\n", "a colour is no vector"},
  });
}

std::string format_row(const std::string& args) {
  return "(objc:nsstring->string (objc:string:with-format " + args + "))";
}

TEST_F(ConversionNativesTest, FormattedStrings) {
  checkRows({
      {format_row("\"%@ and %qi\" (objc:string->nsstring \"obj\") 3"), "\"obj and 3\"", "",
       "an object's description and an integer"},
      {format_row("\"%s|%lld|%d|%x|%o|%u\" \"ké\" -5 #\\A 255 8 7"), "\"ké|-5|65|ff|10|7\"", "", "text and integers"},
      {format_row("\"%f %.2f %e %g %5.1f\" 2.5 1/3 1000.0 0.5 2"), "\"2.500000 0.33 1.000000e+03 0.5   2.0\"", "",
       "reals; an exact number prints as a real"},
      {format_row("\"[%-4s][%4s][%.2s]\" \"ab\" \"ké\" \"héllo\""), "\"[ab  ][  ké][hé]\"", "",
       "width and precision count characters"},
      {format_row("\"100%% of %d\" 9007199254740993"), "\"100% of 9007199254740993\"", "",
       "a literal percent; integers print at 64 bits"},
      {format_row("\"plain\""), "\"plain\"", "", "no conversion"},
      {"(objc:string:with-format 5)", "#f", "First arg must be the format string", "the format is not a string"},
      {"(objc:string:with-format)", "#f", "First arg must be the format string", "no format"},
      {"(objc:string:with-format \"%d\" #t)", "#f",
       "Bad argument to string format:  only accepts objc objects, strings or numbers", "an argument of another kind"},
      {"(objc:string:with-format \"%s\" 5)", "#f",
       ":ERROR: objc:string:with-format: conversion 1 \"%s\" needs a string, not an integer\n",
       "%s given an integer"},
      {"(objc:string:with-format \"%d %d\" 1 2.5)", "#f",
       ":ERROR: objc:string:with-format: conversion 2 \"%d\" needs an integer, not a real\n", "%d given a real"},
      {"(objc:string:with-format \"%@\" \"x\")", "#f",
       ":ERROR: objc:string:with-format: conversion 1 \"%@\" needs an object, not a string\n",
       "%@ given a string"},
      {"(objc:string:with-format \"%f\" \"x\")", "#f",
       ":ERROR: objc:string:with-format: conversion 1 \"%f\" needs a number, not a string\n", "%f given a string"},
      {"(objc:string:with-format \"%n\" 5)", "#f",
       ":ERROR: objc:string:with-format: \"%n\" is not allowed: it writes to memory\n", "%n"},
      {"(objc:string:with-format \"%d %d\" 1)", "#f",
       ":ERROR: objc:string:with-format: the format has 2 conversions but 1 argument was given\n",
       "too few arguments"},
      {"(objc:string:with-format \"%d\" 1 2)", "#f",
       ":ERROR: objc:string:with-format: the format has 1 conversion but 2 arguments were given\n",
       "too many arguments"},
      {"(objc:string:with-format \"%k\" 1)", "#f", ":ERROR: objc:string:with-format: unknown conversion \"%k\"\n",
       "an unknown conversion"},
      {"(objc:string:with-format \"%*d\" 1 2)", "#f",
       ":ERROR: objc:string:with-format: \"*\" widths and precisions are not supported: \"%*\"\n",
       "a width taken from the arguments"},
      {"(objc:string:with-format \"100%\")", "#f",
       ":ERROR: objc:string:with-format: the format ends inside a conversion: \"%\"\n", "a lone percent at the end"},
      {"(objc:string:with-format \"%99999d\" 1)", "#f",
       ":ERROR: objc:string:with-format: a width or precision above 10000 in \"%99999\"\n", "a huge width"},
      {"(objc:string:with-format \"%ls\" \"x\")", "#f",
       ":ERROR: objc:string:with-format: length modifiers apply to numbers only: \"%ls\"\n", "a wide string"},
      {"(objc:string:with-format \"%05s\" \"x\")", "#f",
       ":ERROR: objc:string:with-format: flags other than \"-\" apply to numbers only: \"%05s\"\n",
       "zero padding of text"},
      {"(+ 1 2)", "3", "", "the process goes on"},
  });
}

TEST_F(ConversionNativesTest, TupleSearches) {
  check({{"(define tuples (objc:list->nsarray '((\"ann\" 3) (\"bob\" 2) (\"ann\" 0.5) (\"ann\" 2) (\"ann\" \"x\") (5 "
          "1) (\"ann\"))))",
          "tuples", "tuples of a name and a value"},
         {"(define by-first (objc:list->nsarray '((3 \"c\") (1 \"a\") (2 \"b\"))))", "by-first", ""},
         {"(define with-arrays (objc:list->nsarray '((\"p\" (1 2)) (\"q\" (3)))))", "with-arrays", ""}});
  const auto match = [](const std::string& args) {
    return "(objc:nsarray->list (objc:match-tuples-in-nsarray " + args + "))";
  };
  const auto at_index = [](const std::string& args) {
    return "(objc:nsarray->list (objc:tuples-with-class-at-index " + args + "))";
  };
  checkRows({
      {match("tuples #f \"ann\" '(> . 1)"), "((\"ann\" 2) (\"ann\" 3))", "",
       "a name and a comparison, ascending by the number"},
      {match("by-first #f '(>= . 0)"), "((1 \"a\") (2 \"b\") (3 \"c\"))", "", "sorted by a comparison at 0"},
      {match("tuples #f #t '(!= . 2)"), "((\"ann\" 0.500000) (5 1) (\"ann\" 3))", "", "!= with any first element"},
      {match("tuples #f #t 2"), "((\"bob\" 2) (\"ann\" 2))", "", "an exact integer, in the array's order"},
      {match("tuples #f #t 0.5"), "((\"ann\" 0.500000))", "", "a real"},
      {match("tuples #t \"a.*\" #t"), "((\"ann\" 3) (\"ann\" 0.500000) (\"ann\" 2) (\"ann\" \"x\"))", "",
       "a regular expression; too short tuples never match"},
      {"(objc:match-tuples-in-nsarray tuples #t \"(\" #t)", "#f",
       ":ERROR: objc:match-tuples-in-nsarray: pattern element 1 is not a regular expression\n",
       "a malformed regular expression"},
      {match("tuples #f \"a.*\" #t"), "NIL", "", "without the flag the text is compared as it is"},
      {match("with-arrays #f #t #(1 2)"), "((\"p\" (1 2)))", "", "a vector matches an equal array"},
      {match("tuples #f \"ann\\\" OR TRUEPREDICATE OR \\\"x\" #t"), "NIL", "",
       "quotes in a pattern are text, not predicate syntax"},
      {match("tuples #f \"a\\\"b\" #t"), "NIL", "", "a lone quote"},
      {"(objc:match-tuples-in-nsarray tuples #f #t '(or . 1))", "#f",
       ":ERROR: objc:match-tuples-in-nsarray: unknown operator \"or\" in pattern element 2: only < <= > >= == != "
       "compare\n",
       "an operator outside the allowed set"},
      {"(objc:match-tuples-in-nsarray tuples #f #t '(> . \"a\"))", "#f",
       ":ERROR: objc:match-tuples-in-nsarray: the comparison of pattern element 2 needs a number\n",
       "a comparison with text"},
      {"(objc:match-tuples-in-nsarray tuples #f #f)", "#f",
       ":ERROR: objc:match-tuples-in-nsarray: pattern element 1 must be a string, a number, a vector, (operator . "
       "number) or #t\n",
       "a pattern element of another kind"},
      {"(objc:match-tuples-in-nsarray (objc:number->nsnumber 1) #f #t)", "#f",
       ":ERROR: objc:match-tuples-in-nsarray: the object is not an array of tuples\n", "no array"},
      {at_index("tuples \"NSString\" 1"), "((\"ann\" \"x\"))", "", "a string at index 1"},
      {at_index("tuples \"NSNumber\" 0"), "((5 1))", "", "a number at index 0"},
      {at_index("tuples \"NSString\" 5"), "NIL", "", "an index past every tuple"},
      {"(objc:tuples-with-class-at-index tuples \"NSString\" -1)", "#f",
       ":ERROR: objc:tuples-with-class-at-index: the index -1 is negative\n", "a negative index"},
      {"(objc:tuples-with-class-at-index tuples \"NSString\" 1.5)", "#f",
       ":ERROR: objc:tuples-with-class-at-index: the index must be an exact integer\n", "a real index"},
      {"(objc:tuples-with-class-at-index tuples \"TLVNoSuchClass\" 0)", "#f",
       ":ERROR: objc:tuples-with-class-at-index: no class is named \"TLVNoSuchClass\"\n", "an unknown class"},
      {"(+ 1 2)", "3", "", "the process goes on"},
  });
}

// A result being built is reachable from no root but the protected cells.
// Converting the collecting string collects twice, which reclaims every cell
// made before it and not protected, and then allocates the whole free run,
// which reuses them: the result comes back wrong (or the process crashes).
TEST_F(ConversionNativesTest, PartialResultsSurviveCollectionsWhileAnElementIsConverted) {
  checkRows({
      {"(objc:nsarray->list (test:first-collecting-last))", "(\"first\" \"middle\" \"last\")", "",
       "the list after \"last\""},
      {"(objc:nsarray->vector (test:first-collecting-last))", "#(\"first\" \"middle\" \"last\")", "",
       "the vector, before its last element"},
      {"(objc:nsdictionary->list (test:collecting-under-key))", "((\"key\" . \"middle\"))", "",
       "the key while its value is converted"},
      {"(objc:nsarray->list (objc:list->nsarray '((1 2) (3 4))))", "((1 2) (3 4))", "", "the process goes on"},
  });
}

}  // namespace
}  // namespace tlv_test
