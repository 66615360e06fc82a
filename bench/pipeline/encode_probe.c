/* encode_probe: preloaded into a recorder (LD_PRELOAD), logs the picture number stamped into
 * each picture that reaches x264, with the time it arrived.
 *
 * The benchmark's clip carries its picture number as a strip of 16 black or white blocks along
 * the bottom (bit i in block i, left to right: 12 bits of number, 4 bits of the sum of its
 * nibbles). x264_encoder_encode is the one call every recorder under test makes for every
 * picture it encodes, whatever its own API, so the hook sees the encoder's input of all of them.
 * Each decoded picture appends "number monotonic_ns encoder pts" to the file named by
 * TS_PROBE_LOG (encoder: the x264 handle, which tells the cameras of one process apart);
 * pictures whose check sum does not match (status pictures, a damaged strip) are left out.
 *
 * TS_PROBE_PICTURE=WxH names the camera's picture size. A recorder that fits the picture into a
 * frame of another aspect (centred, black bars: the letterbox) has the strip at the bottom of
 * the fitted picture, not of the frame; the probe looks there first, then at the frame's bottom
 * (a recorder that stretches the picture).
 *
 * The encoder's output side is logged too: every call that returns an encoded picture (x264
 * holds pictures for its look-ahead, B-frames and frame threads, so that is many pictures after
 * they went in, and partly at the flush) appends "o pts monotonic_ns encoder bytes", pts being
 * the input picture's. Work an encoder defers shows up there, not at its input. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <x264.h>

typedef int (*EncodeFn)(x264_t*, x264_nal_t**, int*, x264_picture_t*, x264_picture_t*);
typedef void (*ParamsFn)(x264_t*, x264_param_t*);

static EncodeFn g_encode;
static ParamsFn g_params;
static int g_log = -1;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static int g_pictureWidth, g_pictureHeight; /* TS_PROBE_PICTURE, 0 when not given */

#define TS_STR2(x) #x
#define TS_STR(x) TS_STR2(x)

static void Log(const char* line, int n) {
    if (write(g_log, line, (size_t)n) < 0) {
        /* a lost line only thins the sample */
    }
}

static long long NowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void Init(void) {
    g_encode = (EncodeFn)dlsym(RTLD_NEXT, "x264_encoder_encode");
    g_params = (ParamsFn)dlsym(RTLD_NEXT, "x264_encoder_parameters");
    if (!g_encode || !g_params) {
        /* A plugin loaded x264 into a local scope (GStreamer): ask the library itself. */
        void* lib = dlopen("libx264.so." TS_STR(X264_BUILD), RTLD_LAZY | RTLD_NOLOAD);
        if (lib) {
            g_encode = (EncodeFn)dlsym(lib, "x264_encoder_encode");
            g_params = (ParamsFn)dlsym(lib, "x264_encoder_parameters");
        }
    }
    const char* picture = getenv("TS_PROBE_PICTURE");
    if (!picture || sscanf(picture, "%dx%d", &g_pictureWidth, &g_pictureHeight) != 2 ||
        g_pictureWidth <= 0 || g_pictureHeight <= 0)
        g_pictureWidth = g_pictureHeight = 0;
    const char* path = getenv("TS_PROBE_LOG");
    if (path && *path) g_log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

/* Mean luma of a small square around (cx, cy). */
static int Sample(const uint8_t* plane, int stride, int cx, int cy, int r) {
    int sum = 0, n = 0;
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x, ++n) sum += plane[(ptrdiff_t)y * stride + x];
    return n ? sum / n : 0;
}

/* The stamped number, or -1 when the strip does not read back. */
static int ReadStamp(const uint8_t* plane, int stride, int width, int height) {
    const int stripHeight = height / 15, blockWidth = width / 16;
    if (stripHeight < 4 || blockWidth < 4) return -1;
    const int cy = height - stripHeight / 2,
              r = stripHeight < blockWidth ? stripHeight / 4 : blockWidth / 4;
    unsigned value = 0;
    for (int i = 0; i < 16; ++i)
        if (Sample(plane, stride, i * blockWidth + blockWidth / 2, cy, r) >= 128) value |= 1u << i;
    const unsigned number = value & 0xFFF, check = value >> 12;
    if ((((number & 15) + ((number >> 4) & 15) + (number >> 8)) & 15) != check) return -1;
    return (int)number;
}

/* The stamp of a picture fitted into the frame as the letterbox fits it (aspect kept, centred,
 * rounded to the nearest pixel), else of the whole frame; -1 when neither reads back. */
static int ReadFrameStamp(const uint8_t* plane, int stride, int width, int height) {
    if (g_pictureWidth > 0) {
        int fitWidth = width, fitHeight = height;
        if ((long long)g_pictureWidth * height >= (long long)g_pictureHeight * width)
            fitHeight =
                (int)(((long long)g_pictureHeight * width + g_pictureWidth / 2) / g_pictureWidth);
        else
            fitWidth =
                (int)(((long long)g_pictureWidth * height + g_pictureHeight / 2) / g_pictureHeight);
        if (fitWidth != width || fitHeight != height) {
            const int left = (width - fitWidth) / 2, top = (height - fitHeight) / 2;
            const int number =
                ReadStamp(plane + (ptrdiff_t)top * stride + left, stride, fitWidth, fitHeight);
            if (number >= 0) return number;
        }
    }
    return ReadStamp(plane, stride, width, height);
}

int x264_encoder_encode(x264_t* h, x264_nal_t** nal, int* count, x264_picture_t* in,
                        x264_picture_t* out) {
    pthread_once(&g_once, Init);
    if (in && g_log >= 0 && g_params && in->img.plane[0]) {
        const long long now = NowNs();
        x264_param_t param;
        g_params(h, &param);
        const int number =
            ReadFrameStamp(in->img.plane[0], in->img.i_stride[0], param.i_width, param.i_height);
        if (number >= 0) {
            char line[96];
            const int n = snprintf(line, sizeof line, "%d %lld %p %lld\n", number, now, (void*)h,
                                   (long long)in->i_pts);
            Log(line, n);
        }
    }
    const int bytes = g_encode ? g_encode(h, nal, count, in, out) : -1;
    if (bytes > 0 && g_log >= 0 && out) {
        char line[96];
        const int n = snprintf(line, sizeof line, "o %lld %lld %p %d\n", (long long)out->i_pts,
                               NowNs(), (void*)h, bytes);
        Log(line, n);
    }
    return bytes;
}
