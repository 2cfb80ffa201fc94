/*
 * Compresses everything left in one open stream into another as a single gzip member, using zlib's
 * deflate with fixed 64 KiB stack buffers for input and output. Every exit after a successful
 * deflateInit2 calls deflateEnd first.
 */
#include "CLSGzipFile.h"

#include <zlib.h>

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// 15 selects the largest 32 KiB window; adding 16 makes zlib write a gzip header and trailer
// instead of a zlib wrapper.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

}  // namespace

int CLSGzipFile(std::FILE* input, std::FILE* output) {
    if (!input || !output) return -1;
    z_stream stream{};
    // deflateInit2 passes this zlib's ZLIB_VERSION and sizeof(z_stream).
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return -1;
    }
    unsigned char in[kChunkSize];
    unsigned char out[kChunkSize];
    int result = Z_OK;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t got = std::fread(in, 1, sizeof in, input);
        if (std::ferror(input)) {
            deflateEnd(&stream);
            return -1;
        }
        // Only the read that reaches end of file asks for Z_FINISH, so an empty input takes one
        // finishing call that writes just the header and trailer.
        flush = std::feof(input) ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(got);
        // Deflate until zlib has room left over: all of its output for
        // this chunk (and, when finishing, the trailer) has been taken.
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                return -1;
            }
            const std::size_t produced = sizeof out - stream.avail_out;
            if (produced && std::fwrite(out, 1, produced, output) != produced) {
                deflateEnd(&stream);
                return -1;
            }
        } while (stream.avail_out == 0);
        // Once deflate leaves output space unused it has taken the whole chunk; input still left
        // over means the stream stalled.
        if (stream.avail_in != 0) {
            deflateEnd(&stream);
            return -1;
        }
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    // Only a finishing call that answered Z_STREAM_END means the trailer was written.
    if (result != Z_STREAM_END) return -1;
    return std::fflush(output) == 0 ? 0 : -1;
}
