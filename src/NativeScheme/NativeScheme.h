// The native library: the natives every process gets from the registry, its
// two clock constants and the release callable. The natives are static
// members shared out among the subsystems; each subsystem adds its rows to
// the registry's table (NativeRegistry.h) from its own source file.
// Thread: natives run on the executer of the calling process; schemeInit on
// the executer of the process being set up.
#pragma once

#include <atomic>
#include <string>

#include "AUHost/AUHostClock.h"
#include "CPPBridge/LogWindow.h"
#include "NativeScheme/ShellServices.h"
#include "SchemeInterface/Task.h"
#include "scheme/scheme.h"

namespace tlv {

class SchemeInterface;
class NativeSchemeHelper;
namespace platform {
class JITEngine;
}

class NativeScheme {
 public:
  // The object the registry runs on and the release callable binds.
  static NativeScheme SINGLETON;
  // The main-thread service object (NativeSchemeHelper.h).
  static NativeSchemeHelper HELPER;

  // Registers the table's rows into the process in the order of their
  // numbers, with the clock constants after row 355, then the areas' own
  // additions (NativeExtras) and "*objc-release*" last. Thread: executer of that process, before it evaluates anything.
  void schemeInit(SchemeInterface* process);

  // Bound in "*objc-release*": releases the object of every object cell of
  // the task's list once and leaves each cell holding none; deletes the
  // payload whatever the outcome.
  // Thread: the queue thread (it is never run on the render thread).
  void release(TaskI* task);

  // The native compiler's one-time set-up: the engine with its module "JIT",
  // the IR library "code.ir" of the resources, every ".ir" file under the
  // user's library folder, then the run-time names the module declares bound
  // for compiled code. A second call does nothing.
  // Thread: main, before any process starts.
  void initLLVM(const std::string& resourcePath, const std::string& userLibraryFolder);
  // Compiles a text into the shared module; a failure is reported as a
  // notification (the parser's diagnostic, or "Parsed, but not valid!" with
  // the verifier's message) and leaves the module as it was.
  // Thread: any; takes the engine's lock.
  bool compileText(const std::string& text, bool optimize);
  // The engine over the shared module; null until initLLVM, then never
  // changed. The engine's own lock guards what it holds.
  std::atomic<platform::JITEngine*> engine{nullptr};

  // Texts are optimised before they join the module; false at load. Any
  // executer: whole-value atomic loads and stores.
  static std::atomic<bool> OPTIMIZE_COMPILES;

  // Seconds from 1970 and from 1904 to 1 January 2001 00:00:00 GMT.
  static constexpr double SECONDS_1970_TO_2001 = AUHostClock::UNIX_TO_2001;
  static constexpr double SECONDS_1904_TO_2001 = 3061152000.0;

  // The user's offset in seconds, added to the wall clock of "clock:clock"
  // and to the real-time half of "clock:au:clock"; 0.0 at load. Any executer:
  // whole-value atomic loads and stores, the last writer wins.
  static std::atomic<double> CLOCK_OFFSET;
  // The log window controller; null until the application shell opens the
  // log window (always null headless). Written once by the shell.
  static std::atomic<CPPBridge::LogWindow*> LOGVIEW;
  // The application delegate (a TalvoroResources object, as an untyped
  // pointer), and the shell's services as the natives use them; null in
  // programs without the shell. Written once by the shell's start-up before
  // any process starts, only read afterwards.
  static std::atomic<void*> RESOURCES;
  static std::atomic<ShellServices*> SHELL;
  // The "discovery" and "error_switch_buffer" preferences; false at load,
  // written by the shell's start-up before any process starts.
  static std::atomic<bool> DISCOVERY;
  static std::atomic<bool> ERROR_BUFFER_SWITCH;
  // The bridge object (an OBJCBridge, as an untyped pointer), made by the
  // Objective-C bridge's start-up and never released; null in programs
  // without the bridge. Written once before any process starts.
  static std::atomic<void*> BRIDGE;

  // ---- system ----
  static cell* binaryOR(scheme* sc, cell* args);
  static cell* binaryAND(scheme* sc, cell* args);
  static cell* getHostname(scheme* sc, cell* args);
  static cell* getSchemeStringBuffer(scheme* sc, cell* args);
  static cell* runApplescript(scheme* sc, cell* args);
  static cell* setSystemTime(scheme* sc, cell* args);
  // ---- files ----
  static cell* cwd(scheme* sc, cell* args);
  static cell* tlvFileName(scheme* sc, cell* args);
  static cell* existsFile(scheme* sc, cell* args);
  static cell* deleteFile(scheme* sc, cell* args);
  static cell* movePath(scheme* sc, cell* args);
  static cell* directoryContents(scheme* sc, cell* args);
  static cell* createDirectory(scheme* sc, cell* args);
  // ---- clock ----
  static cell* getClockTime(scheme* sc, cell* args);
  static cell* getClockOffset(scheme* sc, cell* args);
  static cell* setClockOffset(scheme* sc, cell* args);
  static cell* adjustClockOffset(scheme* sc, cell* args);
  // Served by the audio host: (TIME . REALTIME + CLOCK_OFFSET).
  static cell* lastSampleBlockClock(scheme* sc, cell* args);
  // ---- audio (served by the audio host) ----
  static cell* tlvAUNodeRenderCallback(scheme* sc, cell* args);
  static cell* loadDLSSoundFont(scheme* sc, cell* args);
  static cell* initAudioFilePlayerAU(scheme* sc, cell* args);
  static cell* printAudioDevices(scheme* sc, cell* args);
  static cell* changeAudioDevice(scheme* sc, cell* args);
  static cell* loadAudioData(scheme* sc, cell* args);
  static cell* loadAudioDataFromMovie(scheme* sc, cell* args);
  // ---- memory zones ----
  static cell* createMallocZone(scheme* sc, cell* args);
  static cell* defaultMallocZone(scheme* sc, cell* args);
  static cell* destroyMallocZone(scheme* sc, cell* args);
  static cell* copyToDefaultZone(scheme* sc, cell* args);
  // ---- native compiler ----
  static cell* compile(scheme* sc, cell* args);
  static cell* optimized_compiles(scheme* sc, cell* args);
  static cell* makeStub(scheme* sc, cell* args);
  static cell* get_function_pointer(scheme* sc, cell* args);
  // Running compiled functions and closures (CompiledCodeCalls.cpp).
  static cell* call_compiled(scheme* sc, cell* args);
  static cell* call_compiled_closure(scheme* sc, cell* args);
  static cell* callClosure(scheme* sc, cell* args);
  static cell* nativeClosureToPair(scheme* sc, cell* args);
  static cell* dynamicCall(scheme* sc, cell* args);
  // Inspecting and managing the module (ModuleNatives.cpp).
  static cell* get_function(scheme* sc, cell* args);
  static cell* get_globalvar(scheme* sc, cell* args);
  static cell* get_function_args(scheme* sc, cell* args);
  static cell* get_function_type(scheme* sc, cell* args);
  static cell* get_function_calling_conv(scheme* sc, cell* args);
  static cell* get_global_variable_type(scheme* sc, cell* args);
  static cell* recompile_and_link_function(scheme* sc, cell* args);
  static cell* erase_function(scheme* sc, cell* args);
  static cell* remove_function(scheme* sc, cell* args);
  static cell* remove_global_var(scheme* sc, cell* args);
  static cell* bind_global_var(scheme* sc, cell* args);
  static cell* printLLVMModule(scheme* sc, cell* args);
  static cell* printLLVMFunction(scheme* sc, cell* args);
  static cell* llvm_convert_float_constant(scheme* sc, cell* args);
  static cell* llvm_count(scheme* sc, cell* args);
  static cell* llvm_count_inc(scheme* sc, cell* args);
  static cell* runtimeCodeGeneration(scheme* sc, cell* args);
  // "llvm:count": 0 at load, one atomic add per "llvm:count++" from any
  // executer, so no two calls answer the same number.
  static std::atomic<int64_t> LLVM_COUNT;
  // ---- Objective-C bridge (served by src/ObjCBridge) ----
  // Objects released by the collector whatever its value; true at load. Any
  // executer: whole-value atomic loads and stores.
  static std::atomic<bool> OBJC_GC;
  // objects and messages
  static cell* makeObjCObject(scheme* sc, cell* args);
  static cell* callObjCMethod(scheme* sc, cell* args);
  static cell* destroyObjCObject(scheme* sc, cell* args);
  static cell* objcGC(scheme* sc, cell* args);
  static cell* isObjCNIL(scheme* sc, cell* args);
  static cell* printObjCObject(scheme* sc, cell* args);
  static cell* isKindOfClass(scheme* sc, cell* args);
  static cell* objCGetAddress(scheme* sc, cell* args);
  static cell* objCFromAddress(scheme* sc, cell* args);
  static cell* objcGetPointer(scheme* sc, cell* args);
  static cell* objcDerefPointer(scheme* sc, cell* args);
  static cell* cptrToObjc(scheme* sc, cell* args);
  static cell* cptrToString(scheme* sc, cell* args);
  static cell* string2Cptr(scheme* sc, cell* args);
  // values and collections
  static cell* stringToNSString(scheme* sc, cell* args);
  static cell* NSStringToString(scheme* sc, cell* args);
  static cell* numberToNSNumber(scheme* sc, cell* args);
  static cell* NSNumberToNumber(scheme* sc, cell* args);
  static cell* listToNSArray(scheme* sc, cell* args);
  static cell* vectorToNSArray(scheme* sc, cell* args);
  static cell* listToNSDictionary(scheme* sc, cell* args);
  static cell* NSArrayToList(scheme* sc, cell* args);
  static cell* NSArrayToVector(scheme* sc, cell* args);
  static cell* NSDictionaryToAList(scheme* sc, cell* args);
  static cell* listToCIColor(scheme* sc, cell* args);
  static cell* CIColorToList(scheme* sc, cell* args);
  static cell* vectorToCIVector(scheme* sc, cell* args);
  static cell* CIVectorToVector(scheme* sc, cell* args);
  static cell* nsstringWithFormatWrapper(scheme* sc, cell* args);
  static cell* tuplesWithObjectTypeAtIndex(scheme* sc, cell* args);
  static cell* matchTuplesInArray(scheme* sc, cell* args);
  // typed byte buffers
  static cell* objcGetCharAtIndexInData(scheme* sc, cell* args);
  static cell* objcSetCharAtIndexInData(scheme* sc, cell* args);
  static cell* objcGetUInt8AtIndexInData(scheme* sc, cell* args);
  static cell* objcSetUInt8AtIndexInData(scheme* sc, cell* args);
  static cell* objcGetUInt16AtIndexInData(scheme* sc, cell* args);
  static cell* objcSetUInt16AtIndexInData(scheme* sc, cell* args);
  static cell* objcGetSInt32AtIndexInData(scheme* sc, cell* args);
  static cell* objcSetSInt32AtIndexInData(scheme* sc, cell* args);
  static cell* objcGetUInt32AtIndexInData(scheme* sc, cell* args);
  static cell* objcSetUInt32AtIndexInData(scheme* sc, cell* args);
  static cell* objcGetSInt64AtIndexInData(scheme* sc, cell* args);
  static cell* objcSetSInt64AtIndexInData(scheme* sc, cell* args);
  static cell* objcGetUInt64AtIndexInData(scheme* sc, cell* args);
  static cell* objcSetUInt64AtIndexInData(scheme* sc, cell* args);
  static cell* objcGetFloatAtIndexInData(scheme* sc, cell* args);
  static cell* objcSetFloatAtIndexInData(scheme* sc, cell* args);
  static cell* objcGetDoubleAtIndexInData(scheme* sc, cell* args);
  static cell* objcSetDoubleAtIndexInData(scheme* sc, cell* args);
  static cell* objcScaleFloatDataToDoubleData(scheme* sc, cell* args);
  static cell* objcScaleDoubleDataToFloatData(scheme* sc, cell* args);
  static cell* objcScaleDoubleDataToUInt64Data(scheme* sc, cell* args);
  static cell* objcScaleDoubleDataToSInt64Data(scheme* sc, cell* args);
  static cell* objcScaleFloatDataToSInt32Data(scheme* sc, cell* args);
  static cell* objcScaleSInt32DataToFloatData(scheme* sc, cell* args);
  static cell* objcScaleFloatDataToUInt32Data(scheme* sc, cell* args);
  static cell* objcScaleUInt32DataToFloatData(scheme* sc, cell* args);
  static cell* objcScaleFloatDataToCharData(scheme* sc, cell* args);
  static cell* objcScaleCharDataToFloatData(scheme* sc, cell* args);
  static cell* objcScaleFloatDataToUInt8Data(scheme* sc, cell* args);
  static cell* objcScaleUInt8DataToFloatData(scheme* sc, cell* args);
  static cell* vectorToFloatData(scheme* sc, cell* args);
  static cell* vectorToIntData(scheme* sc, cell* args);
  static cell* vectorToDataUInt8(scheme* sc, cell* args);
  static cell* dataToVectorDouble(scheme* sc, cell* args);
  static cell* dataToVectorFloat(scheme* sc, cell* args);
  static cell* dataToVectorSInt32(scheme* sc, cell* args);
  static cell* dataToVectorSInt64(scheme* sc, cell* args);
  static cell* subrangeNSDataRef(scheme* sc, cell* args);
  static cell* objcImageToData(scheme* sc, cell* args);
  static cell* objcDataToImage(scheme* sc, cell* args);
  static cell* string2Data(scheme* sc, cell* args);
  // TCP streams
  static cell* objcStartTCPListener(scheme* sc, cell* args);
  static cell* objcGetStreamsFromHost(scheme* sc, cell* args);
  static cell* objcConnectToHost(scheme* sc, cell* args);
  static cell* objcGetStreamsFromSocket(scheme* sc, cell* args);
  static cell* objcInputStreamReadData(scheme* sc, cell* args);
  static cell* objcOutputStreamWriteData(scheme* sc, cell* args);
  static cell* objcInputStreamDataAvailable(scheme* sc, cell* args);
  static cell* objcOutputStreamAvailable(scheme* sc, cell* args);
  // port messages
  static cell* sendPortMessage(scheme* sc, cell* args);
  // ---- graphics (served by src/GraphicEngine) ----
  static cell* getImageData(scheme* sc, cell* args);
  // ---- inter-process ----
  static cell* ipcCall(scheme* sc, cell* args);
  static cell* createProcess(scheme* sc, cell* args);
  static cell* connectToProcess(scheme* sc, cell* args);
  static cell* ipcDefine(scheme* sc, cell* args);
  static cell* ipcLoad(scheme* sc, cell* args);
  static cell* ipcEvalString(scheme* sc, cell* args);
  // ---- the shell (served by src/Shell) ----
  static cell* getDefinedKeywords(scheme* sc, cell* args);
  static cell* getTextBuffer(scheme* sc, cell* args);
  static cell* setPasteboard(scheme* sc, cell* args);
  static cell* getDocumentationDict(scheme* sc, cell* args);
  static cell* getNameOfCurrentProcess(scheme* sc, cell* args);
  static cell* tlvHelp(scheme* sc, cell* args);
  static cell* tlvHelpList(scheme* sc, cell* args);
  // ---- the editor (served by src/Editor) ----
  static cell* getSchemeEditor(scheme* sc, cell* args);
  static cell* getStringFromMessageBar(scheme* sc, cell* args);
  static cell* setTextBuffer(scheme* sc, cell* args);
  static cell* registerForEvalStringCallbacks(scheme* sc, cell* args);
  // ---- log ----
  static cell* log(scheme* sc, cell* args);
  static cell* clearLogView(scheme* sc, cell* args);
  static cell* writeLogToFile(scheme* sc, cell* args);
  // ---- numeric natives (served by src/NumericNatives) ----
  // Set by "sys:vector-recycle": the vector natives that write into an
  // existing vector then change the number cells it holds in place instead of
  // storing new reals (NumericSupport.h says which cells). False at load; one
  // flag for every process: any executer, one relaxed load per call.
  static std::atomic<bool> RECYCLE_CELLS;
  // The element-wise engine behind the thirteen "math:vector" operations,
  // codes 1 to 13; #t after writing the target, #f after an error line.
  static cell* valarrayGeneric(scheme* sc, cell* args, int code);
  static cell* valarrayMultiplication(scheme* sc, cell* args);
  static cell* valarrayDivision(scheme* sc, cell* args);
  static cell* valarrayAddition(scheme* sc, cell* args);
  static cell* valarraySubtraction(scheme* sc, cell* args);
  static cell* valarrayAssign(scheme* sc, cell* args);
  static cell* valarrayEquality(scheme* sc, cell* args);
  static cell* valarrayGreaterThan(scheme* sc, cell* args);
  static cell* valarrayLessThan(scheme* sc, cell* args);
  static cell* valarrayGreaterThanOrEqual(scheme* sc, cell* args);
  static cell* valarrayLessThanOrEqual(scheme* sc, cell* args);
  static cell* valarrayPower(scheme* sc, cell* args);
  static cell* valarrayABS(scheme* sc, cell* args);
  static cell* valarrayMod(scheme* sc, cell* args);
  static cell* recycleCells(scheme* sc, cell* args);
  // reductions, rotation, random fill, rotating sums
  static cell* valarrayMin(scheme* sc, cell* args);
  static cell* valarrayMax(scheme* sc, cell* args);
  static cell* valarraySum(scheme* sc, cell* args);
  static cell* valarrayCShift(scheme* sc, cell* args);
  static cell* valarrayRandom(scheme* sc, cell* args);
  static cell* valarraySumRotMask(scheme* sc, cell* args);
  static cell* valarraySumRotIndexs(scheme* sc, cell* args);
  // matrix product and number conversions
  static cell* matrixMultiply(scheme* sc, cell* args);
  static cell* integerToReal(scheme* sc, cell* args);
  static cell* realToInteger(scheme* sc, cell* args);
  static cell* rationalToReal(scheme* sc, cell* args);
  static cell* realToRational(scheme* sc, cell* args);
  static cell* getNumerator(scheme* sc, cell* args);
  static cell* getDenominator(scheme* sc, cell* args);
  // The Accelerate dispatchers: an op code, then buffers (data objects),
  // images, integers and reals in any order (NumericNatives/AccelFrame.h).
  static cell* vDSP(scheme* sc, cell* args);
  static cell* veclib(scheme* sc, cell* args);
  static cell* vImage(scheme* sc, cell* args);
  static cell* vImageF(scheme* sc, cell* args);
};

}  // namespace tlv
