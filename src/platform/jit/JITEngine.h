// The native compiler's engine: one IR module "JIT" that holds all IR, and an
// ORC JIT that turns its functions into machine code on request. Texts join
// the module whole or not at all; every defined function is entered through a
// permanent stub of its name, so an address handed out stays valid.
// Thread: any; every member takes the engine's lock, which callers may also
// hold across several calls (it is recursive). Compiled code runs without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::platform {

// The IR type of a parameter or result, as far as callers tell them apart.
enum class IRKind { Void, Double, Float, Int64, Int32, Int8, Int1, Pointer, Other };

struct IRSignature {
  IRKind result = IRKind::Void;
  std::vector<IRKind> parameters;
  bool varArgs = false;
  unsigned callingConvention = 0;  // 0 C, 8 fast
  std::string printed;             // the function type as IR text, e.g. "i64 (i64)"
};

class JITEngine {
 public:
  enum class Failure { None, Parse, Invalid };

  struct Outcome {
    Failure failure = Failure::None;
    // Parse: the diagnostic printed with the program name "Talvoro" (its
    // line and column are the text's own). Invalid: the verifier's message.
    std::string message;
    bool ok() const { return failure == Failure::None; }
  };

  // Prepares the host target and the JIT; throws std::runtime_error when the
  // host cannot generate code.
  JITEngine();
  ~JITEngine();
  JITEngine(const JITEngine&) = delete;
  JITEngine& operator=(const JITEngine&) = delete;

  std::recursive_mutex& mutex();

  // Parses the text into a scratch module (this module's layout and triple,
  // a header of the named types so far, declarations of the module's names
  // it uses), verifies it, optionally optimises it, and moves it into the
  // module. On any failure the module is unchanged. Nothing is compiled.
  // The text's target and source file lines are ignored (the module keeps
  // its own); a text nested deeper than IR_NESTING_LIMIT is refused unparsed.
  Outcome compile(std::string_view text, bool optimize);

  // Functions of the module, declarations included.
  size_t functionCount();
  // The module holds a function or global variable of that name.
  bool holds(const std::string& name);
  std::optional<IRSignature> signature(const std::string& name);
  // The function's IR text, as the module prints it; empty when absent.
  std::string printed(const std::string& name);

  // Binds a run-time name to a host function for compiled code, when the
  // module declares that name now; answers whether it did.
  bool bind(const std::string& name, void* address);

  // The machine address of a function: for a defined one its stub, after
  // compiling everything it reaches that is not compiled yet; for a
  // declared one the bound or host symbol. Null, with `error` set, when the
  // module has no such function or a name it reaches cannot be resolved.
  void* address(const std::string& name, std::string& error);

  // Binds a run-time name now if the module declares it, else as soon as a
  // text declares it; a name bound before keeps its first address.
  void bindWhenDeclared(const std::string& name, void* address);

  // ---- inspection and management ----
  //
  // An erased function that other functions still call stays in the module
  // as a declaration, hidden: every lookup below, `holds`, `signature`,
  // `printed` and `address` answer as if it were absent until a text
  // defines it again. Its stub keeps the old machine code for the grace
  // period, then enters a trap of its type that counts the call and returns
  // zero; machine code is never freed, so a caller still inside it is safe.
  // The native stub "<name>_stub" of an erased function enters the erased
  // handler (`setErasedNativeHandler`) instead, until the function is
  // compiled again.

  // A handle: the identity of a live function or global variable, which
  // callers never dereference; checked against the module at every use.
  using Handle = const void*;
  Handle functionHandle(const std::string& name);
  // Internal globals only when `internalToo`.
  Handle globalHandle(const std::string& name, bool internalToo);
  // The name of the live function the handle stands for; empty when none.
  std::string functionNamed(Handle handle);
  // The live function whose machine code starts at the address (its stub or
  // its current body); empty when none.
  std::string functionAtCode(const void* address);
  // The result's description, then each parameter's (`ptr` for pointers).
  std::optional<std::vector<std::string>> typeDescriptions(const std::string& name);
  // A global's type: its value type's description and "*"; internal ones too.
  std::optional<std::string> globalTypeDescription(const std::string& name);
  // The module's IR text; a named value's IR text (nullopt when absent).
  std::string printedModule();
  std::optional<std::string> printedValue(const std::string& name);

  enum class Removal { Done, Absent, InUse };
  // Drops the function's body; see above for what stays. Absent for a name
  // that is no live function.
  Removal erase(const std::string& name);
  // Unlinks a function of weak, linkonce, extern_weak or common linkage that
  // nothing uses; its machine code stays callable. InUse for any other.
  Removal remove(const std::string& name);
  // Unlinks a global variable (not an internal one) that nothing uses.
  Removal removeGlobal(const std::string& name);
  // Compiles the function's current body anew and points its stub there;
  // the stub address, or null with `error` set.
  void* recompile(const std::string& name, std::string& error);
  // A function: its stub enters `pointer` (a declared one gets a stub for
  // it). A global variable: a word holding `pointer` stands for it, or for
  // one already in memory the pointer is stored into it. False when the
  // module has no such value.
  bool bindValue(const std::string& name, void* pointer);

  // Calls that reached erased functions' traps so far. Thread: any.
  uint64_t trappedCalls() const;
  // How long an erased function's stub keeps the old code; 2 s at start.
  void setGracePeriod(std::chrono::milliseconds period);
  // What an erased function's native stub answers: the handler gets the
  // interpreter and the function's name. Without one it answers null.
  using ErasedNativeHandler = void* (*)(void* interpreter, const char* name);
  void setErasedNativeHandler(ErasedNativeHandler handler);

  // The pass list that optimises a text before it joins the module, then the
  // loop and SLP vectorisers, which widen block loops to this processor's
  // vectors (the passes see the engine's target machine: the host's CPU and
  // features).
  static constexpr const char* PASSES =
      "function(instcombine,reassociate,gvn,simplifycfg),cgscc(inline),function(loop-mssa(licm),loop(indvars))";
  static constexpr const char* VECTORISERS = "function(loop-vectorize,slp-vectorizer)";

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tlv::platform
