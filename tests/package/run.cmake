# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build into a fresh prefix, builds the outside project against it and checks
# what it reports about files from other encoders against ffprobe.
set(work ${BUILD}/package-test)
file(REMOVE_RECURSE ${work})
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGV}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${work}/prefix)
# A sanitizer's run time must be in the program itself, not only in the libraries it loads.
set(flags "")
if(SANITIZE)
  set(flags -DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/package -B ${work}/build -DCMAKE_PREFIX_PATH=${work}/prefix
    -DCMAKE_BUILD_TYPE=Release ${flags})
run(${CMAKE_COMMAND} --build ${work}/build)
run(python3 ${SOURCE}/tests/package/check_inspection.py ${work}/build/inspect ${work}/media)

# The same program built by hand with pkg-config alone: its flags are all a consumer needs.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${work}/prefix/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs clipweave OUTPUT_VARIABLE pkg_flags
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config knows no clipweave")
endif()
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
set(cxx_flags "")
if(SANITIZE)
  set(cxx_flags -fsanitize=${SANITIZE})
endif()
file(MAKE_DIRECTORY ${work}/pkg-config)
foreach(program inspect combine)
  run(c++ -std=c++20 ${cxx_flags} ${SOURCE}/tests/package/${program}.cpp -o ${work}/pkg-config/${program}
      ${pkg_flags} -Wl,-rpath,${work}/prefix/lib)
endforeach()
run(python3 ${SOURCE}/tests/package/check_inspection.py ${work}/pkg-config/inspect ${work}/media)

# Every installed header compiles alone with the include root only (the Qt host with Qt's flags,
# through its own pkg-config file).
execute_process(COMMAND ${PKG_CONFIG} --cflags clipweave-qt OUTPUT_VARIABLE qt_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(qt_flags UNIX_COMMAND "${qt_flags}")
file(GLOB_RECURSE headers RELATIVE ${work}/prefix/include ${work}/prefix/include/*.h)
foreach(header IN LISTS headers)
  set(flags -I${work}/prefix/include)
  if(header MATCHES "/qt/")
    set(flags ${qt_flags} -fPIC)
  endif()
  file(WRITE ${work}/header.cpp "#include <${header}>\n")
  run(c++ -std=c++20 -fsyntax-only ${flags} ${work}/header.cpp)
endforeach()
