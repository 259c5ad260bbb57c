# The one source of the version: the newest entry of debian/changelog, as in
#   k4z-verify (0.2.0~alpha) UNRELEASED; urgency=medium
# in Debian's spelling, where "~" puts a pre-release before its release. Read before project(),
# which takes the release's numbers; cmake/version.cmake spells the whole version for the other
# ecosystems.
set(K4Z_VERSION_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../debian/changelog")
file(STRINGS "${K4Z_VERSION_SOURCE}" K4Z_VERSION_ENTRY LIMIT_COUNT 1)
if(NOT K4Z_VERSION_ENTRY MATCHES "^k4z-verify \\(([0-9]+\\.[0-9]+\\.[0-9]+)(~([a-z][a-z0-9]*))?\\) ")
  message(FATAL_ERROR "debian/changelog: the newest entry does not begin "
                      "\"k4z-verify (MAJOR.MINOR.PATCH) \" or \"k4z-verify (MAJOR.MINOR.PATCH~PRE) \"")
endif()
set(K4Z_RELEASE_VERSION "${CMAKE_MATCH_1}")
# "alpha" for 0.2.0~alpha; empty for a release.
set(K4Z_PRERELEASE "${CMAKE_MATCH_3}")
