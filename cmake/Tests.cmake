# One test executable per folder: <root>/tests/<area>/*.cpp becomes <prefix>_<area>_tests. A folder
# without sources of its own groups areas (core's subsystems): <root>/tests/<group>/<area>/ becomes
# <prefix>_<group>_<area>_tests. Adding a folder adds an executable; no list to edit.
function(kestro_add_test_area area_dir target prefix)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${area_dir}/*.cpp")
  add_executable(${target} ${sources})
  kestro_target_options(${target})
  target_link_libraries(${target} PRIVATE kestro_test_support ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${prefix})
endfunction()

function(kestro_add_test_areas root prefix)
  file(GLOB areas LIST_DIRECTORIES true CONFIGURE_DEPENDS "${root}/*")
  foreach(area_dir ${areas})
    if(IS_DIRECTORY ${area_dir})
      get_filename_component(area ${area_dir} NAME)
      file(GLOB own_sources CONFIGURE_DEPENDS "${area_dir}/*.cpp")
      if(own_sources)
        kestro_add_test_area(${area_dir} ${prefix}_${area}_tests ${prefix} ${ARGN})
      else()
        file(GLOB subareas LIST_DIRECTORIES true CONFIGURE_DEPENDS "${area_dir}/*")
        foreach(sub_dir ${subareas})
          get_filename_component(sub ${sub_dir} NAME)
          file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${sub_dir}/*.cpp")
          if(IS_DIRECTORY ${sub_dir} AND sources)
            kestro_add_test_area(${sub_dir} ${prefix}_${area}_${sub}_tests ${prefix} ${ARGN})
          endif()
        endforeach()
      endif()
    endif()
  endforeach()
endfunction()

# The desktop framework's tests live with the platform's; it links the framework when it exists.
kestro_add_test_areas(${PROJECT_SOURCE_DIR}/platform/tests platform kestro_platform $<TARGET_NAME_IF_EXISTS:kestro_desktop>)
kestro_add_test_areas(${PROJECT_SOURCE_DIR}/core/tests core kestro_agent_core)
if(KESTRO_BUILD_APP)
  kestro_add_test_areas(${PROJECT_SOURCE_DIR}/app/tests app kestro_app_lib $<TARGET_NAME_IF_EXISTS:kestro_app_test_assets>
    OpenSSL::Crypto)
else()
  # The shell's tests need neither GTK nor the page: they run in the sanitizer build too.
  kestro_add_test_areas(${PROJECT_SOURCE_DIR}/app/tests/shell app_shell kestro_shell)
endif()
