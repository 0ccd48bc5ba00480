# Writes the page's service worker from TEMPLATE into OUTPUT: the list of the
# page's FILES (by name, as the page fetches them) and a version that is the
# digest of their contents, so that any change to any of them makes a new
# worker. FILES is one text, the paths separated by "|".
string(REPLACE "|" ";" FILES "${FILES}")
set(names)
set(contents "")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  list(APPEND names "'${name}'")
  file(SHA256 ${file} digest)
  string(APPEND contents "${name} ${digest}\n")
endforeach()
string(SHA256 version "${contents}")
string(SUBSTRING ${version} 0 16 TARVOL_PAGE_VERSION)
list(JOIN names ", " TARVOL_PAGE_FILES)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
