// Typed byte buffers from Scheme: elements by machine type, scaled sample
// conversions, vectors to and from buffers, windows that hold their parent,
// copies to and from bitmap pixels, and every bad index, window, offset or
// shape refused with its error line and #f.
#import <AppKit/NSBitmapImageRep.h>
#import <Foundation/Foundation.h>

#include <atomic>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

static std::atomic<int> DATA_DEALLOCS{0};

// Mutable data that counts its deallocations, over storage of its own.
@interface TLVDataTestCountedData : NSMutableData {
  NSMutableData* storage_;
}
- (id)initWithCount:(NSUInteger)bytes;
@end

@implementation TLVDataTestCountedData
- (id)initWithCount:(NSUInteger)bytes {
  self = [super init];
  if (self != nil) storage_ = [[NSMutableData alloc] initWithLength:bytes];
  return self;
}
- (id)initWithBytesNoCopy:(void*)bytes length:(NSUInteger)length freeWhenDone:(BOOL)shouldFree {
  return self;
}
- (NSUInteger)length {
  return [storage_ length];
}
- (const void*)bytes {
  return [storage_ bytes];
}
- (void*)mutableBytes {
  return [storage_ mutableBytes];
}
- (void)setLength:(NSUInteger)length {
  [storage_ setLength:length];
}
- (void)dealloc {
  DATA_DEALLOCS++;
  [storage_ release];
  [super dealloc];
}
@end

namespace tlv_test {
namespace {

id object_arg(cell* args, int n) { return static_cast<id>(objc_value(tlv::argument(args, n))); }

cell* immutable_data(scheme* sc, cell* args) {
  NSMutableData* bytes = [NSMutableData dataWithLength:static_cast<NSUInteger>(tlv::integer_argument(args, 0))];
  return mk_objc(sc, [[NSData alloc] initWithData:bytes]);
}
cell* counted_data(scheme* sc, cell* args) {
  return mk_objc(sc, [[TLVDataTestCountedData alloc] initWithCount:tlv::integer_argument(args, 0)]);
}
// A 4 × 2 RGBA image of 8-bit samples: 16 bytes a row, 32 in all.
cell* small_image(scheme* sc, cell*) {
  return mk_objc(sc, [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                             pixelsWide:4
                                                             pixelsHigh:2
                                                          bitsPerSample:8
                                                        samplesPerPixel:4
                                                               hasAlpha:YES
                                                               isPlanar:NO
                                                         colorSpaceName:@"NSDeviceRGBColorSpace"
                                                            bytesPerRow:16
                                                           bitsPerPixel:32]);
}
cell* image_byte(scheme* sc, cell* args) {
  NSBitmapImageRep* image = object_arg(args, 0);
  return mk_integer(sc, [image bitmapData][tlv::integer_argument(args, 1)]);
}
cell* data_length(scheme* sc, cell* args) { return mk_integer(sc, [object_arg(args, 0) length]); }
cell* set_data_length(scheme* sc, cell* args) {
  [object_arg(args, 0) setLength:tlv::integer_argument(args, 1)];
  return sc->T;
}
cell* is_mutable_data(scheme* sc, cell* args) {
  return [object_arg(args, 0) isKindOfClass:[NSMutableData class]] ? sc->T : sc->F;
}
cell* retain_count(scheme* sc, cell* args) { return mk_integer(sc, [object_arg(args, 0) retainCount]); }
// Gives up the cell's reference now, as the collector would.
cell* drop(scheme* sc, cell* args) {
  cell* c = tlv::argument(args, 0);
  [object_arg(args, 0) release];
  c->_object._cptr = nullptr;
  return sc->T;
}
cell* a_string_object(scheme* sc, cell*) { return mk_objc(sc, [[NSString alloc] initWithUTF8String:"not data"]); }
cell* torture(scheme* sc, cell* args) {
  gc_set_torture(sc, tlv::argument(args, 0) != sc->F);
  return sc->T;
}

// A request refused with #f and the exact line it writes, in the error style.
struct reject_row {
  std::string request;
  std::string line;  // the whole append, prefix and line feed included
  const char* why;
};

class DataNativesTest : public BridgeProcessTest {
 protected:
  void SetUp() override {
    BridgeProcessTest::SetUp();
    DATA_DEALLOCS = 0;
    startBridgeProcess([](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:immutable-data", immutable_data);
      q.addForeignFunc("test:counted-data", counted_data);
      q.addForeignFunc("test:image", small_image);
      q.addForeignFunc("test:image-byte", image_byte);
      q.addForeignFunc("test:length", data_length);
      q.addForeignFunc("test:set-length", set_data_length);
      q.addForeignFunc("test:mutable?", is_mutable_data);
      q.addForeignFunc("test:retain-count", retain_count);
      q.addForeignFunc("test:drop", drop);
      q.addForeignFunc("test:string-object", a_string_object);
      q.addForeignFunc("test:torture", torture);
    });
  }

  void checkRejects(const std::vector<reject_row>& rows) {
    for (const reject_row& r : rows) {
      SCOPED_TRACE(r.why);
      LogCapture::get().clear();
      EXPECT_EQ(c->eval(r.request).value_or("<no reply>"), "#f") << r.request;
      std::vector<std::string> texts;
      for (const LogCapture::line& l : LogCapture::get().lines()) {
        texts.push_back(l.text);
        EXPECT_EQ(l.style, CPPBridge::Style::error) << l.text;
      }
      EXPECT_EQ(texts, std::vector<std::string>{r.line}) << r.request;
    }
  }
};

TEST_F(DataNativesTest, ElementsAreReadAndWrittenByMachineTypeAtElementIndices) {
  check({{"(define m (objc:data:vector->uint8 #(0 0 0 0 0 0 0 0)))", "m", "8 bytes of mutable data"},
         {"(objc:data:set-uint8 m 3 300)", "#t", "a setter answers #t"},
         {"(objc:data:get-uint8 m 3)", "44", "uint8 keeps the low 8 bits of 300"},
         {"(begin (objc:data:set-uint8 m 3 200) (objc:data:get-char m 3))", "-56", "char sign-extends 200"},
         {"(begin (objc:data:set-char m 0 -1) (objc:data:get-uint8 m 0))", "255", "uint8 zero-extends"},
         {"(begin (objc:data:set-uint8 m 0 2.9) (objc:data:get-uint8 m 0))", "2", "a real is truncated"},
         {"(begin (objc:data:set-uint8 m 0 -2.9) (objc:data:get-uint8 m 0))", "254", "toward zero, then low bits"},
         {"(begin (objc:data:set-uint8 m 0 1e300) (objc:data:get-uint8 m 0))", "0", "a huge real's low bits are 0"},
         {"(begin (objc:data:set-uint16 m 1 258) (vector (objc:data:get-uint8 m 2) (objc:data:get-uint8 m 3)))",
          "#(2 1)", "index 1 of uint16 is bytes 2 and 3, little-endian"},
         {"(begin (objc:data:set-uint16 m 0 70000) (objc:data:get-uint16 m 0))", "4464", "uint16: low 16 bits"},
         {"(begin (objc:data:set-sint32 m 1 2147483648) (objc:data:get-sint32 m 1))", "-2147483648",
          "sint32: low 32 bits, sign-extended"},
         {"(begin (objc:data:set-uint32 m 1 -1) (objc:data:get-uint32 m 1))", "4294967295", "uint32 zero-extends"},
         {"(begin (objc:data:set-sint64 m 0 -9223372036854775808) (objc:data:get-sint64 m 0))", "-9223372036854775808",
          "sint64: all 64 bits"},
         {"(begin (objc:data:set-float m 1 0.1) (let ((x (objc:data:get-float m 1))) "
          "(vector (= x 0.1) (< (* (- x 0.1) (- x 0.1)) 1e-14))))",
          "#(#f #t)", "a float is rounded to single precision"},
         {"(begin (objc:data:set-double m 0 0.1) (= (objc:data:get-double m 0) 0.1))", "#t", "a double keeps all"},
         {"(begin (objc:data:set-float m 0 3) (objc:data:get-float m 0))", "3.000000", "float setters take integers"}});
}

TEST_F(DataNativesTest, Uint64IsReadAsSignedAndItsUnsignedValueGoesToStandardOutput) {
  check({{"(define m (objc:data:vector->uint8 #(0 0 0 0 0 0 0 0)))", "m", ""},
         {"(objc:data:set-uint64 m 0 -1)", "#t", "all ones"}});
  testing::internal::CaptureStdout();
  const std::string got = c->eval("(objc:data:get-uint64 m 0)").value_or("<no reply>");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, "-1");
  EXPECT_NE(out.find("DV: 18446744073709551615\n"), std::string::npos) << out;
}

TEST_F(DataNativesTest, BadIndicesValuesAndImmutableDataAreRefused) {
  check({{"(define m (objc:data:vector->uint8 #(0 0 0 0)))", "m", ""},
         {"(define i (test:immutable-data 4))", "i", ""},
         {"(define e (objc:string->nsdata \"\"))", "e", ""},
         {"(define s (test:string-object))", "s", ""}});
  checkRejects({
      {"(objc:data:get-uint8 m 4)", ":ERROR: objc:data:get-uint8: index 4 is outside the 4 elements of the data\n",
       "one past the end"},
      {"(objc:data:set-uint8 m -1 0)", ":ERROR: objc:data:set-uint8: index -1 is outside the 4 elements of the data\n",
       "negative"},
      {"(objc:data:get-sint32 m 1)", ":ERROR: objc:data:get-sint32: index 1 is outside the 1 elements of the data\n",
       "the index counts elements: 4 bytes hold one sint32"},
      {"(objc:data:get-double m 0)", ":ERROR: objc:data:get-double: index 0 is outside the 0 elements of the data\n",
       "4 bytes hold no double"},
      {"(objc:data:get-char e 0)", ":ERROR: objc:data:get-char: index 0 is outside the 0 elements of the data\n",
       "empty data"},
      {"(objc:data:get-uint32 m 4611686018427387904)",
       ":ERROR: objc:data:get-uint32: index 4611686018427387904 is outside the 1 elements of the data\n",
       "an index whose byte offset would wrap to 0"},
      {"(objc:data:get-uint8 m 1.5)", ":ERROR: objc:data:get-uint8: index must be an exact integer\n", "a real index"},
      {"(objc:data:set-uint8 i 0 1)",
       ":ERROR: objc:data:set-uint8: the data is immutable (only an NSMutableData can be written)\n",
       "immutable data: no platform exception"},
      {"(objc:data:set-double i 0 1.0)",
       ":ERROR: objc:data:set-double: the data is immutable (only an NSMutableData can be written)\n",
       "immutable data, real setter"},
      {"(objc:data:set-uint16 m 0 \"x\")", ":ERROR: objc:data:set-uint16: value must be a finite number\n",
       "a string value"},
      {"(objc:data:set-float m 0 'x)", ":ERROR: objc:data:set-float: value must be a number\n", "a symbol value"},
      {"(objc:data:get-uint8 s 0)", ":ERROR: objc:data:get-uint8: first arg must be an NSData object\n",
       "an object that is no data"},
      {"(objc:data:set-uint8 \"abc\" 0 1)", ":ERROR: objc:data:set-uint8: first arg must be an NSData object\n",
       "not an object cell"},
  });
  check({{"(objc:data:get-uint8 i 3)", "0", "immutable data still reads"},
         {"(objc:data:set-uint8 m 0)", "toplevel::1::Attempting to access the car of a primitive*",
          "a missing value is an evaluation error"},
         {"(objc:string->nsdata 5)", "toplevel::1::Attempting to return a string from a non-string obj*",
          "a string native given a number"},
         {"(+ 1 2)", "3", "the process goes on"}});
}

TEST_F(DataNativesTest, ScaledConversionsScaleTruncateAndSaturate) {
  check({
      {"(objc:data:get-sint32 (objc:data:float->sint32 (objc:data:vector->float #(0.5))) 0)", "1073741823",
       "float->sint32 of 0.5 by 2147483647"},
      {"(let ((x (objc:data:get-float (objc:data:sint32->float (objc:data:vector->int #(1073741823))) 0))) "
       "(< (* (- x 0.5) (- x 0.5)) 1e-12))",
       "#t", "sint32->float of it gives about 0.5"},
      {"(objc:data:i32->vector (objc:data:float->sint32 (objc:data:vector->float #(2.0 -2.0 1.0 -1.0))))",
       "#(2147483647 -2147483648 2147483647 -2147483647)", "float->sint32 beyond ±1 saturates"},
      {"(objc:data:get-uint32 (objc:data:float->uint32 (objc:data:vector->float #(-1.0))) 0)", "0",
       "float->uint32 clamps -1 to 0"},
      {"(objc:data:get-uint32 (objc:data:float->uint32 (objc:data:vector->float #(2.0))) 0)", "4294967295",
       "and 2 to 4294967295"},
      {"(let ((c (objc:data:float->char (objc:data:vector->float #(0.5 -1.0 2.0))))) "
       "(vector (objc:data:get-char c 0) (objc:data:get-char c 1) (objc:data:get-char c 2)))",
       "#(63 -127 -2)", "float->char by 127, low 8 bits kept (254 wraps)"},
      {"(let ((c (objc:data:float->uint8 (objc:data:vector->float #(0.5 1.0 2.0))))) "
       "(vector (objc:data:get-uint8 c 0) (objc:data:get-uint8 c 1) (objc:data:get-uint8 c 2)))",
       "#(127 255 254)", "float->uint8 by 255, low 8 bits kept"},
      {"(objc:data:float->vector (objc:data:char->float (objc:data:vector->uint8 #(129 127))))",
       "#(-1.000000 1.000000)", "char->float divides by 127"},
      {"(objc:data:float->vector (objc:data:uint8->float (objc:data:vector->uint8 #(255 0))))", "#(1.000000 0.000000)",
       "uint8->float divides by 255"},
      {"(objc:data:float->vector (objc:data:uint32->float (objc:data:vector->int #(-1))))", "#(1.000000)",
       "uint32->float divides by 4294967295"},
      {"(objc:data:i64->vector (objc:data:double->uint64 (objc:data:float->double (objc:data:vector->float "
       "#(1.0 0.5 -1.0 0.0)))))",
       "#(-1 -9223372036854775808 0 0)", "double->uint64 by 2^64: 1 saturates to all ones, -1 to 0"},
      {"(objc:data:i64->vector (objc:data:double->sint64 (objc:data:float->double (objc:data:vector->float "
       "#(1.0 -1.0 0.5)))))",
       "#(9223372036854775807 -9223372036854775808 4611686018427387904)", "double->sint64 by 2^63 saturates"},
      {"(test:length (objc:data:double->float (objc:string->nsdata \"0123456789\")))", "4",
       "10 bytes hold one double: 4 bytes"},
      {"(test:length (objc:data:float->double (objc:string->nsdata \"0123456789\")))", "16",
       "10 bytes hold two floats: 16 bytes"},
      {"(objc:data:double->vector (objc:data:float->double (objc:data:vector->float #(0.25 -1.5)) 2))",
       "#(0.500000 -3.000000)", "a scale of 2 doubles every sample"},
      {"(objc:data:float->vector (objc:data:double->float (objc:data:float->double (objc:data:vector->float "
       "#(0.5))) 0.5))",
       "#(0.250000)", "double->float with a scale"},
      {"(test:mutable? (objc:data:float->double (objc:data:vector->float #(1.0))))", "#t", "results are mutable"},
  });
  check({{"(define v (objc:data:vector->float #(1.0)))", "v", ""}});
  checkRejects({
      {"(objc:data:float->double v \"2\")", ":ERROR: objc:data:float->double: scale must be a number\n",
       "a string scale"},
      {"(objc:data:sint32->float v 0)", ":ERROR: objc:data:sint32->float: scale must not be 0\n",
       "a scale that divides must not be 0"},
      {"(objc:data:float->char 5)", ":ERROR: objc:data:float->char: first arg must be an NSData object\n", "not data"},
  });
}

TEST_F(DataNativesTest, NestedVectorsBecomeBuffersInRowOrderAndBuffersBecomeVectors) {
  check({
      {"(objc:data:float->vector (objc:data:vector->float #(#(1 2 3) #(4 5 6))))",
       "#(1.000000 2.000000 3.000000 4.000000 5.000000 6.000000)", "2 × 3 to 6 floats in row order"},
      {"(test:length (objc:data:vector->float #(#(#(1 2) #(3 4) #(5 6)) #(#(7 8) #(9 10) #(11 12)))))", "48",
       "2 × 3 × 2 floats"},
      {"(objc:data:i32->vector (objc:data:vector->int #(#(1 -1) #(4294967297 2.7))))", "#(1 -1 1 2)",
       "ints: low 32 bits, reals truncated"},
      {"(let ((b (objc:data:vector->uint8 #(300 -1)))) (vector (objc:data:get-uint8 b 0) (objc:data:get-uint8 b 1)))",
       "#(44 255)", "bytes: low 8 bits"},
      {"(objc:data:i64->vector (objc:data:vector->uint8 #(1 0 0 0 0 0 0 128)))", "#(-9223372036854775807)",
       "i64->vector reads 64-bit elements"},
      {"(test:length (objc:data:vector->float #()))", "0", "an empty vector"},
      {"(test:length (objc:data:vector->int #(#() #())))", "0", "vectors of no numbers"},
      {"(objc:data:float->vector (objc:data:vector->uint8 #(1 2 3)))", "#()", "3 bytes hold no float"},
      {"(test:mutable? (objc:data:vector->uint8 #(1)))", "#t", "buffers made from vectors are mutable"},
      {"(objc:data:set-uint8 (objc:data:vector->float #(1.0)) 0 7)", "#t", "and setters write them"},
  });
  checkRejects({
      {"(objc:data:vector->float #(#(1 2) #(3)))",
       ":ERROR: objc:data:vector->float: ragged vector: a vector at depth 1 has 1 elements, not 2\n", "a short row"},
      {"(objc:data:vector->int #(#(1 2) 3))",
       ":ERROR: objc:data:vector->int: ragged vector: element 1 at depth 0 is not a vector\n", "a number among rows"},
      {"(objc:data:vector->uint8 #(1 #(2)))",
       ":ERROR: objc:data:vector->uint8: ragged vector: element 1 at depth 0 is a vector among numbers\n",
       "a row among numbers"},
      {"(objc:data:vector->float #(#(1 2) #(3 \"4\")))",
       ":ERROR: objc:data:vector->float: element 1 at depth 1 is not a number\n", "a string element"},
      {"(let ((v (make-vector 1 0))) (vector-set! v 0 v) (objc:data:vector->float v))",
       ":ERROR: objc:data:vector->float: vectors nest deeper than 256 levels\n", "a vector that holds itself"},
      {"(let ((row (make-vector 100000 0))) (objc:data:vector->float (make-vector 100000 row)))",
       ":ERROR: objc:data:vector->float: the vector holds more than 2147483647 numbers\n",
       "one shared row 10^5 times: 10^10 numbers"},
      {"(objc:data:vector->int '(1 2))", ":ERROR: Arg must be a vector of floating point values\n", "a list"},
      {"(objc:data:double->vector 1.5)", ":ERROR: Arg must be an NSData object containing floating point values\n",
       "not an object cell"},
      {"(objc:data:i32->vector (test:string-object))",
       ":ERROR: Arg must be an NSData object containing floating point values\n", "an object that is no data"},
  });
}

// Each element is made while the vector is being filled: with a flip at every
// allocation, an unprotected vector would lose its earlier elements.
TEST_F(DataNativesTest, BuffersBecomeVectorsUnderACollectionAtEveryAllocation) {
  std::string sevens = "#(7";
  for (int i = 1; i < 500; i++) sevens += " 7";
  check({{"(define d (objc:data:vector->int (make-vector 500 7)))", "d", "500 sevens"},
         {"(begin (test:torture #t) (let ((v (objc:data:i32->vector d))) "
          "(let loop ((i 0)) (if (< i 500) (begin (cons i i) (loop (+ i 1))))) (test:torture #f) v))",
          sevens + ")", "the vector and every element survive, also the allocations after it"}});
}

TEST_F(DataNativesTest, WindowsShareTheBytesAndKeepTheirParentAlive) {
  check({
      {"(define p (test:counted-data 16))", "p", "counted mutable data"},
      {"(define w (objc:data:subref p 4 8))", "w", "bytes 4 to 11"},
      {"(test:length w)", "8", ""},
      {"(begin (objc:data:set-uint8 p 4 99) (objc:data:get-uint8 w 0))", "99", "a set through the parent shows"},
      {"(begin (objc:data:set-uint32 w 1 -1) (objc:data:get-uint8 p 8))", "255", "and one through the window"},
      {"(test:mutable? w)", "#t", "a window on mutable data is mutable"},
      {"(define ww (objc:data:subref w 1 2))", "ww", "a window on a window"},
      {"(begin (objc:data:set-uint8 p 5 7) (objc:data:get-uint8 ww 0))", "7", "reaches the same bytes"},
      {"(test:retain-count p)", "2", "the cell and the window hold the parent"},
  });
  checkRejects(
      {{"(objc:data:get-uint8 w 8)", ":ERROR: objc:data:get-uint8: index 8 is outside the 8 elements of the data\n",
        "the window ends where it was cut"}});
  check({{"(test:drop p)", "#t", "the parent's cell lets go"}});
  EXPECT_EQ(DATA_DEALLOCS.load(), 0) << "the window keeps its parent";
  check({{"(objc:data:get-uint8 w 0)", "99", "its bytes still read"}, {"(test:drop w)", "#t", ""}});
  EXPECT_EQ(DATA_DEALLOCS.load(), 0) << "the window on the window keeps the chain";
  check({{"(objc:data:get-uint8 ww 0)", "7", ""}, {"(test:drop ww)", "#t", ""}});
  EXPECT_EQ(DATA_DEALLOCS.load(), 1) << "the last window freed its parent";
}

TEST_F(DataNativesTest, WindowsOutsideTheDataAreRefusedAndNeverReachPastTheirParent) {
  check({{"(define m (objc:string->nsdata \"0123456789\"))", "m", "10 bytes"},
         {"(define i (test:immutable-data 8))", "i", ""},
         {"(define wi (objc:data:subref i 0 8))", "wi", "a window on immutable data"},
         {"(test:mutable? wi)", "#f", "is immutable"},
         {"(test:length (objc:data:subref m 10 0))", "0", "an empty window at the end"},
         {"(test:length (objc:data:subref m 0 10))", "10", "the whole data"}});
  checkRejects({
      {"(objc:data:subref m 4 8)",
       ":ERROR: objc:data:subref: a window of 8 bytes at offset 4 is outside the data's 10 bytes\n", "past the end"},
      {"(objc:data:subref m 11 0)",
       ":ERROR: objc:data:subref: a window of 0 bytes at offset 11 is outside the data's 10 bytes\n",
       "an offset past the end"},
      {"(objc:data:subref m -1 2)",
       ":ERROR: objc:data:subref: a window of 2 bytes at offset -1 is outside the data's 10 bytes\n",
       "a negative offset"},
      {"(objc:data:subref m 2 -1)",
       ":ERROR: objc:data:subref: a window of -1 bytes at offset 2 is outside the data's 10 bytes\n",
       "a negative length"},
      {"(objc:data:subref m 1 9223372036854775807)",
       ":ERROR: objc:data:subref: a window of 9223372036854775807 bytes at offset 1 is outside the data's 10 bytes\n",
       "a length whose end would wrap"},
      {"(objc:data:subref m 1.0 2)", ":ERROR: objc:data:subref: offset and length must be exact integers\n",
       "a real offset"},
      {"(objc:data:subref \"m\" 0 1)", "First arg must an NSData object", "not an object cell: no prefix"},
      {"(objc:data:subref (test:string-object) 0 1)", "First arg must an NSData object", "an object that is no data"},
      {"(objc:data:set-uint8 wi 0 1)",
       ":ERROR: objc:data:set-uint8: the data is immutable (only an NSMutableData can be written)\n",
       "a window on immutable data is not written"},
  });
  check({{"(define w (objc:data:subref m 6 4))", "w", ""},
         {"(test:set-length m 8)", "#t", "the parent shrinks under the window"},
         {"(test:length w)", "2", "the window holds only what is left"},
         {"(test:set-length m 4)", "#t", ""},
         {"(test:length w)", "0", "nothing is left"}});
  checkRejects(
      {{"(objc:data:get-uint8 w 0)", ":ERROR: objc:data:get-uint8: index 0 is outside the 0 elements of the data\n",
        "no read past the parent"}});
}

TEST_F(DataNativesTest, ImagesAreFilledFromDataAndCopiedBackAtAnOffset) {
  check({
      {"(define img (test:image))", "img", "4 × 2 RGBA: 32 bytes"},
      {"(define d (objc:data:vector->uint8 #(1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24)))", "d",
       "24 bytes"},
      {"(objc:data:to-image d img 8)", "#t", "exactly S − o bytes"},
      {"(vector (test:image-byte img 7) (test:image-byte img 8) (test:image-byte img 31))", "#(0 1 24)",
       "from byte 8 to the last byte"},
      {"(define back (objc:data:vector->uint8 (make-vector 24 0)))", "back", ""},
      {"(objc:data:from-image img back 8)", "#t", "S − o bytes back"},
      {"(vector (objc:data:get-uint8 back 0) (objc:data:get-uint8 back 23))", "#(1 24)", "the same bytes"},
      {"(objc:data:to-image (objc:string->nsdata \"\") img 32)", "#t", "nothing at offset S"},
      {"(objc:data:from-image img (objc:string->nsdata \"\") 32)", "#t", "nothing from offset S"},
  });
  check({{"(define big (objc:data:vector->uint8 (make-vector 25 0)))", "big", ""},
         {"(define small (objc:data:vector->uint8 (make-vector 23 0)))", "small", ""},
         {"(define fixed (test:immutable-data 32))", "fixed", ""}});
  checkRejects({
      {"(objc:data:to-image big img 8)", "Image+offset is to small to contain data", "one byte too many"},
      {"(objc:data:from-image img small 8)", "NSData is to small to contain Image+offset", "one byte too few"},
      {"(objc:data:to-image d img 33)", ":ERROR: objc:data:to-image: offset 33 is outside the image's 32 bytes\n",
       "an offset above S: S − o must not wrap"},
      {"(objc:data:from-image img big 40)", ":ERROR: objc:data:from-image: offset 40 is outside the image's 32 bytes\n",
       "from an offset above S"},
      {"(objc:data:to-image d img -1)", ":ERROR: objc:data:to-image: offset -1 is outside the image's 32 bytes\n",
       "a negative offset"},
      {"(objc:data:to-image d img 0.5)", ":ERROR: objc:data:to-image: offset must be an exact integer\n",
       "a real offset"},
      {"(objc:data:from-image img fixed 0)",
       ":ERROR: objc:data:from-image: the data is immutable (only an NSMutableData can be written)\n",
       "immutable data is not written"},
      {"(objc:data:to-image d d 0)", ":ERROR: objc:data:to-image: second arg must be an NSBitmapImageRep\n",
       "data for the image"},
      {"(objc:data:from-image d img 0)", ":ERROR: objc:data:from-image: first arg must be an NSBitmapImageRep\n",
       "arguments swapped"},
      {"(objc:data:to-image img img 0)", ":ERROR: objc:data:to-image: first arg must be an NSData object\n",
       "an image for the data"},
  });
}

// Each request runs in its own pool: once it has drained, the cell's is the
// only reference left.
TEST_F(DataNativesTest, EveryNewDataObjectIsOwnedOnceByItsCell) {
  check({{"(define v (objc:data:vector->float #(1.0 2.0)))", "v", ""},
         {"(define s (objc:data:float->double v))", "s", ""},
         {"(define t (objc:string->nsdata \"abc\"))", "t", ""},
         {"(define w (objc:data:subref t 1 2))", "w", ""},
         {"(vector (test:retain-count v) (test:retain-count s) (test:retain-count w))", "#(1 1 1)",
          "vector->data, a conversion and a window"},
         {"(test:retain-count t)", "2", "a string's data: its cell and the window"}});
}

TEST_F(DataNativesTest, StringsBecomeTheirBytesWithoutATerminator) {
  check({{"(test:length (objc:string->nsdata \"\"))", "0", "the empty string: empty data"},
         {"(test:mutable? (objc:string->nsdata \"\"))", "#t", "mutable"},
         {"(objc:data:i32->vector (objc:string->nsdata \"abcd\"))", "#(1684234849)", "the bytes in order"}});
  testing::internal::CaptureStderr();
  const std::string got = c->eval("(test:length (objc:string->nsdata \"h\xc3\xa9llo\"))").value_or("<no reply>");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "6") << "UTF-8 bytes, no NUL";
  EXPECT_NE(err.find("length of cptr copy = 6\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace tlv_test
