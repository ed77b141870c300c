@corpus_name = private constant [6 x i8] c"hello\00"
@corpus_counter = global i64 0, align 8
@corpus_table = global [2 x { i32, double }] [{ i32, double } { i32 1, double 2.5 }, { i32, double } zeroinitializer]
@corpus_alias = alias i64, ptr @corpus_counter
define ptr @corpus_text() { ret ptr getelementptr ([6 x i8], ptr @corpus_name, i64 0, i64 1) }
