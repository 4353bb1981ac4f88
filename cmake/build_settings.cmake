# Compiled-in settings of the program. Each configuration of the program
# (release, test, demo) gets its own generated settings source; the core reads
# them only through installer/app/build_settings.hpp.

set(ORVANTA_DOWNLOAD_BASE "https://dl.orvanta.example/" CACHE STRING
    "Download server base address: https://... ending in /")
# Placeholder: the public half of a throwaway key. Release builds set the real one.
set(ORVANTA_UPDATER_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0M0MTI2Nzk5NTQ3QTQ0OQpSV1JKcEVlVmVTWkJQSUo0WnFRN0FoeGMyNWNWY2kxR0tnSmZ1Y2ZLK3d4eEdKM2lhZWRLTm1HYQo="
    CACHE STRING "Base64 of the minisign public-key file that signs the product setups")
set(ORVANTA_WEB_DOMAIN "orvanta.example" CACHE STRING "The maker's web domain")
set(ORVANTA_APP_IDENTIFIER "com.orvanta.setup" CACHE STRING "Reverse-domain application identifier")

# Printable ASCII without quote or backslash, so a value can never escape the
# C++ string literal it is pasted into.
function(_orvanta_check_plain name value)
  if(NOT value MATCHES "^[ -~]+$" OR value MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${name} must be non-empty printable ASCII without quotes or backslashes: '${value}'")
  endif()
endfunction()

function(orvanta_check_settings base key domain identifier)
  _orvanta_check_plain(ORVANTA_DOWNLOAD_BASE "${base}")
  if(NOT base MATCHES "^https://[^/]+")
    message(FATAL_ERROR "ORVANTA_DOWNLOAD_BASE must be an absolute https:// address: '${base}'")
  endif()
  if(NOT base MATCHES "/$")
    message(FATAL_ERROR "ORVANTA_DOWNLOAD_BASE must end in '/': '${base}'")
  endif()
  orvanta_check_identity("${key}" "${domain}" "${identifier}")
endfunction()

# The settings besides the base: key, domain and identifier.
function(orvanta_check_identity key domain identifier)
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 152 OR NOT key MATCHES "^[A-Za-z0-9+/]+=?=?$")
    message(FATAL_ERROR
      "ORVANTA_UPDATER_KEY must be the 152-character Base64 text of a minisign public-key file "
      "(got ${key_length} characters)")
  endif()
  _orvanta_check_plain(ORVANTA_WEB_DOMAIN "${domain}")
  _orvanta_check_plain(ORVANTA_APP_IDENTIFIER "${identifier}")
endfunction()

# Writes a settings source for one configuration and returns its path in out_var.
function(orvanta_settings_source out_var config base key domain identifier)
  orvanta_check_settings("${base}" "${key}" "${domain}" "${identifier}")
  orvanta_write_settings_source(path ${config} "${PROJECT_SOURCE_DIR}/installer/app/build_settings.cpp.in"
                                "${base}" "${key}" "${domain}" "${identifier}")
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

# The settings source of one configuration from `template`, values checked
# by the caller.
function(orvanta_write_settings_source out_var config template base key domain identifier)
  set(ORVANTA_CFG_DOWNLOAD_BASE "${base}")
  set(ORVANTA_CFG_UPDATER_KEY "${key}")
  set(ORVANTA_CFG_WEB_DOMAIN "${domain}")
  set(ORVANTA_CFG_APP_IDENTIFIER "${identifier}")
  set(path "${CMAKE_BINARY_DIR}/generated/build_settings_${config}.cpp")
  configure_file("${template}" "${path}" @ONLY)
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

orvanta_check_settings("${ORVANTA_DOWNLOAD_BASE}" "${ORVANTA_UPDATER_KEY}"
                       "${ORVANTA_WEB_DOMAIN}" "${ORVANTA_APP_IDENTIFIER}")

# A generated source whose function `function` gives the bytes of `input`;
# rebuilt when the file changes.
function(orvanta_embed_file out_var input function header)
  get_filename_component(name "${input}" NAME)
  set(output "${CMAKE_BINARY_DIR}/generated/embedded_${name}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DFUNCTION=${function}
            -DHEADER=${header} -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS "${input}" ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
