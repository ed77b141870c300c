declare void @corpus_may_throw()
declare i32 @__gxx_personality_v0(...)
define i32 @corpus_catches() personality ptr @__gxx_personality_v0 {
entry:
  invoke void @corpus_may_throw() to label %ok unwind label %lp
ok:
  ret i32 0
lp:
  %e = landingpad { ptr, i32 } cleanup
  ret i32 1
}
