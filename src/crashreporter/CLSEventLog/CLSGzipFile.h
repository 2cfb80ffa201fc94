#pragma once

// Compresses what remains of `input` into `output` as one gzip member
// (deflate at the default level, gzip wrapper, memory level 4). Answers 0
// on success, -1 when reading, compressing or writing failed; `output`
// then holds an incomplete stream and is to be thrown away.
//
// Each chunk read is deflated until zlib leaves output space unused, so a
// chunk that does not compress (or the final flush) never exceeds the
// output buffer.

#include <cstdio>

int CLSGzipFile(std::FILE* input, std::FILE* output);
