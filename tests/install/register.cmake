# The native tools as Unix users build, install and package them: each
# scenario of tools_test.sh builds the tools afresh in its own folder.
foreach(scenario install fallbacks packages)
  add_test(NAME install.${scenario}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tools_test.sh ${scenario}
                   ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install_${scenario}
                   ${QM_VERSION_TEXT})
  set_tests_properties(install.${scenario} PROPERTIES LABELS install TIMEOUT 600)
endforeach()
