// A .NET host of TsEncoder.dll for the managed encoder's tests: each scenario drives the
// StreamingEncoder as a host would, checks what only the host can see (its bitmaps, results)
// and prints facts for the test that checks the files.
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Drawing.Imaging;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;
using TsEncoder;

static class EncoderHost
{
    static readonly List<string> failures = new List<string>();

    static void Check(bool ok, string what)
    {
        if (!ok)
            failures.Add(what);
    }

    // Red above the middle, blue below, and a white square whose left edge is at squareX.
    static Bitmap Picture(int squareX, PixelFormat format = PixelFormat.Format32bppArgb,
        int width = 320, int height = 240)
    {
        var bm = new Bitmap(width, height, format);
        using (Graphics g = Graphics.FromImage(bm))
        {
            g.FillRectangle(Brushes.Red, 0, 0, width, height / 2);
            g.FillRectangle(Brushes.Blue, 0, height / 2, width, height - height / 2);
            if (squareX >= 0)
                g.FillRectangle(Brushes.White, squareX, height / 2 - 15, 30, 30);
        }
        return bm;
    }

    static bool RedOnTop(Bitmap bm)
    {
        Color top = bm.GetPixel(2, 2), bottom = bm.GetPixel(2, bm.Height - 3);
        return top.R == 255 && top.B == 0 && bottom.B == 255 && bottom.R == 0;
    }

    static bool BlueOnTop(Bitmap bm)
    {
        Color top = bm.GetPixel(2, 2), bottom = bm.GetPixel(2, bm.Height - 3);
        return top.B == 255 && top.R == 0 && bottom.R == 255 && bottom.B == 0;
    }

    static void Fact(string key, object value)
    {
        Console.WriteLine(key + " " + value);
    }

    // 50 frames drawn with Graphics, the square moving 5 pixels a frame, at irregular times.
    static void Fifty(string dir)
    {
        var enc = new StreamingEncoder();
        Check(enc.Init(Path.Combine(dir, "fifty.mp4")) == 1, "Init fifty.mp4");
        ulong time = 2000000;
        for (int i = 0; i < 50; i++)
        {
            using (Bitmap bm = Picture(4 + 5 * i))
                enc.EncodeFrame(bm, time);
            Fact("time", time);
            time += (ulong)(400000 + ((i * 37) % 11 - 5) * 30000);
        }
        enc.Finish();
        Check(enc.LastError == 0, "LastError after a whole file: " + enc.LastError.ToString("X8"));
    }

    static void Edges(string dir)
    {
        // Before any Init nothing happens, not even the flip.
        var fresh = new StreamingEncoder();
        using (Bitmap bm = Picture(-1))
        {
            fresh.EncodeFrame(bm, 5);
            fresh.Finish();
            Check(RedOnTop(bm) && fresh.LastError == 0, "EncodeFrame before Init touched nothing");
        }

        var enc = new StreamingEncoder();
        Check(enc.Init(Path.Combine(dir, "edges.mp4")) == 1, "Init edges.mp4");
        using (Bitmap bm = Picture(-1))
        using (Bitmap rgb24 = Picture(-1, PixelFormat.Format24bppRgb))
        using (Bitmap large = Picture(-1, PixelFormat.Format32bppRgb, 640, 480))
        {
            enc.EncodeFrame(bm, 1000000);
            Check(BlueOnTop(bm), "the bitmap stays flipped after EncodeFrame");
            enc.EncodeFrame(bm, 2000000);  // written upside down: flipped back first
            Check(RedOnTop(bm), "passing the bitmap again flips it back");
            // Outside the frame contract: untouched, not written.
            enc.EncodeFrame(rgb24, 2500000);
            enc.EncodeFrame(large, 2600000);
            Check(RedOnTop(rgb24) && RedOnTop(large), "24-bpp and 640x480 bitmaps untouched");
            // An equal and a lower time stamp: refused by the writer, but the bitmap is still
            // flipped each time and the time stamp kept for the next duration.
            enc.EncodeFrame(bm, 2000000);
            enc.EncodeFrame(bm, 1500000);
            Check(RedOnTop(bm), "refused frames still flip the bitmap");
            Check(enc.LastError == unchecked((int)0xC00D36C0),
                "LastError after a refused time stamp: " + enc.LastError.ToString("X8"));
            enc.EncodeFrame(bm, 3000000);  // duration 1.5 s, back to the lower stamp

            // A second Init finishes edges.mp4; the new file's first duration reaches back to
            // the last time stamp of the earlier one (5 - 3 s).
            Check(enc.Init(Path.Combine(dir, "second.mp4")) == 1, "second Init");
            Check(enc.LastError == 0, "a new Init clears LastError");
            enc.EncodeFrame(bm, 5000000);
            enc.Finish();
            // After Finish: flipped, not written, time stamp kept (third.mp4 shows it).
            bool before = RedOnTop(bm);
            enc.EncodeFrame(bm, 8000000);
            Check(RedOnTop(bm) != before, "EncodeFrame after Finish still flips");
            Check(enc.Init(Path.Combine(dir, "third.mp4")) == 1, "third Init");
            enc.EncodeFrame(bm, 9000000);
            enc.Finish();

            Check(enc.Init(Path.Combine(dir, "vid\u00e9o \u65e5\u672c.mp4")) == 1, "non-ASCII path");
            for (int i = 0; i < 3; i++)
                enc.EncodeFrame(bm, (ulong)(10000000 + i * 400000));
            enc.Finish();

            // Paths that give no file, and nothing in the folder.
            string[] refused = { "", null, Path.Combine(dir, new string('a', 300) + ".mp4"),
                Path.Combine(dir, "a.mp4") + "\0b.mp4", Path.Combine(dir, "missing", "c.mp4"),
                Path.Combine(dir, "clip.xyz") };
            foreach (string path in refused)
            {
                var other = new StreamingEncoder();
                Check(other.Init(path) == 0, "Init refused " + path);
                other.EncodeFrame(bm, 1);
                other.Finish();
                Fact("refused", other.LastError.ToString("X8"));
            }
        }

        // Dispose finishes the file at once; afterwards Init gives 0 and nothing else happens.
        var disposed = new StreamingEncoder();
        using (disposed)
        {
            Check(disposed.Init(Path.Combine(dir, "disposed.mp4")) == 1, "Init disposed.mp4");
            for (int i = 0; i < 30; i++)
                using (Bitmap bm = Picture(4 + 5 * i))
                    disposed.EncodeFrame(bm, (ulong)(i * 400000));
        }
        disposed.Dispose();
        Check(disposed.Init(Path.Combine(dir, "after-dispose.mp4")) == 0, "Init after Dispose");
        using (Bitmap bm = Picture(-1))
        {
            disposed.EncodeFrame(bm, 0);
            Check(RedOnTop(bm), "EncodeFrame after Dispose touched nothing");
        }
    }

    // A 1280 x 720 file: bitmaps of its size are written, others left untouched; the default
    // bit rate and refused sizes.
    static void Sized(string dir)
    {
        Check(StreamingEncoder.DefaultBitRate(1280, 720) == 8000000, "DefaultBitRate 1280x720");
        Check(StreamingEncoder.DefaultBitRate(640, 480) == 3200000, "DefaultBitRate 640x480");
        Check(StreamingEncoder.DefaultBitRate(0, 480) == 0, "DefaultBitRate 0x480");
        var enc = new StreamingEncoder();
        Check(enc.Init(Path.Combine(dir, "minus.mp4"), 1280, 720, -1) == 0, "negative bit rate");
        Check(enc.Init(Path.Combine(dir, "zero.mp4"), 0, 720) == 0, "zero width");
        Check(enc.Init(Path.Combine(dir, "hd.mp4"), 1280, 720) == 1, "Init hd.mp4");
        using (Bitmap small = Picture(-1))
        using (Bitmap shorter = Picture(-1, PixelFormat.Format32bppArgb, 1280, 718))
        {
            enc.EncodeFrame(small, 1);
            enc.EncodeFrame(shorter, 2);
            Check(RedOnTop(small) && RedOnTop(shorter), "bitmaps of other sizes untouched");
        }
        for (int i = 0; i < 10; i++)
        {
            using (Bitmap bm = Picture(100 + 20 * i, PixelFormat.Format32bppArgb, 1280, 720))
            {
                enc.EncodeFrame(bm, (ulong)(1000000 + i * 400000));
                Check(BlueOnTop(bm), "a 1280x720 bitmap is flipped");
            }
        }
        enc.Finish();
        Check(enc.LastError == 0, "LastError after hd.mp4: " + enc.LastError.ToString("X8"));
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void RecordAndForget(string path)
    {
        var enc = new StreamingEncoder();
        Check(enc.Init(path) == 1, "Init " + path);
        for (int i = 0; i < 40; i++)
            using (Bitmap bm = Picture(4 + 5 * i))
                enc.EncodeFrame(bm, (ulong)(i * 400000));
    }

    // An encoder never finished nor disposed, collected by the runtime: its file is complete
    // once the finaliser ran. A copy taken then is what the test checks, so the runtime's own
    // clean-up at exit cannot stand in for the collection.
    static void Collected(string dir)
    {
        string path = Path.Combine(dir, "collected.mp4");
        // On a thread of its own, so no stack slot of this one still refers to the encoder.
        var thread = new Thread(() => RecordAndForget(path));
        thread.Start();
        thread.Join();
        for (int i = 0; i < 3; i++)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        File.Copy(path, Path.Combine(dir, "collected-snapshot.mp4"));
    }

    // What the assembly declares of itself.
    static void Identity()
    {
        Assembly assembly = typeof(StreamingEncoder).Assembly;
        AssemblyName name = assembly.GetName();
        Fact("version", name.Version);
        Fact("publickeytoken", BitConverter.ToString(name.GetPublicKeyToken() ?? new byte[0]));
        var cls = (CLSCompliantAttribute)Attribute.GetCustomAttribute(assembly,
            typeof(CLSCompliantAttribute));
        Fact("clscompliant", cls != null && cls.IsCompliant);
        var com = (ComVisibleAttribute)Attribute.GetCustomAttribute(assembly,
            typeof(ComVisibleAttribute));
        Fact("comvisible", com == null || com.Value);
        MethodInfo encode = typeof(StreamingEncoder).GetMethod("EncodeFrame");
        var encodeCls = (CLSCompliantAttribute)Attribute.GetCustomAttribute(encode,
            typeof(CLSCompliantAttribute));
        Fact("encodeframe-clscompliant", encodeCls == null || encodeCls.IsCompliant);
        Fact("disposable", typeof(IDisposable).IsAssignableFrom(typeof(StreamingEncoder)));
    }

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine(
                "usage: encoder_host.exe fifty|edges|sized|collected|identity DIR");
            return 2;
        }
        switch (args[0])
        {
            case "fifty": Fifty(args[1]); break;
            case "edges": Edges(args[1]); break;
            case "sized": Sized(args[1]); break;
            case "collected": Collected(args[1]); break;
            case "identity": Identity(); break;
            default: Console.Error.WriteLine("unknown scenario " + args[0]); return 2;
        }
        foreach (string f in failures)
            Console.Error.WriteLine("FAILED: " + f);
        return failures.Count == 0 ? 0 : 1;
    }
}
