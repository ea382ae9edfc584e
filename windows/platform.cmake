# The Windows build's dependencies, in place of the packages the Linux build finds:
# Boost's headers from the build machine, Boost.JSON compiled from its header-only
# sources, OpenSSL cross-built into TORVANE_OPENSSL_ROOT, GoogleTest from its sources,
# and Wine to run what was built.
# The C++ runtime is shared: an exception that webini or webrun throws unwinds from
# the DLL into the host, which takes one unwinder for both (DWARF-2 unwinding cannot
# cross a statically linked libgcc).
add_link_options(-shared-libgcc)
# torvane.dll and quenmor.dll, with import libraries libtorvane.dll.a and libquenmor.dll.a.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
# Windows 7 and later; Asio needs the version to pick its socket functions.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

# Only the boost folder of the host's headers: the rest of that include directory is
# the host's C library, which must not shadow mingw's.
set(TORVANE_BOOST_ROOT "/usr/include" CACHE PATH "Directory that holds boost/")
set(boost_only ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${boost_only})
file(CREATE_LINK ${TORVANE_BOOST_ROOT}/boost ${boost_only}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${boost_only}
                      INTERFACE_INCLUDE_DIRECTORIES ${boost_only})
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
add_library(Boost::boost ALIAS Boost::headers)

add_library(boost_json_src STATIC ${CMAKE_CURRENT_LIST_DIR}/boostjson.cpp)
target_link_libraries(boost_json_src PUBLIC Boost::headers)
add_library(Boost::json ALIAS boost_json_src)

set(TORVANE_OPENSSL_ROOT "" CACHE PATH "OpenSSL cross-built for mingw (include/, lib/)")
if(NOT EXISTS ${TORVANE_OPENSSL_ROOT}/lib/libssl.a)
  message(FATAL_ERROR "TORVANE_OPENSSL_ROOT must hold the cross-built OpenSSL (windows/openssl.sh makes it)")
endif()
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${TORVANE_OPENSSL_ROOT}/lib/libcrypto.a
                      INTERFACE_INCLUDE_DIRECTORIES ${TORVANE_OPENSSL_ROOT}/include
                      INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION ${TORVANE_OPENSSL_ROOT}/lib/libssl.a
                      INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

# The runtime DLLs that every program of the build loads.
set(TORVANE_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "the cross compiler does not know ${dll}")
  endif()
  list(APPEND TORVANE_RUNTIME_DLLS ${found})
endforeach()

# Programs run under Wine in a prefix of this build directory, finding the runtime
# and the build's own DLLs through WINEPATH.
set(TORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(winepath)
foreach(dir ${TORVANE_RUNTIME_DLLS} ${CMAKE_BINARY_DIR}/src/quenmor/x ${CMAKE_BINARY_DIR}/src/server/x)
  get_filename_component(dir ${dir} DIRECTORY)
  list(APPEND winepath "Z:${dir}")
endforeach()
list(REMOVE_DUPLICATES winepath)
set(TORVANE_WINEPATH "${winepath}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

