# Builds the web interface in WEB_DIR with NPM and touches STAMP.
# Installs the locked packages only when node_modules is missing or older
# than the lock file, so later builds work offline.
set(_marker "${WEB_DIR}/node_modules/.package-lock.json")
set(_install FALSE)
if(NOT EXISTS "${_marker}")
  set(_install TRUE)
elseif("${WEB_DIR}/package-lock.json" IS_NEWER_THAN "${_marker}")
  set(_install TRUE)
endif()
if(_install)
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build
                WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR}")
endif()
file(TOUCH "${STAMP}")
