# The install's last step: the list of every file it put there,
# <prefix>/<OWNED>/install_manifest.txt, beside the record of the folders it
# made (install_folders.cmake), for the uninstall to read there. OWNED is
# relative to the prefix; CMAKE_INSTALL_MANIFEST_FILES holds what this
# install has copied so far, which is everything but this list.
set(owned "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${OWNED}")
cmake_path(NORMAL_PATH owned)
string(REGEX REPLACE "(.)/$" "\\1" owned "${owned}")
set(files ${CMAKE_INSTALL_MANIFEST_FILES})
list(REMOVE_DUPLICATES files)
list(JOIN files "\n" text)
file(WRITE "${owned}/install_manifest.txt" "${text}\n")
