; ModuleID = 'corpus.c'
source_filename = "corpus.c"
target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare i32 @printf(ptr, ...)
define fastcc void @corpus_noreturn() noreturn { unreachable }
define i64 @corpus_calls(i64 %x) {
  %y = tail call fastcc i64 @corpus_inner(i64 %x)
  ret i64 %y
}
define internal fastcc i64 @corpus_inner(i64 %x) { %y = mul nsw i64 %x, 3 ret i64 %y }
