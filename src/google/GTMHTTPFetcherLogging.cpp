#include "GTMHTTPFetcher.h"

// Request and response logging is not built yet: with it off, the hooks
// the fetcher calls do nothing.

void GTMHTTPFetcher::logFetchWithError(const MaybeError&) {}

void GTMHTTPFetcher::setupStreamLogging() {}

bool GTMHTTPFetcher::logCapturePostStream() { return false; }
