// The native compiler's engine: one IR module "JIT" that holds all IR, and an
// ORC JIT that turns its functions into machine code on request. Texts join
// the module whole or not at all; every defined function is entered through a
// permanent stub of its name, so an address handed out stays valid.
// Thread: any; every member takes the engine's lock, which callers may also
// hold across several calls (it is recursive). Compiled code runs without it.
#pragma once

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

  // The pass list that optimises a text before it joins the module.
  static constexpr const char* PASSES =
      "function(instcombine,reassociate,gvn,simplifycfg),cgscc(inline),function(loop-mssa(licm),loop(indvars))";

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tlv::platform
