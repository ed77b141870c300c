// Builds the stub text of "llvm:ffi" piece by piece: the unpacking of the
// argument list block by block, the call list, the result type and its
// conversion back into a cell.
// Thread: any (pure but for the one look at the bridge hooks).
#include "NativeScheme/NativeStubText.h"

#include <cstdarg>
#include <cstdio>

#include "ObjCBridge/BridgeHooks.h"

namespace tlv {

namespace {

using platform::IRKind;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into the stack buffer first; vsnprintf returns the full length without the closing NUL,
// which sizes the heap string when the text did not fit.
std::string format(const char* fmt, ...) {
  char small[512];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  // A length of 511 still fits beside its NUL, 512 does not. A negative result, an encoding error,
  // gives an empty string.
  if (n < static_cast<int>(sizeof small)) return std::string(small, n > 0 ? static_cast<size_t>(n) : 0);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first pass used up the argument list, so it has to be started again before the second.
  va_start(args, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, args);
  va_end(args);
  big.resize(static_cast<size_t>(n));
  return big;
}

// The IR kind a code stands for; Other for a code outside the table.
IRKind kind_of_code(int code) {
  // Every pointer code, strings, objects and cells included, gives the same kind, so the signature
  // check in native_stub_refusal cannot tell a double* code (9) from a float* code (10).
  switch (code) {
    case CODE_VOID: return IRKind::Void;
    case 0: return IRKind::Double;
    case 1: return IRKind::Float;
    case 2: case 3: return IRKind::Int64;
    case 4: case 5: return IRKind::Int32;
    case 6: case 7: return IRKind::Int8;
    case 8: return IRKind::Int1;
    case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
    case CODE_STRING: case CODE_OBJECT: case CODE_CELL:
      return IRKind::Pointer;
    default: return IRKind::Other;
  }
}

// Objects, and pointer arguments (the bytes of mutable data objects), need
// the Objective-C bridge: a program without it refuses them when the stub
// is made rather than at each call.
bool needs_platform_objects(int code, bool argument) {
  // The bridge's compiledCodeFunction hook stands for the whole bridge here. Pointer codes 9 to 17
  // are refused as arguments only; as results they just wrap an address with llvm_mk_cptr.
  if (BRIDGE_HOOKS.compiledCodeFunction != nullptr) return false;
  return code == CODE_OBJECT || (argument && code >= CODE_DOUBLE_POINTER && code <= CODE_INT1_POINTER);
}

struct result_form {
  const char* type;
  std::string conversion;
};

// Each conversion must define %retcell, which native_stub_text returns, and reads the call's value
// as %res. Only the void case has no %res to read. An unknown code gives an empty type, so
// native_stub_refusal has to come first.
result_form result_of(int code) {
  const std::string mk_cptr = "%retcell = call %scheme_cell @llvm_mk_cptr(i8* %cast)\n";
  const std::string mk_integer = "%retcell = call %scheme_cell @llvm_mk_integer(i64 %cast)\n";
  switch (code) {
    case CODE_VOID: return {"void", "%retcell = call %scheme_cell @llvm_true()\n"};
    case 0: return {"double", "%retcell = call %scheme_cell @llvm_mk_real(double %res)\n"};
    case 1:
      return {"float", "%cast = fpext float %res to double\n%retcell = call %scheme_cell @llvm_mk_real(double %cast)\n"};
    case 2: case 3: return {"i64", "%retcell = call %scheme_cell @llvm_mk_integer(i64 %res)\n"};
    // Results narrower than 64 bits are widened with zeros: an i32 of -1 reaches Scheme as
    // 4294967295, an i8 of -1 as 255.
    case 4: case 5: return {"i32", "%cast = zext i32 %res to i64\n" + mk_integer};
    case 6: case 7: return {"i8", "%cast = zext i8 %res to i64\n" + mk_integer};
    case 8: return {"i1", "%cast = zext i1 %res to i64\n" + mk_integer};
    case 9: return {"double*", "%cast = bitcast double* %res to i8*" + mk_cptr};
    case 10: return {"float*", "%cast = bitcast float* %res to i8*" + mk_cptr};
    case 11: case 12: return {"i64*", "%cast = bitcast i64* %res to i8*" + mk_cptr};
    case 13: case 14: return {"i32*", "%cast = bitcast i32* %res to i8*" + mk_cptr};
    case 15: case 16: return {"i8*", "%retcell = call %scheme_cell @llvm_mk_cptr(i8* %res)\n"};
    case 17: return {"i1*", "%cast = bitcast i1* %res to i8*" + mk_cptr};
    case CODE_STRING: return {"i8*", "%retcell = call %scheme_cell @llvm_mk_string(i8* %res)\n"};
    case CODE_OBJECT: return {"%objc_id", "%retcell = call %scheme_cell @llvm_mk_objc(%objc_id %res)\n"};
    // The select with a constant condition is a plain copy: it gives the cell the name %retcell
    // without converting it.
    case CODE_CELL: return {"%scheme_cell", "%retcell = select i1 true, %scheme_cell %res, %scheme_cell null\n"};
    default: return {"", ""};
  }
}

// The conversion lines of one argument and its call-list entry; `k` is the
// running temporary counter.
void convert_argument(int code, int i, int& k, std::string& unpack, std::string& call) {
  auto data_line = [&] { unpack += format("%%tmp%d = call i8* @llvm_data_to_cptr(%%scheme_cell %%val%d)\n", k, i); };
  auto integer_line = [&] { unpack += format("%%tmp%d = call i64 @llvm_ivalue(%%scheme_cell %%val%d)\n", k, i); };
  // Adds the second step of a two-step conversion. With k = 0 and code 4, integer_line has defined
  // %tmp0; this adds "%tmp1 = trunc i64 %tmp0 to i32", moves k to 1 and lists "i32 %tmp1" for the
  // call.
  auto second = [&](const char* line, const char* entry) {
    unpack += format(line, k + 1, k);
    k++;
    call += format(entry, k);
  };
  switch (code) {
    case 0:
      unpack += format("%%tmp%d = call double @llvm_rvalue(%%scheme_cell %%val%d)\n", k, i);
      call += format("double %%tmp%d", k);
      break;
    case 1:
      unpack += format("%%tmp%d = call double @llvm_rvalue(%%scheme_cell %%val%d)\n", k, i);
      second("%%tmp%d = fptrunc double %%tmp%d to float\n", "float %%tmp%d");
      break;
    case 2: case 3:
      integer_line();
      call += format("i64 %%tmp%d", k);
      break;
    case 4: case 5: integer_line(); second("%%tmp%d = trunc i64 %%tmp%d to i32\n", "i32 %%tmp%d"); break;
    case 6: case 7: integer_line(); second("%%tmp%d = trunc i64 %%tmp%d to i8\n", "i8 %%tmp%d"); break;
    case 8: integer_line(); second("%%tmp%d = trunc i64 %%tmp%d to i1\n", "i1 %%tmp%d"); break;
    case 9: data_line(); second("%%tmp%d = bitcast i8* %%tmp%d to double*\n", "double* %%tmp%d"); break;
    case 10: data_line(); second("%%tmp%d = bitcast i8* %%tmp%d to float*\n", "float* %%tmp%d"); break;
    case 11: case 12: data_line(); second("%%tmp%d = bitcast i8* %%tmp%d to i64*\n", "i64* %%tmp%d"); break;
    case 13: case 14: data_line(); second("%%tmp%d = bitcast i8* %%tmp%d to i32*\n", "i32* %%tmp%d"); break;
    case 15: case 16:
      data_line();
      call += format("i8* %%tmp%d", k);
      break;
    case 17: data_line(); second("%%tmp%d = bitcast i8* %%tmp%d to i1*\n", "i1* %%tmp%d"); break;
    case CODE_STRING:
      unpack += format("%%tmp%d = call i8* @llvm_string(%%scheme_cell %%val%d)\n", k, i);
      call += format("i8* %%tmp%d", k);
      break;
    case CODE_OBJECT:
      unpack += format("%%tmp%d = call %%objc_id @llvm_objc(%%scheme_cell %%val%d)\n", k, i);
      call += format("%%objc_id %%tmp%d", k);
      break;
    // A cell is passed as it came from the list, so no temporary is defined. The caller may still
    // advance k; the gap is harmless because %tmp names are names, not LLVM's consecutive unnamed
    // values.
    case CODE_CELL: call += format("%%scheme_cell %%val%d", i); break;
    default: break;
  }
}

}  // namespace

std::optional<std::string> native_stub_refusal(const NativeStubRequest& request, const platform::IRSignature& target) {
  // Return code 2 with arguments 0 and 4 reads "2 (0 4)".
  auto codes_text = [&] {
    std::string text = std::to_string(request.returnCode) + " (";
    for (size_t i = 0; i < request.argumentCodes.size(); i++)
      text += (i ? " " : "") + std::to_string(request.argumentCodes[i]);
    return text + ")";
  };
  for (int code : request.argumentCodes) {
    if (kind_of_code(code) == IRKind::Other) return format("Unknown type code %d\n", code);
    if (needs_platform_objects(code, true))
      return format("Type code %d needs platform objects, which are not available\n", code);
  }
  if (kind_of_code(request.returnCode) == IRKind::Other) return format("Unknown type code %d\n", request.returnCode);
  if (needs_platform_objects(request.returnCode, false))
    return format("Type code %d needs platform objects, which are not available\n", request.returnCode);

  // The counts are compared before the loop, which keeps parameters[i] in range. A target with
  // variable arguments never matches.
  bool matches = !target.varArgs && target.parameters.size() == request.argumentCodes.size() &&
                 target.result == kind_of_code(request.returnCode);
  for (size_t i = 0; matches && i < request.argumentCodes.size(); i++)
    matches = target.parameters[i] == kind_of_code(request.argumentCodes[i]);
  if (matches) return std::nullopt;
  return format("Type codes %s do not match %s: %s\n", codes_text().c_str(), request.name.c_str(), target.printed.c_str());
}

// Lays the stub out as blocks arg0, arg1 and so on to argN, then doneargs, which makes the call
// and returns. The unpacking and the call list grow side by side in one loop, so each entry names
// the temporary its block just defined. It relies on native_stub_refusal having accepted the
// request: codes are not checked again.
std::string native_stub_text(const NativeStubRequest& request, const platform::IRSignature& target) {
  const int p = static_cast<int>(target.parameters.size());
  const int n = static_cast<int>(request.argumentCodes.size());
  std::string body = format("define %%scheme_cell @%s_stub(i8* %%scheme, %%scheme_cell %%args)\n{\n", request.name.c_str());
  if (request.saveStack) body += "%scheme_stack = call %scheme_cell @llvm_save_scheme_stack()\n\n";
  result_form result = result_of(request.returnCode);

  // %args0 is a copy of %args, so that each later block can take its list as the cdr of the one
  // before, numbered i - 1.
  std::string unpack =
      "%args_length = call i64 @llvm_list_length(%scheme_cell %args)\n"
      "%args0 = select i1 true, %scheme_cell %args, %scheme_cell %args\n"
      "br label %arg0\n\n";
  std::string call;
  int k = 0;
  for (int i = 0; i < n; i++) {
    int code = request.argumentCodes[static_cast<size_t>(i)];
    unpack += format("arg%d:\n", i);
    if (i > 0) unpack += format("%%args%d = call %%scheme_cell @pair_cdr(%%scheme_cell %%args%d)\n", i, i - 1);
    unpack += format("%%val%d = call %%scheme_cell @pair_car(%%scheme_cell %%args%d)\n", i, i);
    // The last parameter of a rest function takes the remaining list itself when the list is long
    // enough. With two parameters, i is 1: given at least two arguments, %chk1 holds and the call
    // gets %args1, the list from the second argument on; otherwise it gets %val1. Both branches
    // end in doneargs, the second by way of arg2.
    if (request.rest && code == CODE_CELL && i >= p - 1) {
      unpack += format("%%chk%d = icmp sge i64 %%args_length, %d\n", i, i + 1);
      unpack += format("%%tmp%d = select i1 %%chk%d, %%scheme_cell %%args%d, %%scheme_cell %%val%d\n", k, i, i, i);
      call += format("%%scheme_cell %%tmp%d", k);
      unpack += format("br i1 %%chk%d, label %%doneargs, label %%arg%d\n", i, i + 1);
    } else {
      convert_argument(code, i, k, unpack, call);
      unpack += format("br label %%arg%d\n\n", i + 1);
    }
    // Besides the comma, the step of k gives the next argument a fresh temporary; an IR name may
    // be defined only once.
    if (i < n - 1) {
      call += ",";
      k++;
    }
  }
  // The last argument's block branches to this label. Without arguments it is arg0, the target of
  // the opening branch.
  unpack += format("\narg%d:\nbr label %%doneargs\n\n", n);
  unpack += "\ndoneargs:\n";

  // LLVM does not let a void call be given a name, so this form leaves out %res. Both forms repeat
  // the target's calling convention, since a call that differs from its function's convention is
  // undefined behaviour.
  if (request.returnCode == CODE_VOID)
    body += format("%s\ncall cc %u %s @%s(%s)\n", unpack.c_str(), target.callingConvention, result.type,
                   request.name.c_str(), call.c_str());
  else
    body += format("%s\n%%res = call cc %u %s @%s(%s)\n", unpack.c_str(), target.callingConvention, result.type,
                   request.name.c_str(), call.c_str());
  // The reset follows the call but precedes the conversion, so the result's cell is made after the
  // stack is reset.
  if (request.saveStack) body += "call void @llvm_reset_scheme_stack(%scheme_cell %scheme_stack)\n";
  body += format("%s\nret %%scheme_cell %%retcell\n}", result.conversion.c_str());
  return body;
}

}  // namespace tlv
