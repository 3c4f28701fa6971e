# Build flags shared by every Ostrelin target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_AUTOMOC ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
include(GNUInstallDirs)

add_library(ostrelin_common_cfg INTERFACE)
target_compile_features(ostrelin_common_cfg INTERFACE cxx_std_20)
target_compile_options(ostrelin_common_cfg INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(ostrelin_common_cfg INTERFACE
  # Every byte-to-text step is explicit: Japanese text must never pass through Latin-1 by accident.
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
  QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)

# `make test-asan`: AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer on every
# Ostrelin target. Undefined behaviour aborts the test instead of printing and going on.
option(OSTRELIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(OSTRELIN_SANITIZE)
  set(ostrelin_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                              -fno-omit-frame-pointer)
  target_compile_options(ostrelin_common_cfg INTERFACE ${ostrelin_sanitize_flags})
  target_link_options(ostrelin_common_cfg INTERFACE ${ostrelin_sanitize_flags})
endif()

# ostrelin_add_test(<area> <source> LIBS <libs...> [ENV <k=v>...] [TIMEOUT <s>])
# registers <area>.<name> with CTest; the name is the source without "_test.cpp".
function(ostrelin_add_test area source)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;ENV" ${ARGN})
  get_filename_component(base ${source} NAME_WE)
  string(REGEX REPLACE "_test$" "" name ${base})
  set(target test_${area}_${name})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ostrelin_common_cfg ostrelin_test_support Qt6::Test ${T_LIBS})
  target_compile_definitions(${target} PRIVATE
    OSTRELIN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    OSTRELIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${area}.${name} COMMAND ${target})
  set(env QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 QT_LOGGING_RULES=qt.qpa.*=false ${T_ENV})
  set_tests_properties(${area}.${name} PROPERTIES ENVIRONMENT "${env}")
  if(T_TIMEOUT)
    set_tests_properties(${area}.${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
