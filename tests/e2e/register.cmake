# End-to-end tests: the Windows programs of the win32 build (QM_WIN32_DIR)
# under Wine in Xvfb. Included by the native build's tests/CMakeLists.txt.
#
# e2e_wine_template boots the shared template prefix once per run (fixture
# setup); each tests/e2e/test_*.py is one test, e2e_<name>, run by
# /usr/bin/python3 with its own prefix clone and display, so ctest -j runs
# them side by side. All carry the label "e2e".
set(QM_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QM_E2E_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python for the end-to-end tests (standard library only)")

add_test(NAME e2e_wine_template COMMAND bash ${QM_E2E_DIR}/prefix.sh template)
set_tests_properties(e2e_wine_template PROPERTIES
  FIXTURES_SETUP qm_wine_template
  LABELS e2e
  TIMEOUT 900)

file(GLOB QM_E2E_SCRIPTS CONFIGURE_DEPENDS ${QM_E2E_DIR}/test_*.py)
list(SORT QM_E2E_SCRIPTS)
foreach(script IN LISTS QM_E2E_SCRIPTS)
  get_filename_component(stem ${script} NAME_WE)
  string(REGEX REPLACE "^test_" "" stem ${stem})
  add_test(NAME e2e_${stem} COMMAND ${QM_E2E_PYTHON} ${script})
  set_tests_properties(e2e_${stem} PROPERTIES
    FIXTURES_REQUIRED qm_wine_template
    LABELS e2e
    TIMEOUT 1200
    ENVIRONMENT "QM_WIN32_DIR=${QM_WIN32_DIR};PYTHONDONTWRITEBYTECODE=1;PYTHONUNBUFFERED=1")
endforeach()
