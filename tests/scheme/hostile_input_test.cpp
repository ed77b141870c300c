// Requests a hostile or clumsy client may send: circular structures, nesting
// deeper than any C stack, endless input, paths that would be cut or block,
// allocations past the memory limit, error hooks that never end. Each fails with its own error (or a bounded
// text) and the interpreter answers the next request.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "eval_fixture.h"

namespace {

// A fresh folder under the test's temporary folder, removed with what it holds.
struct TempFolder {
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "tlv-hostile-XXXXXX";
    path = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// Makes a new file of `bytes` bytes that holds no blocks: all NUL.
int truncate_new(const std::string& path, int64_t bytes) {
  std::ofstream(path).close();
  return truncate(path.c_str(), bytes);
}

class HostileInput : public EvalTest {
 protected:
  // The process's resident memory, in bytes.
  static int64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGE_SIZE);
  }

  void expectUsable() {
    EXPECT_EQ(value("(+ 1 2)"), "3") << "the next request is answered";
    EXPECT_EQ(gc_verify_now(sc), "");
  }
};

const char* const CIRCLE = "(define c (cons 1 (cons 2 (cons 3 '())))) (set-cdr! (cdr (cdr c)) c)";

struct failure_row {
  const char* text;
  const char* error;  // a part of what the request writes
  const char* why;
};

TEST_F(HostileInput, CircularListsAreRefusedByTheProcedureThatWalksThem) {
  const failure_row rows[] = {
      {"(length c)", "length: not a list: (1 . (2 . (3 . #<CYCLE>)))", "the irritant prints cycle-marked"},
      {"(reverse c)", "reverse: circular list: (1 . (2 . (3 . #<CYCLE>)))", "reverse"},
      {"(append c '(4))", "append: circular list:", "append walks every list but the last"},
      {"(append '(4) c)", "", "the last list is not walked: no error (the result shares it)"},
      {"(define a (cons (cons 1 2) (cons (cons 3 4) '()))) (set-cdr! (cdr a) a) (assq 9 a)", "assq: circular list:",
       "assq, which watches for the cycle as it searches"},
      {"(apply + c)", "apply: circular argument list:", "apply hands the list to a primitive"},
      {"(apply (lambda x x) 1 c)", "apply: circular argument list:", "and to a closure"},
      {"(eval (cons '+ c))", "eval: circular argument list:", "the evaluator's argument loop"},
      {"(eval (cons 'case (cons 1 c)))", "case: circular clauses:", "case clauses"},
      {"(eval (cons 'case (cons 1 (cons (cons c '()) '()))))", "case: circular data:", "case data"},
      {"(eval (cons 'let (cons 'f (cons c '(1)))))", "let: circular bindings:", "named let bindings"},
      {"(error \"boom\" c)", " (1 . (2 . (3 . #<CYCLE>))) ", "error irritants print as values"},
      {"(vector-ref c 0)", "argument values: ((1 . (2 . (3 . #<CYCLE>))) 0)", "an argument check's values"},
  };
  EXPECT_EQ(value(CIRCLE), "(3 . (1 . (2 . #<CYCLE>)))");
  for (const failure_row& row : rows) {
    SCOPED_TRACE(row.why);
    eval_result r = eval(row.text);
    if (*row.error) {
      EXPECT_NE(r.return_code, 0);
      EXPECT_NE(r.output.find(row.error), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.return_code, 0) << r.output;
    }
    expectUsable();
  }
}

TEST_F(HostileInput, NestingDeeperThanAnyStackPrintsBounded) {
  // Each level of a value is a level of the printer; 100 000 of them would
  // overflow any C stack a recursive printer runs on.
  std::string deep = "(let loop ((i 0) (x '())) (if (< i 100000) (loop (+ i 1) (cons x '())) x))";
  std::string text = value(deep);
  EXPECT_EQ(text.substr(0, 3), "(((");
  EXPECT_NE(text.find("..."), std::string::npos) << "nesting past the printer's depth prints \"...\"";
  eval_result r = eval("(vector-ref " + deep + " 0)");
  EXPECT_NE(r.return_code, 0);
  EXPECT_NE(r.output.find("argument 1 must be: vector"), std::string::npos);
  expectUsable();

  std::string quotes(5000, '\'');
  EXPECT_EQ(value(quotes + "a").substr(0, 14), "(quote (quote ") << "5000 quotes read and printed";
  expectUsable();
}

TEST_F(HostileInput, ErrorTextsAreBounded) {
  eval_result r = eval("(define (f n acc) (if (= n 0) acc (f (- n 1) (cons n acc))))"
                       "(error \"long\" (f 100000 '()) (f 100000 '()))");
  EXPECT_NE(r.return_code, 0);
  EXPECT_LT(r.output.size(), 3 * ERROR_VALUE_LIMIT) << "each irritant printed within its bound";
  EXPECT_NE(r.output.find("( -- 100000 elements -- )"), std::string::npos) << r.output.substr(0, 200);
  expectUsable();
}

TEST_F(HostileInput, EndlessInputAndEndlessHooksStopAtTheirDeadline) {
  RunningClock clock;
  const char* const OVERRUN = "Exceeded maximum rumtime.";
  // 64 GiB of NUL bytes that take no room: longer than any deadline to read.
  const TempFolder folder;
  const std::string blank = folder.path + "/blank";
  ASSERT_EQ(truncate_new(blank, 64ll << 30), 0);
  const std::string load_blank = "(load \"" + blank + "\")";
  const std::string read_blank = "(define p (open-input-file \"" + blank + "\")) (read p)";
  const failure_row rows[] = {
      {load_blank.c_str(), OVERRUN, "endless NUL bytes: the reader's blank loop"},
      {read_blank.c_str(), OVERRUN, "read from an endless port"},
      {"(define (*error-hook* m i) (let loop () (loop))) (car 1)", OVERRUN,
       "an error hook that never ends has a deadline of its own"},
  };
  sc->default_timeout = 44100;
  for (const failure_row& row : rows) {
    SCOPED_TRACE(row.why);
    eval_result r = eval(row.text, 44100);
    EXPECT_NE(r.return_code, 0);
    EXPECT_NE(r.output.find(row.error), std::string::npos) << r.output;
    eval("(define *error-hook* '())");
    expectUsable();
  }
}

// What load and the file ports refuse before they open anything: a NUL in
// the path (the system would act on the part before it) and whatever is not
// a regular file (a FIFO blocks the open until a writer comes, a device may
// block each read or never end, a folder reads nothing).
TEST_F(HostileInput, PathsThatWouldBeCutOrBlockAreRefused) {
  const TempFolder folder;
  const std::string fifo = folder.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string cut = folder.path + "/x";  // what a path cut at its NUL would name
  struct target {
    std::string path;  // as written in a Scheme string
    const char* refusal;
    const char* why;
  };
  const target targets[] = {
      {fifo, "not a regular file", "a FIFO with no writer"},
      {"/dev/null", "not a regular file", "a device"},
      {folder.path, "not a regular file", "a folder"},
      {cut + "\\x00.bak", "the path holds a NUL byte", "a NUL inside the path"},
  };
  const char* const primitives[] = {"open-input-file", "open-output-file", "open-input-output-file"};
  for (const target& t : targets) {
    SCOPED_TRACE(t.why);
    for (const char* primitive : primitives) {
      SCOPED_TRACE(primitive);
      ErrorLines lines;
      EXPECT_EQ(value(std::string("(") + primitive + " \"" + t.path + "\")"), "#f");
      EXPECT_NE(lines.text().find(std::string(primitive) + ": " + t.refusal), std::string::npos) << lines.text();
    }
    eval_result r = eval("(load \"" + t.path + "\")");
    EXPECT_NE(r.return_code, 0);
    EXPECT_NE(r.output.find(std::string("load: ") + t.refusal), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(cut)) << "nothing made at the path cut at its NUL";
    expectUsable();
  }
  // A regular file behind the same primitives still opens.
  const std::string plain = folder.path + "/plain.scm";
  std::ofstream(plain) << "(define loaded 7)";
  EXPECT_EQ(value("(load \"" + plain + "\") loaded"), "7");
  EXPECT_EQ(value("(port? (open-input-output-file \"" + plain + "\"))"), "#t");
}

TEST_F(HostileInput, AllocationsPastTheMemoryLimitFailTheRequestOnly) {
  const failure_row rows[] = {
      {"(make-vector 2147483647)", "No memory!", "one vector larger than the limit"},
      {"(make-string 200000000 #\\a)", "No memory!", "one string larger than the limit"},
      {"(let loop ((l '())) (loop (cons 1 l)))", "No memory!", "a list that grows until the heap is full"},
      {"(define (down n) (+ 1 (down (+ n 1)))) (down 0)", "No memory!", "a recursion that grows the stack"},
      {"(let loop ((v '())) (loop (cons (make-vector 100000) v)))", "No memory!", "element arrays"},
      {"(define (keep n) (if (= n 0) (let loop ((i 0) (ks '()))"
       " (if (< i 400) (loop (+ i 1) (cons (call-with-current-continuation (lambda (k) k)) ks)) 0))"
       " (+ 1 (keep (- n 1))))) (keep 20000)",
       "No memory!", "continuations kept, each saving a stack of 20000 frames"},
  };
  sc->memory_limit = 64ll << 20;
  for (const failure_row& row : rows) {
    SCOPED_TRACE(row.why);
    eval_result r = eval(row.text);
    EXPECT_EQ(r.return_code, -1);
    EXPECT_EQ(r.output, row.error);
    EXPECT_LE(sc->heap_bytes + sc->external_bytes, sc->memory_limit);
    expectUsable();
    EXPECT_EQ(value("(car (cons 1 2))"), "1") << "a failed allocation leaves no failure behind for the next request";
  }
  // The same saved stacks, each dropped once it is made, fit.
  EXPECT_EQ(value("(define (drop n) (if (= n 0) (let loop ((i 0))"
                  " (if (< i 400) (begin (call-with-current-continuation (lambda (k) k)) (loop (+ i 1))) 0))"
                  " (+ 1 (drop (- n 1))))) (drop 20000)"),
            "20000");
  EXPECT_LE(sc->heap_bytes + sc->external_bytes, sc->memory_limit);
}

TEST_F(HostileInput, SymbolsNothingRefersToAreCollected) {
  // Every name a request reads is a symbol: a client sending new names (long
  // ones) for ever must not grow the symbol table for ever, and two explicit
  // collections leave none that nothing refers to, however few came since the
  // table was last pruned.
  auto symbols = [&] { return std::stoll(value("(length (oblist))")); };
  auto collect = [&] {
    for (int i = 0; i < 2; i++) gc_collect(sc);
  };
  EXPECT_EQ(value("(define kept (cons 'kept-name '())) (put 'with-plist 'colour 'red) 'done"), "done");
  collect();
  sc->verify_heap = true;
  int next = 0;
  for (int count : {3000, 300}) {
    const int64_t before = symbols();
    for (int i = 0; i < count; i++, next++) {
      std::string name = "name-" + std::to_string(next) + std::string(2000, 'x');
      eval("(" + name + " 1)");  // an unbound name: an error, and the symbol is garbage after it
    }
    collect();
    EXPECT_LE(symbols(), before + 5) << "the " << count << " names left the table";
  }
  sc->verify_heap = false;
  EXPECT_LT(sc->external_bytes, 2ll << 20);
  EXPECT_EQ(value("(eq? (car kept) 'kept-name)"), "#t") << "a symbol something refers to stays the same symbol";
  EXPECT_EQ(value("(get 'with-plist 'colour)"), "red") << "a symbol with a property list stays";
  EXPECT_EQ(value("(if #t (let ((x 1)) x) 2)"), "1") << "syntax keywords stay keywords";
  EXPECT_EQ(value("(car (quote (a)))"), "a");
  expectUsable();
}

TEST_F(HostileInput, TemporaryTextsAreReleasedAsTheyAreMade) {
  // 600 strings of 1 MB, each garbage at once: the bytes count toward the
  // next collection, which releases them, so memory stays far below 600 MB.
  // The heap verifier runs at every flip: a released cell must hold nothing.
  sc->verify_heap = true;
  [[maybe_unused]] int64_t before = resident_bytes();  // compared only without sanitizers
  EXPECT_EQ(value("(let loop ((i 0)) (if (< i 600) (begin (make-string 1000000 #\\x) (loop (+ i 1))) i))"), "600");
  EXPECT_LT(sc->external_bytes, 300ll << 20);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // sanitizers keep shadow memory and quarantine
  EXPECT_LT(resident_bytes() - before, 300ll << 20);
#endif
  EXPECT_EQ(sc->total_cells, SEGMENT_CELLS) << "texts do not grow the heap";
}

}  // namespace
