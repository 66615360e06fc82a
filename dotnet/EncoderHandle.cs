// EncoderHandle: the native encoder behind a StreamingEncoder, and the calls into libTsEncoder.
using System;
using System.Runtime.InteropServices;
using Microsoft.Win32.SafeHandles;

namespace TsEncoder
{
    // Owns one TsEncoderHandle of the C interface. The runtime releases it when the handle is
    // disposed or, for a forgotten encoder, from its finaliser; releasing finishes a file still
    // being written, so the file is complete either way.
    internal sealed class EncoderHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private EncoderHandle() : base(true)
        {
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.TsEncoderDestroy(handle);
            return true;
        }
    }

    // The C interface of libTsEncoder (tsencoder/ts_encoder.h). The library is found beside
    // this assembly or on the loader's path; TsEncoder.dll.config maps the name to its soname.
    internal static class NativeMethods
    {
        private const string Library = "TsEncoder";
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern EncoderHandle TsEncoderCreate();

        // The path is marshalled as a temporary NUL-terminated UTF-16 copy, freed after the call.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int TsEncoderInit(EncoderHandle encoder,
            [MarshalAs(UnmanagedType.LPWStr)] string fnameRoot);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int TsEncoderInitSize(EncoderHandle encoder,
            [MarshalAs(UnmanagedType.LPWStr)] string fnameRoot, int width, int height,
            int bitRate);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int TsEncoderDefaultBitRate(int width, int height);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void TsEncoderWriteRows(EncoderHandle encoder, IntPtr firstRow,
            int stride, ulong TimeStamp, ulong FrameDuration);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void TsEncoderFinish(EncoderHandle encoder);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int TsEncoderLastError(EncoderHandle encoder);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void TsEncoderDestroy(IntPtr encoder);
    }
}
