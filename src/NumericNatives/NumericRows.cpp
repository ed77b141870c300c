// The numeric natives' rows of the native registry.
// Thread: built while the program loads, before `main`.
#include "NativeScheme/NativeRegistry.h"
#include "NativeScheme/NativeScheme.h"

namespace tlv {

// Pairs a number and a Scheme name with the NativeScheme function that runs when the name is
// called. Within this table no number or name occurs twice, and the numbers have gaps, so a row's
// place in the list says nothing about its number. The four gfx rows each lead to a dispatcher
// that picks its function by an op code among the arguments. Names such as "math:matrix*" and
// "gfx:vdsp" are repeated as literals in the functions' own error lines, so a renamed row needs
// the same change there. The extern "C" gives this const object external linkage under an
// unmangled name.
extern "C" const NativeRows tlv_native_rows_numeric{
    {4, "real->integer", NativeScheme::realToInteger},
    {5, "real->rational", NativeScheme::realToRational},
    {6, "rational->real", NativeScheme::rationalToReal},
    {7, "integer->real", NativeScheme::integerToReal},
    {18, "sys:vector-recycle", NativeScheme::recycleCells},
    {19, "math:matrix*", NativeScheme::matrixMultiply},
    {20, "math:vector*", NativeScheme::valarrayMultiplication},
    {21, "math:vector/", NativeScheme::valarrayDivision},
    {22, "math:vector+", NativeScheme::valarrayAddition},
    {23, "math:vector-", NativeScheme::valarraySubtraction},
    {24, "math:vector=", NativeScheme::valarrayAssign},
    {25, "math:vector==", NativeScheme::valarrayEquality},
    {26, "math:vector>", NativeScheme::valarrayGreaterThan},
    {27, "math:vector<", NativeScheme::valarrayLessThan},
    {28, "math:vector>=", NativeScheme::valarrayGreaterThanOrEqual},
    {29, "math:vector<=", NativeScheme::valarrayLessThanOrEqual},
    {30, "math:vector^", NativeScheme::valarrayPower},
    {31, "math:vector@", NativeScheme::valarrayABS},
    {32, "math:vector%", NativeScheme::valarrayMod},
    {33, "math:vector-sum", NativeScheme::valarraySum},
    {34, "math:vector-min", NativeScheme::valarrayMin},
    {35, "math:vector-max", NativeScheme::valarrayMax},
    {36, "math:vector-rotate", NativeScheme::valarrayCShift},
    {37, "math:vector-rand", NativeScheme::valarrayRandom},
    {38, "math:vector-sum-and-rotate", NativeScheme::valarraySumRotMask},
    {39, "math:vector-sum-and-rotate-i", NativeScheme::valarraySumRotIndexs},
    {40, "gfx:vdsp", NativeScheme::vDSP},
    {41, "gfx:veclib", NativeScheme::veclib},
    {42, "gfx:vimage", NativeScheme::vImage},
    {43, "gfx:vimagef", NativeScheme::vImageF},
    {321, "numerator", NativeScheme::getNumerator},
    {322, "denominator", NativeScheme::getDenominator},
};

}  // namespace tlv
