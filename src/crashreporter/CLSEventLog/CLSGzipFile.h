#pragma once

// Compresses what remains of `input` into `output` as one gzip member
// (deflate at the default level, gzip wrapper, zlib's default memory level
// 8: with 4, packaging took a third longer than the gzip tool). Answers 0
// on success, -1 when reading, compressing or writing failed; `output`
// then holds an incomplete stream and is to be thrown away.
//
// Input is read in chunks of 64 KiB; each is deflated until zlib leaves
// output space unused, so a chunk that does not compress (or the final
// flush) never exceeds the output buffer.

#include <cstdio>

int CLSGzipFile(std::FILE* input, std::FILE* output);
