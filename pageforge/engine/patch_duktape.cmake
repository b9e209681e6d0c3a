# Copies Debian's single-file Duktape source and configuration into the build tree with the changes
# the template engine needs to stop a running script:
#  - the interrupt counter and the execution-timeout hook, which calls rp_duk_exec_timeout_check()
#    with the heap's user data (the render's limits);
#  - C++ exceptions, so errors unwind through our native functions and run their destructors;
#  - fastint, for the integer arithmetic templates do in loops;
#  - a RegExp step limit of 10 million instead of a billion, and a deadline check when a RegExp
#    starts matching, so a catastrophic expression ends long before the time limit.
# Each replaced text must be found, so a changed source fails the build instead of being left unguarded.
# Called with -DSRC=<folder of duktape.c> -DDST=<output folder>.

function(rp_replace var from to)
  string(FIND "${${var}}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "patch_duktape: '${from}' not found")
  endif()
  string(REPLACE "${from}" "${to}" out "${${var}}")
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

file(READ ${SRC}/duk_config.h cfg)
rp_replace(cfg "#undef DUK_USE_INTERRUPT_COUNTER" "#define DUK_USE_INTERRUPT_COUNTER")
rp_replace(cfg "#undef DUK_USE_EXEC_TIMEOUT_CHECK"
"#if defined(__cplusplus)
extern \"C\" int rp_duk_exec_timeout_check(void *udata);
#else
int rp_duk_exec_timeout_check(void *udata);
#endif
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) rp_duk_exec_timeout_check((udata))")
rp_replace(cfg "#undef DUK_USE_FASTINT" "#define DUK_USE_FASTINT")
rp_replace(cfg "#undef DUK_USE_CPP_EXCEPTIONS" "#define DUK_USE_CPP_EXCEPTIONS")
file(WRITE ${DST}/duk_config.h.tmp "${cfg}")
file(RENAME ${DST}/duk_config.h.tmp ${DST}/duk_config.h)

file(READ ${SRC}/duktape.c src)
rp_replace(src "#define DUK_RE_EXECUTE_STEPS_LIMIT 1000000000L /* 1e9 */"
               "#define DUK_RE_EXECUTE_STEPS_LIMIT 10000000L /* lowered: see patch_duktape.cmake */")
rp_replace(src "	DUK_DD(DUK_DDPRINT(\"regexp match: regexp=%!T, input=%!T\","
"	if (DUK_USE_EXEC_TIMEOUT_CHECK(thr->heap->heap_udata)) {
		DUK_ERROR_RANGE(thr, \"execution timeout\");
	}
	DUK_DD(DUK_DDPRINT(\"regexp match: regexp=%!T, input=%!T\",")
file(WRITE ${DST}/duktape.cpp.tmp "${src}")
file(RENAME ${DST}/duktape.cpp.tmp ${DST}/duktape.cpp)
configure_file(${SRC}/duktape.h ${DST}/duktape.h COPYONLY)
