# Installs the Python module (quench_python_module, set by the install code
# before this script) into the folder below CMAKE_INSTALL_PREFIX that
# quench_python searches: an entry of its sys.path or its user site, else
# lib/python3/dist-packages. quench_python_dir, when not empty, is used as is.
if(NOT quench_python_dir)
  execute_process(
    COMMAND "${quench_python}" -c [[
import site, sys
prefix = sys.argv[1].rstrip("/") + "/"
for folder in [site.getusersitepackages()] + sys.path:
    # /usr/local/lib/python3.11/dist-packages is /usr/local's, not /usr's.
    if folder.startswith(prefix) and folder.endswith("-packages") and not folder[len(prefix):].startswith("local/"):
        print(folder[len(prefix):])
        break
else:
    print("lib/python3/dist-packages")
]] "${CMAKE_INSTALL_PREFIX}"
    OUTPUT_VARIABLE quench_python_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT quench_python_dir)
    set(quench_python_dir lib/python3/dist-packages)
  endif()
endif()
file(INSTALL "${quench_python_module}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${quench_python_dir}")
