%corpus_pair = type { i64, %corpus_pair* }
%corpus_packed = type <{ i8, i32, [3 x float] }>
%corpus_opaque = type opaque
define i64 @corpus_second(%corpus_pair* %p) {
  %q = getelementptr %corpus_pair, %corpus_pair* %p, i64 0, i32 1
  %n = load %corpus_pair*, %corpus_pair** %q
  %v = getelementptr %corpus_pair, %corpus_pair* %n, i64 0, i32 0
  %x = load i64, i64* %v
  ret i64 %x
}
