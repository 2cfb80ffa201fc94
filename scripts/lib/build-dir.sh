# Sourced by build.sh and test.sh with the cmake arguments as "$@": sets
# BUILD_DIR to $LANTREL_BUILD_DIR when given, else to a folder of its own for
# each sanitizer build (build-asan/, build-tsan/), else build/.
BUILD_DIR=${LANTREL_BUILD_DIR:-}
if [ -z "$BUILD_DIR" ]; then
  BUILD_DIR=build
  for arg in "$@"; do
    case "$arg" in
      -DLANTREL_SANITIZE=thread) BUILD_DIR=build-tsan ;;
      -DLANTREL_SANITIZE=ON|-DLANTREL_SANITIZE=on|-DLANTREL_SANITIZE=1) BUILD_DIR=build-asan ;;
    esac
  done
fi
