# Sourced by the scripts: settings every one of them shares.

# npm, when our scripts call it, prints no update notice, funding or audit summary.
export NPM_CONFIG_UPDATE_NOTIFIER=false NPM_CONFIG_FUND=false NPM_CONFIG_AUDIT=false

# Build parallelism: CMAKE_BUILD_PARALLEL_LEVEL when set (on a shared machine), else every processor.
build_jobs() { echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"; }
