# cmake -DWEB_DIR=... -DNPM=... -DAPI_BASE=... -DRELEASE_BASE=... -P run_page_build.cmake
# Runs `npm run build` in the page project with the deployment addresses of this build.
if(NOT EXISTS "${WEB_DIR}/package.json")
  message(FATAL_ERROR "The page project is missing: ${WEB_DIR}/package.json does not exist, so there is no page to embed.")
endif()
if(NOT EXISTS "${WEB_DIR}/node_modules")
  message(FATAL_ERROR "The page's packages are not installed (${WEB_DIR}/node_modules is missing): run scripts/setup first.")
endif()
if(NOT NPM)
  message(FATAL_ERROR "npm was not found when the build was configured: run scripts/setup, then configure again.")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env KESTRO_PLATFORM_API_BASE=${API_BASE} KESTRO_RELEASE_BASE=${RELEASE_BASE}
          ${NPM} run build
  WORKING_DIRECTORY ${WEB_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The page build (npm run build in ${WEB_DIR}) failed: ${status}")
endif()
