# Values of the build rather than of the user's preferences: the maker's hosts
# and the domains the shell trusts. They land in one generated header,
# "build_settings.h", that any target may include.
set(TSQ_STATIC_CONTENT_HOST "static.vantor-tessary.com" CACHE STRING
    "Host that serves the remote shell configuration and static data files")
set(TSQ_STATIC_CONTENT_DOMAIN "vantor-tessary.com" CACHE STRING
    "Domain of the static-content host")
set(TSQ_SIGN_IN_HOST "login.vantor-tessary.com" CACHE STRING
    "Host of the hosted sign-in pages")
set(TSQ_INTERNAL_DOMAIN "internal.vantor.com" CACHE STRING
    "The maker's internal domain")
set(TSQ_ALLOWED_DOMAINS "vantor-tessary.com;vantor.com" CACHE STRING
    "Domains of the navigation and cross-origin allow-lists")
set(TSQ_BUNDLE_IDENTIFIER "com.vantor.Tessary" CACHE STRING "Bundle identifier")

set(TSQ_ALLOWED_DOMAINS_INIT "")
foreach(domain IN LISTS TSQ_ALLOWED_DOMAINS)
  string(APPEND TSQ_ALLOWED_DOMAINS_INIT "\"${domain}\", ")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.h @ONLY)
