# SPDX-License-Identifier: Apache-2.0
# Hardening of the optimised builds, which the packages are made from: the
# programs read image files that come from elsewhere. On Linux a stack
# protector, fortified library calls, stack clash and control-flow protection
# where the compiler has them, format-string warnings as errors, a
# position-independent executable and a read-only relocation table bound at
# start (RELRO, BIND_NOW). On Windows ASLR with high entropy, DEP and the
# stack protector, whose libssp is linked statically with the rest of the
# runtime so that the programs still import only system DLLs. The debug and
# fuzz builds have their sanitizers instead.
option(TERVANE_HARDEN "Harden the optimised builds" ON)
if(NOT TERVANE_HARDEN OR TERVANE_SANITIZE OR TERVANE_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
if(WIN32)
  # The flag at the link too, so that the driver links libssp (statically,
  # as the toolchain links everything).
  set(hardening_link -fstack-protector-strong -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
else()
  # Fortified calls need optimisation, which every build but Debug has. A
  # compiler that defines its own level is overruled, not warned about.
  list(APPEND hardening_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TERVANE_HAS${flag}" result)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
      list(APPEND hardening_compile ${flag})
    endif()
  endforeach()
  set(hardening_link -Wl,-z,relro -Wl,-z,now)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
add_compile_options(${hardening_compile})
add_link_options(${hardening_link})
