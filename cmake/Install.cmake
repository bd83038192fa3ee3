# The installed tree, laid out the way Debian packages are (cmake --install <build> --prefix <dir>,
# or cpack -G DEB for a package that installs into /usr):
#
#   bin/Brevan, bin/Kavrel             launchers of the programs in the run directory
#   bin/kavrel-audio, bin/gmm-train, bin/KavrelFilter
#   lib/kavrel-brevan/                 the run directory: Kavrel, Brevan, the bridge's two default
#                                      engine settings files and, under data/, the module option
#                                      files, the models, the result-filter settings and the sample,
#                                      each where the defaults and the settings files expect it
#   share/doc/kavrel-brevan/           README and the example systemd unit (examples/)
set(KAVREL_RUN_DIR lib/kavrel-brevan)
set(KAVREL_DOC_DIR share/doc/kavrel-brevan)

install(TARGETS Kavrel Brevan RUNTIME DESTINATION ${KAVREL_RUN_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/settings/Kavrel.mmse.ini
  ${PROJECT_SOURCE_DIR}/data/settings/Kavrel.vad.ini DESTINATION ${KAVREL_RUN_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/settings/ DESTINATION ${KAVREL_RUN_DIR}/data/settings
  FILES_MATCHING PATTERN "*.conf")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/models/ DESTINATION ${KAVREL_RUN_DIR}/data/models
  PATTERN "README.md" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/filter/ DESTINATION ${KAVREL_RUN_DIR}/data/filter)
install(FILES ${PROJECT_SOURCE_DIR}/data/samples/sample.wav
  ${PROJECT_SOURCE_DIR}/data/samples/sample.tsv DESTINATION ${KAVREL_RUN_DIR}/data/samples)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/Brevan.sh DESTINATION bin RENAME Brevan)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/Kavrel.sh DESTINATION bin RENAME Kavrel)
# Optional: a tree with only the two programs built (--target Kavrel Brevan) installs without them.
install(TARGETS kavrel-audio gmm-train KavrelFilter RUNTIME DESTINATION bin OPTIONAL)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KAVREL_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/brevan.service DESTINATION ${KAVREL_DOC_DIR}/examples)

# cpack -G DEB (run in the build folder): a package of the tree above under /usr, its library
# dependencies found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME kavrel-brevan)
set(CPACK_PACKAGE_VENDOR "Kavrel")
set(CPACK_PACKAGE_CONTACT "Kavrel maintainers <kavrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "robot speech front end: Kavrel engine and Brevan bridge")
set(CPACK_PACKAGE_DESCRIPTION
  "Kavrel removes noise from a speech stream and finds where utterances begin and end; Brevan joins \
a robot's ROS node, two Kavrel engines and a remote speech-recognition service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(KAVREL_TESTS)
  # Builds, installs, runs and removes the package; skipped (with its reason) unless run as root
  # on a machine with dpkg.
  add_test(NAME kavrel_package_round_trip
    COMMAND python3 ${PROJECT_SOURCE_DIR}/packaging/package_test.py
      --build ${PROJECT_BINARY_DIR} --root ${PROJECT_SOURCE_DIR})
  set_tests_properties(kavrel_package_round_trip PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
)
endif()
