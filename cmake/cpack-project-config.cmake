# Read by cpack before it builds the tarball: the archive members are dated from the source's
# date, which CPack takes from SOURCE_DATE_EPOCH in its environment.
if(CPACK_K4Z_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_K4Z_SOURCE_DATE_EPOCH}")
endif()
