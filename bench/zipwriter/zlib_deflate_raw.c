/* zlib-deflate-raw IN OUT: the raw deflate stream of IN (zlib level 8, window 15 bits, memory
 * level 8, default strategy) written to OUT. The reference side of bench/zipwriter/run-processes:
 * the same work as deflate-raw, done the way a plain zlib program does it. */

#include <stdio.h>
#include <string.h>
#include <zlib.h>

enum { kChunk = 65536 };

static int pack(FILE* in, FILE* out)
{
    static unsigned char input[kChunk];
    static unsigned char output[kChunk];
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    int flush = Z_NO_FLUSH;
    int ok = 1;
    while (ok && flush != Z_FINISH) {
        z.avail_in = (uInt)fread(input, 1, sizeof input, in);
        z.next_in = input;
        if (ferror(in))
            ok = 0;
        flush = feof(in) ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = output;
            z.avail_out = sizeof output;
            deflate(&z, flush);
            const size_t produced = sizeof output - z.avail_out;
            if (fwrite(output, 1, produced, out) != produced)
                ok = 0;
        } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: zlib-deflate-raw IN OUT\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    FILE* out = in != NULL ? fopen(argv[2], "wb") : NULL;
    if (out == NULL) {
        fprintf(stderr, "zlib-deflate-raw: cannot open %s\n", in == NULL ? argv[1] : argv[2]);
        return 1;
    }
    const int packed = pack(in, out);
    fclose(in);
    if (fclose(out) != 0 || !packed) {
        fprintf(stderr, "zlib-deflate-raw: read or write failed\n");
        return 1;
    }
    return 0;
}
