;; init.scm: evaluated by every interpreter process as it is made, before its
;; natives are defined and before the library files load. Keep it small: it
;; runs once per process and port tried.
