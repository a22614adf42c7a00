# The plugin: one shared library whose only exported symbol is REALPluginMain.
file(GLOB MIDIPLUGIN_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/plugin/*.cpp
  ${CMAKE_SOURCE_DIR}/midi/*.cpp
  ${CMAKE_SOURCE_DIR}/io/*.cpp
  ${CMAKE_SOURCE_DIR}/thru/*.cpp
  ${CMAKE_SOURCE_DIR}/ump/*.cpp
  ${CMAKE_SOURCE_DIR}/smf/*.cpp
  ${CMAKE_SOURCE_DIR}/registration/*.cpp)

add_library(midiplugin SHARED ${MIDIPLUGIN_SOURCES})
target_include_directories(midiplugin PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(midiplugin PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  PREFIX "lib")

if(APPLE)
  # Newer SDKs mark the read-procedure port and destination calls deprecated; they remain the
  # calls that reach back to macOS 10.9, so the warning must not fail the build.
  target_compile_options(midiplugin PRIVATE -Wno-deprecated-declarations)
  # CoreMIDI is linked weakly: the plugin loads on systems without it and its constants read null.
  target_link_options(midiplugin PRIVATE
    "SHELL:-weak_framework CoreMIDI"
    "SHELL:-framework CoreFoundation" "SHELL:-framework CoreServices"
    "SHELL:-framework CoreText" "SHELL:-framework Foundation"
    "-Wl,-exported_symbols_list,${CMAKE_SOURCE_DIR}/cmake/exports.apple")
  set_target_properties(midiplugin PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports.apple)
  # The oldest system each slice runs on: 10.9 for Intel, 11.0 (the first with Apple silicon) for
  # arm64. One CMAKE_OSX_DEPLOYMENT_TARGET cannot differ per slice, so unless the user sets one
  # the minimum is given to each slice's compile and link on its own. SHELL: keeps each pair
  # together (CMake would otherwise fold the repeated -Xarch_ words into one).
  if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
    set(midiplugin_minimum_x86_64 10.9)
    set(midiplugin_minimum_arm64 11.0)
    set(midiplugin_archs ${CMAKE_OSX_ARCHITECTURES})
    if(NOT midiplugin_archs)
      set(midiplugin_archs ${CMAKE_SYSTEM_PROCESSOR})
    endif()
    foreach(arch IN LISTS midiplugin_archs)
      if(DEFINED midiplugin_minimum_${arch})
        set(version_flag "SHELL:-Xarch_${arch} -mmacosx-version-min=${midiplugin_minimum_${arch}}")
        target_compile_options(midiplugin PRIVATE "${version_flag}")
        target_link_options(midiplugin PRIVATE "${version_flag}")
      endif()
    endforeach()
  endif()
else()
  target_link_libraries(midiplugin PRIVATE platform)
  target_link_options(midiplugin PRIVATE
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.map" "-Wl,--no-undefined")
  set_target_properties(midiplugin PROPERTIES
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN"
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports.map)

  # The same sources as a static library, for tests that reach frame helpers no member uses yet.
  add_library(midiplugin_static STATIC ${MIDIPLUGIN_SOURCES})
  target_include_directories(midiplugin_static PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(midiplugin_static PUBLIC platform)
endif()
