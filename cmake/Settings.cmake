# Deployment settings of the shipped client. They are compiled in: the shipped
# executable has no run-time switch for hosts or trust.
set(NUVRA_SERVICE_HOST "music.nuvraclub.com" CACHE STRING "Host of the service API root (https)")
set(NUVRA_COMMUNITY_HOST "nuvraclub.com" CACHE STRING "Host of the community site")
set(NUVRA_STORE_COMMUNITY_HOST "steamcommunity.com" CACHE STRING "Game store community site host")
set(NUVRA_STORE_HOST "store.steampowered.com" CACHE STRING "Game store site host")
set(NUVRA_MAKER_HOST "kelmora.com" CACHE STRING "Bare host of the maker's web site (installers)")
set(NUVRA_COVER_HOSTS "hitmos.me;zaycev.net" CACHE STRING "Registrable domains of the search providers' cover hosts")
set(NUVRA_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of public roots compiled into the executable")

# The test client is a second executable whose hosts point at the stand-in
# service on loopback and which trusts the test CA; the shipped one is unaffected.
option(NUVRA_BUILD_TEST_CLIENT "Also build nuvra-music-test for the end-to-end tests" ON)
option(NUVRA_BUILD_TESTS "Build the unit and integration tests" ON)
option(NUVRA_BUILD_BENCH "Build the benchmarks" ON)

# The program's identity: what the executable reports, and what the desktop
# entry, icons and AppStream metainfo installed with it are named after.
set(NUVRA_VERSION "1.0.5")
set(NUVRA_IDENTIFIER "com.kelmora.nuvramusic.desktop")
set(NUVRA_PRODUCT_NAME "NUVRA Music")
set(NUVRA_COMPANY "kelmora")
set(NUVRA_RELEASE_DATE "2026-12-12")  # of NUVRA_VERSION, for the AppStream release entry
# The application icon: embedded in the executable, and rendered at the
# desktop's icon sizes for the install.
set(NUVRA_ICON "${CMAKE_CURRENT_LIST_DIR}/../icons/icon.png")
cmake_path(NORMAL_PATH NUVRA_ICON)
