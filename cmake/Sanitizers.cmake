# Whole-build sanitizer instrumentation. Errors halt the process so that a
# report always fails the test that caused it.
if(VARNO_SANITIZER)
  add_compile_options(-fsanitize=${VARNO_SANITIZER} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VARNO_SANITIZER})
  # The sanitizer runtimes refuse libraries opened with RTLD_DEEPBIND.
  add_compile_definitions(VARNO_NO_DEEPBIND)
endif()

if(VARNO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VARNO_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VARNO_NO_DEEPBIND)
endif()
