// StreamingEncoder: the encoder library's public class; bitmaps with time stamps to an H.264 file.
using System;
using System.Drawing;
using System.Drawing.Imaging;

namespace TsEncoder
{
    /// <summary>
    /// Writes 32-bit bitmaps with their time stamps as one H.264 video stream (25 frames per
    /// second nominal; 320 x 240 at 800 kbit/s, or the size and bit rate given to
    /// <see cref="Init(string, int, int, int)"/>) into a file whose container follows the path's extension
    /// (.mp4, .mov, .mkv, .avi, .ts, .h264). One object per output file: <see cref="Init(string)"/>,
    /// <see cref="EncodeFrame"/> once per frame in presentation order, <see cref="Finish"/>.
    /// All work runs on the calling thread; one thread at a time per object. Nothing is thrown
    /// by the class itself: failures show in the result of <see cref="Init(string)"/> and in
    /// <see cref="LastError"/>.
    /// </summary>
    public class StreamingEncoder : IDisposable
    {
        private const int DefaultWidth = 320;
        private const int DefaultHeight = 240;
        private const int DefaultBitRate320x240 = 800000;

        private EncoderHandle nc;  // null until the first Init; its encoder replaced by each Init
        private long rtLast;       // the previous EncodeFrame's time stamp; kept across Init
        private bool disposed;
        private int frameWidth = DefaultWidth;    // the size the current file takes
        private int frameHeight = DefaultHeight;

        /// <summary>A new encoder; no work is done until <see cref="Init(string)"/>.</summary>
        public StreamingEncoder()
        {
        }

        /// <summary>
        /// Starts a file at <paramref name="fnameRoot"/>, used whole (nothing is appended),
        /// first finishing the file of an earlier call.
        /// </summary>
        /// <returns>1: ready for frames; 0: no file could be set up (also for a null or empty
        /// path, one of 256 UTF-16 units or more, one with a NUL inside, or after
        /// <see cref="Dispose()"/>); negative: the platform's start-up failed.</returns>
        public int Init(string fnameRoot)
        {
            return Init(fnameRoot, DefaultWidth, DefaultHeight, DefaultBitRate320x240);
        }

        /// <summary>
        /// Starts a file as <see cref="Init(string)"/> does, for bitmaps of
        /// <paramref name="width"/> x <paramref name="height"/> (1 to 8192 each; H.264 takes even
        /// sizes only) at <see cref="DefaultBitRate"/> of that size.
        /// </summary>
        /// <returns>As <see cref="Init(string)"/>; 0 also for a size out of range.</returns>
        public int Init(string fnameRoot, int width, int height)
        {
            return Init(fnameRoot, width, height, 0);
        }

        /// <summary>
        /// Starts a file as <see cref="Init(string)"/> does, for bitmaps of
        /// <paramref name="width"/> x <paramref name="height"/> at <paramref name="bitRate"/> bits
        /// per second on average (0: <see cref="DefaultBitRate"/> of the size).
        /// </summary>
        /// <returns>As <see cref="Init(string)"/>; 0 also for a size out of range or a negative
        /// bit rate.</returns>
        public int Init(string fnameRoot, int width, int height, int bitRate)
        {
            if (disposed)
                return 0;
            if (nc == null)
            {
                EncoderHandle created = NativeMethods.TsEncoderCreate();
                if (created.IsInvalid)
                {
                    created.Dispose();
                    return 0;
                }
                nc = created;
            }
            // The marshalled copy would end at the first NUL, naming another file: refused whole.
            if (fnameRoot != null && fnameRoot.IndexOf('\0') >= 0)
                fnameRoot = null;
            int result = NativeMethods.TsEncoderInitSize(nc, fnameRoot, width, height, bitRate);
            // Bitmaps are checked against the size asked for, as the native encoder does.
            if (width > 0 && height > 0)
            {
                frameWidth = width;
                frameHeight = height;
            }
            return result;
        }

        /// <summary>
        /// The bit rate a file of <paramref name="width"/> x <paramref name="height"/> gets by
        /// default: 800,000 bits per second at 320 x 240, scaled with the pixel count
        /// (800,000 x width x height / 76,800) and at most 8,000,000; 0 for a size out of range.
        /// </summary>
        public static int DefaultBitRate(int width, int height)
        {
            return NativeMethods.TsEncoderDefaultBitRate(width, height);
        }

        /// <summary>
        /// Flips <paramref name="bm"/> vertically in place (it stays flipped), hands its rows
        /// straight from the locked bitmap to the encoder with <paramref name="TimeStamp"/>
        /// (100-ns units) and a duration of <paramref name="TimeStamp"/> minus the previous
        /// call's time stamp (the first call's: the time stamp itself), and unlocks it.
        /// </summary>
        /// <remarks>
        /// <paramref name="bm"/> must have the size of the current file (320 x 240 unless
        /// <see cref="Init(string, int, int, int)"/> said otherwise) at 32 bits per pixel; any
        /// other bitmap, or null, is left untouched and no frame is written. Before any <see cref="Init(string)"/> nothing
        /// happens; after a failed one, or after <see cref="Finish"/>, the bitmap is still flipped
        /// and the time stamp kept, but nothing is written. Errors of the bitmap's own operations
        /// reach the caller as System.Drawing raises them.
        /// </remarks>
        [CLSCompliant(false)]
        public void EncodeFrame(Bitmap bm, ulong TimeStamp)
        {
            if (nc == null || bm == null)
                return;
            if (bm.Width != frameWidth || bm.Height != frameHeight ||
                Image.GetPixelFormatSize(bm.PixelFormat) != 32)
                return;
            BitmapData data = bm.LockBits(new Rectangle(0, 0, bm.Width, bm.Height),
                ImageLockMode.ReadWrite, bm.PixelFormat);
            try
            {
                FlipRows(data.Scan0, data.Stride, frameWidth, frameHeight);
                ulong FrameDuration = unchecked(TimeStamp - (ulong)rtLast);
                rtLast = unchecked((long)TimeStamp);
                NativeMethods.TsEncoderWriteRows(nc, data.Scan0, data.Stride, TimeStamp,
                    FrameDuration);
            }
            finally
            {
                bm.UnlockBits(data);
            }
        }

        // The vertical flip, in place in the locked pixels: what RotateFlip with
        // RotateNoneFlipY does, done here because libgdiplus (System.Drawing on Mono) leaves a
        // 32-bit ARGB bitmap that a Graphics has drawn on unflipped, and crashes on other flips.
        private static unsafe void FlipRows(IntPtr scan0, int stride, int width, int rows)
        {
            byte* first = (byte*)scan0;
            // Rows of 32-bit pixels: whole 64-bit words, and one 32-bit pixel for an odd width.
            int words = width / 2;
            for (int r = 0; r < rows / 2; r++)
            {
                byte* top = first + (long)r * stride;
                byte* bottom = first + (long)(rows - 1 - r) * stride;
                ulong* top64 = (ulong*)top;
                ulong* bottom64 = (ulong*)bottom;
                for (int i = 0; i < words; i++)
                {
                    ulong t = top64[i];
                    top64[i] = bottom64[i];
                    bottom64[i] = t;
                }
                if ((width & 1) != 0)
                {
                    uint* top32 = (uint*)top + width - 1;
                    uint* bottom32 = (uint*)bottom + width - 1;
                    uint t = *top32;
                    *top32 = *bottom32;
                    *bottom32 = t;
                }
            }
        }

        /// <summary>Completes the file; it is whole only after this call.</summary>
        public void Finish()
        {
            if (nc != null)
                NativeMethods.TsEncoderFinish(nc);
        }

        /// <summary>
        /// Whether the current file is whole so far (an addition to the class's original
        /// members): 0 (S_OK) before any <see cref="Init(string)"/> and while the set-up, every frame's
        /// write and, once <see cref="Finish"/> ran, the finalisation succeeded; otherwise the
        /// first failure since the last <see cref="Init(string)"/> as an HRESULT, for example
        /// 0x80070070 when the disk is full, 0x80070003 when the folder is missing, 0xC00D36C0
        /// for a frame whose time stamp is not after the previous one.
        /// </summary>
        public int LastError
        {
            get { return nc == null ? 0 : NativeMethods.TsEncoderLastError(nc); }
        }

        /// <summary>
        /// Finishes a file still being written and frees the native encoder at once instead of
        /// when the runtime collects this object (an addition to the class's original members).
        /// Afterwards <see cref="Init(string)"/> gives 0 and the other members do nothing.
        /// </summary>
        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        /// <summary>Frees the native encoder when <paramref name="disposing"/> is true.</summary>
        protected virtual void Dispose(bool disposing)
        {
            if (disposing && nc != null)
            {
                nc.Dispose();
                nc = null;
            }
            disposed = true;
        }
    }
}
